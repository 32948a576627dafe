// The figures each result shows, against the test's own computation of them
// (byte sum, both word sums, a table CRC32 of its own, node's SHA-1), for the
// converted image and for what the programmer holds of the input unconverted
// or converted twice; what the page says tells the two apart, and where no
// figure can; a file shown as it is, the choice of that made by keyboard
// before the file comes, and the file button's label once a file is taken.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { writeFileSync } from "node:fs";
import { test } from "node:test";

import {
  ImageSize, allCardFacts, announced, cannot, openPage, sharedSetUp, waitFor, waitForCards,
} from "./browser.mjs";

const shared = sharedSetUp();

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
const byteSum = (bytes) => bytes.reduce((sum, byte) => (sum + byte) % 2 ** 32, 0);
// Words of two bytes, the first read as the low or the high half; a last
// byte alone is a word whose other byte is zero.
const wordSum = (bytes, highFirst) => {
  let sum = 0;
  for (let at = 0; at < bytes.length; at += 2) {
    const first = bytes[at];
    const second = at + 1 < bytes.length ? bytes[at + 1] : 0;
    sum = (sum + (highFirst ? first * 256 + second : first + second * 256)) % 2 ** 32;
  }
  return sum;
};
const hex32 = (value) => `0x${value.toString(16).toUpperCase().padStart(8, "0")}`;

// Every figure the page shows of `bytes`, written as the page writes it.
const figuresOf = (bytes) => ({
  "Byte sum": hex32(byteSum(bytes)),
  "Word sum, low byte first": hex32(wordSum(bytes, false)),
  "Word sum, high byte first": hex32(wordSum(bytes, true)),
  CRC32: hex32(crc32(bytes)),
  "SHA-1": `0x${createHash("sha1").update(bytes).digest("hex").toUpperCase()}`,
});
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

test("each result's columns are the converted image's figures and the unconverted input's, "
  + "and the page says what tells them apart", async () => {
  const page = await openPage(await shared.browser());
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
    const card = cards[index];
    assert.equal(card.name, name);
    assert.deepEqual(card.columns, ["Converted (what Save gives)", "Not converted"], name);
    assert.deepEqual(card.byColumn["Converted (what Save gives)"], figuresOf(convert(bytes)), name);
    assert.deepEqual(card.byColumn["Not converted"], figuresOf(padded(bytes)), name);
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
  assert.deepEqual(page.problems, []);
});

test("a file shown as it is: its own figures, nothing converted or saved; the word sum in the programmer's "
  + "order tells the converted image from each of the others, the byte sum does not", async () => {
  const page = await openPage(await shared.browser());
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
  assert.deepEqual(page.problems, []);
});

test("the choice to show a file as it is is made by keyboard, and the file button's label stays true", async () => {
  const page = await openPage(await shared.browser());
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
