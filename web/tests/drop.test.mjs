// Files dragged from disk and let go on the page: the browser's own drag and
// drop (through its input events, as a mouse would), not a call into the
// page. Each file is its own input with its own result; a folder is refused.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { test } from "node:test";

import { cardFacts, convertWithTool, crc32Of, openPage, randomFile, sha1Of, sharedSetUp } from "./browser.mjs";

const shared = sharedSetUp();

// Drags `paths` from outside the window onto the drop zone and lets go.
async function dragOnto(page, paths) {
  const zone = await page.locator("#drop").boundingBox();
  const x = zone.x + zone.width / 2;
  const y = zone.y + zone.height / 2;
  const session = await page.context().newCDPSession(page);
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await session.send("Input.dispatchDragEvent", { type, x, y, data });
  }
  await session.detach();
}

test("three files dropped at once give three correct results", async () => {
  const { page, problems } = await openPage(shared.browser);
  const names = ["first.bin", "second.rom", "third image.bin"];
  const lengths = [5, 70000, 524288];
  const expected = names.map((name, index) => {
    randomFile(shared.files.path(name), lengths[index]);
    convertWithTool(shared.files.path(name), shared.files.path(`${name}.tool`));
    return readFileSync(shared.files.path(`${name}.tool`));
  });

  await dragOnto(page, names.map((name) => shared.files.path(name)));
  await page.locator("#results > li .save").nth(2).waitFor();
  const cards = page.locator("#results > li");
  assert.equal(await cards.count(), 3);
  for (const [index, name] of names.entries()) {
    const facts = await cardFacts(cards.nth(index));
    assert.equal(facts.name, name);
    assert.equal(facts.CRC32, crc32Of(expected[index]));
    assert.equal(facts["SHA-1"], sha1Of(expected[index]));
    const [download] = await Promise.all([page.waitForEvent("download"), cards.nth(index).locator(".save").click()]);
    await download.saveAs(shared.files.path(`${name}.saved`));
    assert.ok(readFileSync(shared.files.path(`${name}.saved`)).equals(expected[index]), `${name} differs`);
  }
  assert.deepEqual(problems, []);
});

test("a dropped folder is refused beside a file that converts", async () => {
  const { page, problems } = await openPage(shared.browser);
  mkdirSync(shared.files.path("a folder"));
  randomFile(shared.files.path("beside.bin"), 10);

  await dragOnto(page, [shared.files.path("a folder"), shared.files.path("beside.bin")]);
  await page.locator("#results > li .save").waitFor();
  const cards = page.locator("#results > li");
  assert.equal(await cards.count(), 2);
  assert.deepEqual((await cardFacts(cards.nth(0))).refusal, { text: "Not converted: Is a directory.", role: "alert" });
  assert.equal((await cardFacts(cards.nth(1))).name, "beside.bin");
  assert.match(await page.locator("#announce").textContent(), /a folder: Is a directory\. beside\.bin: converted\./);
  assert.deepEqual(problems, []);
});
