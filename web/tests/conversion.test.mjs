// Files chosen with the page's file button are converted exactly as the
// command-line tool converts them: the saved download is the tool's output
// byte for byte, and the card's sizes, bytes and checksums describe it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import {
  ImageSize, cardFacts, convertWithTool, crc32Of, hexOf, openPage, randomFile, sha1Of, sharedSetUp, toolRefusal,
} from "./browser.mjs";

const lengths = [0, 1, 2, 3, 4095, 262143, ImageSize - 1, ImageSize];
const shared = sharedSetUp();

test("every length converts as the command line converts it, and the download holds it", async () => {
  const { page, problems } = await openPage(shared.browser);
  const inputs = lengths.map((length) => {
    const path = shared.files.path(`image-${length}.bin`);
    const bytes = randomFile(path, length);
    convertWithTool(path, shared.files.path(`tool-${length}.bin`));
    return { length, path, bytes, expected: readFileSync(shared.files.path(`tool-${length}.bin`)) };
  });

  await page.setInputFiles("#choose", inputs.map((input) => input.path));
  const cards = page.locator("#results > li");
  await page.locator("#results > li .save").nth(inputs.length - 1).waitFor();
  assert.equal(await cards.count(), inputs.length);

  for (const [index, input] of inputs.entries()) {
    const card = cards.nth(index);
    const facts = await cardFacts(card);
    const name = `image-${input.length}.bin`;
    assert.equal(facts.name, name);
    assert.equal(facts.Size, `${input.length.toLocaleString("en")} ${input.length === 1 ? "byte" : "bytes"} → 524,288 bytes`);
    const added = ImageSize - input.length;
    assert.equal(facts["0xFF added"], `${added.toLocaleString("en")} ${added === 1 ? "byte" : "bytes"}`);
    assert.equal(facts["First 16 bytes before"], input.length === 0 ? "(none)" : hexOf(input.bytes));
    assert.equal(facts["First 16 bytes after"], hexOf(input.expected));
    assert.equal(facts.CRC32, crc32Of(input.expected));
    assert.equal(facts["SHA-1"], sha1Of(input.expected));

    const [download] = await Promise.all([page.waitForEvent("download"), card.locator(".save").click()]);
    assert.equal(download.suggestedFilename(), name);
    const saved = shared.files.path(`saved-${input.length}.bin`);
    await download.saveAs(saved);
    assert.ok(readFileSync(saved).equals(input.expected), `${name}: the download differs from the tool's output`);
  }
  assert.deepEqual(problems, []);
});

test("an input one byte too large is refused with the command line's reason", async () => {
  const { page, problems } = await openPage(shared.browser);
  const path = shared.files.path("large.bin");
  randomFile(path, ImageSize + 1);
  const toolSays = toolRefusal(path, shared.files.path("large-out.bin"));
  assert.match(toolSays, /: larger than 524288 bytes$/);

  await page.setInputFiles("#choose", [path]);
  const card = page.locator("#results > li.refused");
  await card.waitFor();
  const facts = await cardFacts(card);
  assert.equal(facts.name, "large.bin");
  assert.deepEqual(facts.refusal, { text: "Not converted: larger than 524288 bytes.", role: "alert" });
  assert.equal(await card.locator(".save").count(), 0);
  assert.match(await page.locator("#announce").textContent(), /large\.bin: larger than 524288 bytes/);
  assert.equal(await page.locator("#announce").getAttribute("aria-live"), "polite");
  assert.deepEqual(problems, []);
});
