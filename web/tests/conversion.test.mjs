// Files chosen with the page's file button are converted exactly as the
// command-line tool converts them: the saved download is the tool's output
// byte for byte, and the card's sizes, bytes and checksums describe it. Files
// chosen while others convert wait their turn; a failure while showing a
// result is said on its card; clearing the results gives their memory back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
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
