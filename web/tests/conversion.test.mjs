// Files chosen with the page's file button are converted exactly as the
// command-line tool converts them: the saved download is the tool's output
// byte for byte, and the card's sizes, bytes and checksums describe it. Files
// chosen while others convert wait their turn; a failure while showing a
// result is said on its card; clearing the results gives their memory back.
// The figures each result shows, against the test's own computation of them
// (byte sum, both word sums, a table CRC32 of its own, node's SHA-1), for the
// converted image and for what the programmer holds of the input unconverted
// or converted twice; what the page says tells the two apart, and where no
// figure can; a file shown as it is, the choice of that made by keyboard
// before the file comes, and the file button's label once a file is taken.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { test } from "node:test";

import {
  ImageSize, allCardFacts, announced, byteSumOf, cannot, convertWithTool, crc32Of, hexOf, openPage, randomFile, sha1Of,
  sharedSetUp, toolRefusal, waitFor, waitForCards,
} from "./browser.mjs";

const shared = sharedSetUp();

// Files of these lengths, each with what the tool makes of it.
function inputs(prefix, lengths) {
  return lengths.map((length, index) => {
    const name = `${prefix}-${index}-${length}.bin`;
    const path = shared.files.path(name);
    const bytes = randomFile(path, length);
    convertWithTool(path, shared.files.path(`${name}.tool`));
    return { name, length, path, bytes, expected: readFileSync(shared.files.path(`${name}.tool`)) };
  });
}

// The byte sum's command as the Linux archives' README gives it, run on the
// command's output: what a user compares with the programmer's checksum.
const readme = readFileSync(new URL("../../docs/linux-readme.md", import.meta.url), "utf8");
const awkSum = readme.match(/^od -An -v -tu1 firmware-swapped\.bin \| (awk .*)$/m)?.[1];

const bytesText = (count) => `${count.toLocaleString("en")} ${count === 1 ? "byte" : "bytes"}`;

test("every length converts as the command line converts it, and the download holds it", async (t) => {
  const page = await openPage(await shared.browser());
  const files = inputs("image", [0, 1, 2, 3, 4095, 262143, ImageSize - 1, ImageSize]);

  await page.choose(files.map((file) => file.path));
  await waitForCards(page, files.length);
  const cards = await allCardFacts(page);
  assert.equal(cards.length, files.length);
  for (const [index, file] of files.entries()) {
    const facts = cards[index];
    assert.equal(facts.name, file.name);
    assert.equal(facts.Size, `${bytesText(file.length)} → 524,288 bytes`);
    assert.equal(facts["0xFF added"], bytesText(ImageSize - file.length));
    assert.equal(facts["First 16 bytes before"], file.length === 0 ? "(none)" : hexOf(file.bytes));
    assert.equal(facts["First 16 bytes after"], hexOf(file.expected));
    assert.equal(facts["Byte sum"], byteSumOf(file.expected));
    assert.equal(facts.CRC32, crc32Of(file.expected));
    assert.equal(facts["SHA-1"], sha1Of(file.expected));
    assert.equal(facts.saves, 1);
    // What the Linux documents tell a user to run on the saved file.
    assert.ok(awkSum, "docs/linux-readme.md gives no byte sum command");
    const summed = execFileSync("sh", ["-c", `od -An -v -tu1 "$1" | ${awkSum}`, "sh", `${file.path}.tool`]);
    assert.equal(summed.toString().trim(), facts["Byte sum"]);
  }

  await t.test("each Save downloads the tool's output under the file's name", { skip: cannot("download") }, async () => {
    for (const [index, file] of files.entries()) {
      const saved = await page.save(index);
      assert.equal(saved.name, file.name);
      assert.ok(saved.bytes.equals(file.expected), `${file.name}: the download differs from the tool's output`);
    }
  });
  assert.deepEqual(page.problems, []);
});

test("an input one byte too large is refused with the command line's reason", async () => {
  const page = await openPage(await shared.browser());
  const path = shared.files.path("large.bin");
  randomFile(path, ImageSize + 1);
  const toolSays = toolRefusal(path, shared.files.path("large-out.bin"));
  assert.match(toolSays, /: larger than 524288 bytes$/);

  await page.choose([path]);
  await waitForCards(page, 1);
  const [facts] = await allCardFacts(page);
  assert.equal(facts.name, "large.bin");
  assert.deepEqual(facts.refusal, { text: "Not converted: larger than 524288 bytes.", role: "alert" });
  assert.equal(facts.saves, 0);
  assert.match(await announced(page), /large\.bin: larger than 524288 bytes/);
  assert.equal(await page.evaluate(() => document.getElementById("announce").getAttribute("aria-live")), "polite");
  assert.deepEqual(page.problems, []);
});

test("files chosen while others convert wait their turn: cards and announcements keep their order", async () => {
  const page = await openPage(await shared.browser());
  // Enough in the first batch that it is still converting when the second comes.
  const first = inputs("first", [...Array(15).fill(ImageSize), ImageSize - 3]);
  const second = inputs("second", [17]);
  await page.evaluate(() => {
    window.saidByPage = [];
    new MutationObserver(() => window.saidByPage.push(document.getElementById("announce").textContent))
      .observe(document.getElementById("announce"), { childList: true, characterData: true, subtree: true });
  });

  await page.choose(first.map((file) => file.path));
  await page.choose(second.map((file) => file.path));
  await waitForCards(page, first.length + second.length);
  await waitFor(page, () => window.saidByPage.length >= 4, undefined, "four announcements");
  const cards = await allCardFacts(page);
  assert.deepEqual(cards.map((facts) => facts.name), [...first, ...second].map((file) => file.name));
  for (const [index, file] of [...first, ...second].entries()) assert.equal(cards[index]["SHA-1"], sha1Of(file.expected));
  assert.deepEqual(await page.evaluate(() => window.saidByPage), [
    "Converting 16 files…",
    `${first.map((file) => `${file.name}: converted`).join(". ")}.`,
    "Converting 1 file…",
    `${second[0].name}: converted.`,
  ]);
});

// Breaks, in the page, the first call of something a conversion uses (the
// digests: the first conversion's two, of its image and of the input).
const breakFirstDigest = () => {
  const digest = crypto.subtle.digest.bind(crypto.subtle);
  let broken = 0;
  crypto.subtle.digest = (...args) => {
    if (broken === 2) return digest(...args);
    broken += 1;
    return Promise.reject(new Error("digest broke"));
  };
};
const breakFirstNumber = () => {
  const format = Object.getOwnPropertyDescriptor(Intl.NumberFormat.prototype, "format").get;
  let broken = false;
  Object.defineProperty(Intl.NumberFormat.prototype, "format", {
    get() {
      const real = format.call(this);
      return (value) => {
        if (broken) return real(value);
        broken = true;
        throw new Error("format broke");
      };
    },
  });
};

test("a failure while a result is made is said on its card, and the next file converts", { skip: cannot("before") },
  async (t) => {
    const cases = [
      { what: "the SHA-1", before: breakFirstDigest, firstSaid: "converted", firstSha1: "not available here (digest broke)" },
      { what: "showing the card", before: breakFirstNumber, firstSaid: "could not be converted (format broke)" },
    ];
    for (const { what, before, firstSaid, firstSha1 } of cases) {
      await t.test(what, async () => {
        const page = await openPage(await shared.browser(), { before });
        const files = inputs(`broken-${what.length}`, [7, 9]);
        await page.choose(files.map((file) => file.path));
        await waitForCards(page, 2);
        const [broken, next] = await allCardFacts(page);
        if (firstSha1) {
          assert.equal(broken["SHA-1"], firstSha1);
          assert.equal(broken.byColumn["Not converted"]["SHA-1"], firstSha1);
          assert.equal(broken.CRC32, crc32Of(files[0].expected));
          assert.equal(broken["Byte sum"], byteSumOf(files[0].expected));
          assert.equal(broken.saves, 1);
        } else {
          assert.deepEqual(broken.refusal, { text: `Not converted: ${firstSaid}.`, role: "alert" });
          assert.equal(broken.saves, 0);
          assert.equal(broken.CRC32, undefined);
          assert.equal(broken["Byte sum"], undefined);
        }
        assert.equal(next["SHA-1"], sha1Of(files[1].expected));
        assert.equal(await announced(page), `${files[0].name}: ${firstSaid}. ${files[1].name}: converted.`);
      });
    }
  });

// Keeps, for the test, the core's memory as the page makes it.
const watchMemory = () => {
  const Instance = WebAssembly.Instance;
  WebAssembly.Instance = new Proxy(Instance, {
    construct(target, args) {
      const instance = Reflect.construct(target, args);
      window.coreMemory = instance.exports.memory ?? Object.values(instance.exports).find((v) => v instanceof WebAssembly.Memory);
      return instance;
    },
  });
};

test("clearing the results gives their memory back, and what is converted next is right", async (t) => {
  const watching = !cannot("before");
  const page = await openPage(await shared.browser(), { before: watching ? watchMemory : undefined });
  const sizes = [];
  for (let round = 0; round < 4; round += 1) {
    const files = inputs(`round-${round}`, [ImageSize, ImageSize - 1, 1000, ImageSize]);
    await page.choose(files.map((file) => file.path));
    await waitForCards(page, files.length);
    const cards = await allCardFacts(page);
    assert.deepEqual(cards.map((facts) => facts["SHA-1"]), files.map((file) => sha1Of(file.expected)));
    if (watching) sizes.push(await page.evaluate(() => window.coreMemory.buffer.byteLength));
    await page.click("#clear");
    await waitFor(page, () => document.querySelectorAll("#results > li").length === 0, undefined, "the cards to go");
    assert.equal(await announced(page), "Cleared. Nothing is shown.");
    assert.equal(await page.evaluate(() => document.getElementById("clear").hidden), true);
  }
  await t.test("the core's memory is no larger after the fourth round than after the first", { skip: cannot("before") },
    () => assert.ok(sizes.every((size) => size === sizes[0]), `the core's memory grew: ${sizes.join(", ")} bytes`));
  assert.deepEqual(page.problems, []);
});

// A fixed pseudo-random pattern (xorshift32), the same on every run.
function pattern(length, seed) {
  const bytes = new Uint8Array(length);
  let x = seed;
  for (let at = 0; at < length; at += 1) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    bytes[at] = x & 0xFF;
  }
  return bytes;
}

const padded = (bytes) => {
  const image = new Uint8Array(ImageSize).fill(0xFF);
  image.set(bytes);
  return image;
};
const swapped = (image) => {
  const out = Uint8Array.from(image);
  for (let at = 0; at + 1 < out.length; at += 2) [out[at], out[at + 1]] = [out[at + 1], out[at]];
  return out;
};
const convert = (input) => swapped(padded(input));

const CrcTable = Array.from({ length: 256 }, (_, byte) => {
  let crc = byte;
  for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xEDB88320 : crc >>> 1;
  return crc >>> 0;
});
const crc32 = (bytes) => {
  let crc = 0xFFFFFFFF;
  for (const byte of bytes) crc = (crc >>> 8) ^ CrcTable[(crc ^ byte) & 0xFF];
  return (crc ^ 0xFFFFFFFF) >>> 0;
};
// The sums are whole numbers far below 2^53 for an image (at most 2^18
// words of 0xFFFF), so exact; kept to 32 bits at the end.
const byteSum = (bytes) => {
  let sum = 0;
  for (let at = 0; at < bytes.length; at += 1) sum += bytes[at];
  return sum % 2 ** 32;
};
// Words of two bytes, the first read as the low or the high half; a last
// byte alone is a word whose other byte is zero.
const wordSum = (bytes, highFirst) => {
  let sum = 0;
  for (let at = 0; at < bytes.length; at += 2) {
    const first = bytes[at];
    const second = at + 1 < bytes.length ? bytes[at + 1] : 0;
    sum += highFirst ? first * 256 + second : first + second * 256;
  }
  return sum % 2 ** 32;
};
const hex32 = (value) => `0x${value.toString(16).toUpperCase().padStart(8, "0")}`;

// Every figure the page shows of `bytes`, written as the page writes it;
// taken once for each array.
const figuresTaken = new WeakMap();
function figuresOf(bytes) {
  if (!figuresTaken.has(bytes)) {
    figuresTaken.set(bytes, {
      "Byte sum": hex32(byteSum(bytes)),
      "Word sum, low byte first": hex32(wordSum(bytes, false)),
      "Word sum, high byte first": hex32(wordSum(bytes, true)),
      CRC32: hex32(crc32(bytes)),
      "SHA-1": `0x${createHash("sha1").update(bytes).digest("hex").toUpperCase()}`,
    });
  }
  return figuresTaken.get(bytes);
}
const rows = Object.keys(figuresOf(new Uint8Array(0)));

function file(name, bytes) {
  const path = shared.files.path(name);
  writeFileSync(path, bytes);
  return path;
}

// One odd input with unequal pairs, and what is made of it.
const input = pattern(300001, 0x2468ACE1);
const converted = convert(input);
const unconverted = padded(input);
const twice = swapped(converted);
const truncated = converted.subarray(0, 400000);
const other = convert(pattern(200000, 0x13579BDF));
// Equal bytes in every pair: the swap changes nothing.
const equalPairs = ((bytes) => bytes.map((_, at) => bytes[at & ~1]))(pattern(1000, 7));

const ByteSumSame = "Byte sum: the same in both columns, as it always is: it adds the bytes in any order; "
  + "the word sums tell them apart.";

// One page for the figures' cases, taken as a user goes: the choice by
// keyboard first, from the page's start; then files shown as they are; then
// conversions.
test("the figures each result shows, and a file's as it is", async (t) => {
  const page = await openPage(await shared.browser());
  const clearAll = async () => {
    await page.click("#clear");
    await waitFor(page, () => document.querySelectorAll("#results > li").length === 0, undefined, "the cards to go");
  };

  await t.test("the choice to show a file as it is is made by keyboard, and the file button's label "
    + "stays true", async () => {
    const path = file("keyboard.bin", converted);
    const focused = () => page.evaluate(() => document.activeElement?.id);
    for (let presses = 0; presses < 10 && (await focused()) !== "mode-convert"; presses += 1) await page.press("Tab");
    assert.equal(await focused(), "mode-convert", "Tab never reached the choice");
    assert.deepEqual(await page.evaluate(() => ["mode-convert", "mode-check"].map((id) => {
      const radio = document.getElementById(id);
      return [radio.labels[0].textContent.trim(), radio.checked];
    })), [["Convert it", true],
      ["Only show its figures as it is, to check a saved file (nothing is converted or saved)", false]]);
    await page.press("ArrowDown");
    assert.equal(await focused(), "mode-check");
    assert.equal(await page.evaluate(() => document.getElementById("mode-check").checked), true);
    await page.press("Tab");
    assert.equal(await focused(), "choose");
    if (cannot("fileDialog")) await page.choose([path]);
    else await page.chooseByKeyboard([path]);
    await waitForCards(page, 1);
    const [shownAsItIs] = await allCardFacts(page);
    assert.deepEqual(shownAsItIs.byColumn["As it is"], figuresOf(converted));
    assert.equal(shownAsItIs.saves, 0);

    // What a browser writes beside its file button ("No file chosen") is not
    // shown once a file is taken; the label seen says what the button does,
    // and the same file chosen again comes again, converted now.
    const button = () => page.evaluate(() => {
      const chooser = document.getElementById("choose");
      const box = chooser.getBoundingClientRect();
      const label = chooser.labels[0];
      return { files: chooser.files.length, unseen: box.width <= 1 && box.height <= 1 && getComputedStyle(chooser).opacity === "0",
        label: label.textContent, labelShown: label.getBoundingClientRect().width > 1 };
    });
    assert.deepEqual(await button(), { files: 0, unseen: true, label: "or choose them", labelShown: true });
    await page.click("#mode-convert");
    await page.choose([path]);
    await waitFor(page, () => document.querySelectorAll("#results > li").length === 2
      && document.querySelector("#results > li:nth-child(2) .save") !== null, undefined, "the second card");
    const [, convertedAgain] = await allCardFacts(page);
    assert.deepEqual(convertedAgain.byColumn["Converted (what Save gives)"], figuresOf(twice));
    assert.deepEqual(await button(), { files: 0, unseen: true, label: "or choose them", labelShown: true });
  });
  await clearAll();

  await t.test("a file shown as it is: its own figures, nothing converted or saved; the word sum in the "
    + "programmer's order tells the converted image from each of the others, the byte sum does not", async () => {
    const files = { "converted.bin": converted, "unconverted.bin": unconverted, "twice.bin": twice,
      "truncated.bin": truncated, "other.bin": other, "equal-pairs-converted.bin": convert(equalPairs) };
    await page.click("#mode-check");
    await page.choose(Object.entries(files).map(([name, bytes]) => file(name, bytes)));
    await waitForCards(page, 6);
    const cards = Object.fromEntries((await allCardFacts(page)).map((card) => [card.name, card]));
    for (const [name, bytes] of Object.entries(files)) {
      const card = cards[name];
      assert.deepEqual(card.columns, ["As it is"], name);
      assert.deepEqual(card.byColumn["As it is"], figuresOf(bytes), name);
      assert.equal(card.Size, `${bytes.length.toLocaleString("en")} bytes, not converted`, name);
      assert.equal(card.saves, 0, name);
      assert.deepEqual(card.notes, bytes.length === ImageSize ? []
        : ["This file is not 524,288 bytes long, as every converted image is: it is not a whole converted image."], name);
    }
    assert.equal(await announced(page),
      `${Object.keys(files).map((name) => `${name}: figures shown as it is, not converted`).join(". ")}.`);

    const shown = (name, row) => cards[name][row];
    for (const order of ["Word sum, low byte first", "Word sum, high byte first"]) {
      for (const name of ["unconverted.bin", "twice.bin", "truncated.bin", "other.bin"]) {
        assert.notEqual(shown(name, order), shown("converted.bin", order), `${order}: ${name}`);
      }
    }
    for (const name of ["unconverted.bin", "twice.bin"]) assert.equal(shown(name, "Byte sum"), shown("converted.bin", "Byte sum"));
    // The trap: each order's sum of the converted image is the other order's
    // of the unconverted input.
    assert.equal(shown("converted.bin", "Word sum, low byte first"), shown("unconverted.bin", "Word sum, high byte first"));
    assert.equal(shown("converted.bin", "Word sum, high byte first"), shown("unconverted.bin", "Word sum, low byte first"));
    const guide = await page.evaluate(() => document.querySelector(".check").textContent.replace(/\s+/g, " "));
    for (const words of [
      "byte sum (most often \"Checksum\" or \"Sum\") shows that the file was loaded whole, not which order its bytes are in",
      "A word sum equal to the Not converted column means the file loaded was not converted, or was converted twice.",
      "The trap: the converted image's word sum low byte first is the unconverted one's high byte first, "
        + "and the other way round. A word sum tells only when compared in the order the programmer adds: "
        + "see its setting, or load an image you know and look at the first word of its buffer view.",
    ]) assert.ok(guide.includes(words), `the page does not say: ${words}`);
  });
  await clearAll();

  await t.test("each result's columns are the converted image's figures and the unconverted input's, "
    + "and the page says what tells them apart", async () => {
    await page.click("#mode-convert");
    const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(" ");
    const cases = [
      { name: "odd.bin", bytes: input, notes: [ByteSumSame,
        `The first word of a buffer view shows, converted: ${hex(converted.subarray(0, 2))}; `
          + `not converted: ${hex(input.subarray(0, 2))}.`] },
      { name: "first-pair-equal.bin", bytes: Uint8Array.of(0xAB, 0xAB, 0x12, 0x34, 0x56), notes: [ByteSumSame,
        "The first word of a buffer view is ab ab either way; the first that differs is at 0x000002: "
          + "converted: 34 12; not converted: 12 34."] },
      // Unequal pairs whose bytes at even and at odd offsets add up alike:
      // both word sums are the same in both columns, and the CRC32 tells.
      { name: "balanced.bin", bytes: Uint8Array.of(0x12, 0x34, 0x34, 0x12), notes: [
        "Byte sum: the same in both columns, as it always is: it adds the bytes in any order; the CRC32 tells them apart.",
        "Word sum, low byte first: the same in both columns for this image; the CRC32 tells them apart.",
        "Word sum, high byte first: the same in both columns for this image; the CRC32 tells them apart.",
        "The first word of a buffer view shows, converted: 34 12; not converted: 12 34."] },
      { name: "equal-pairs.bin", bytes: equalPairs, notes: [
        "Every figure is the same in both columns: the two bytes of every pair of this image are equal, "
          + "so no figure can tell them apart, and the image is the same either way."] },
    ];
    await page.choose(cases.map(({ name, bytes }) => file(name, bytes)));
    await waitForCards(page, cases.length);
    const cards = await allCardFacts(page);
    for (const [index, { name, bytes, notes }] of cases.entries()) {
      const [image, plain] = bytes === input ? [converted, unconverted] : [convert(bytes), padded(bytes)];
      const card = cards[index];
      assert.equal(card.name, name);
      assert.deepEqual(card.columns, ["Converted (what Save gives)", "Not converted"], name);
      assert.deepEqual(card.byColumn["Converted (what Save gives)"], figuresOf(image), name);
      assert.deepEqual(card.byColumn["Not converted"], figuresOf(plain), name);
      assert.deepEqual(card.notes, notes, name);
      assert.equal(card.saves, 1, name);
    }
    // Converted twice is the padded input: the second column is both.
    assert.deepEqual(figuresOf(twice), figuresOf(unconverted));
    const said = await page.evaluate(() => document.querySelector("#results .columns").textContent);
    assert.equal(said, "Not converted: what the programmer holds if the file is loaded as it was, the input padded "
      + "with 0xFF to 524,288 bytes. A file converted twice gives the same.");
    // Each 32-bit sum's last four digits stand apart, for software that shows four.
    const lastFour = await page.evaluate(() => Array.from(document.querySelector("#results > li tbody").rows,
      (row) => row.cells[1].querySelector(".last4")?.textContent ?? null));
    const odd = figuresOf(converted);
    assert.deepEqual(lastFour, rows.map((row) => (row.includes("sum") ? odd[row].slice(-4) : null)));
  });
  assert.deepEqual(page.problems, []);
});
