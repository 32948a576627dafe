// Files dragged from disk and let go on the page. In Chromium it is the
// browser's own drag and drop, through its input events, as a mouse would.
// Firefox's and WebKitGTK's drivers cannot drag from outside the window: there
// the drag's events are made inside the page with the files' bytes in a
// DataTransfer (page_drop.mjs), and rise to the page's own listeners as the
// browser's would, never a call into the page's code. Either way the page must
// take the drag (dragover and drop are the page's to handle, or the browser
// opens the file in its place). Each file is its own input with its own
// result, checked against the command-line tool's output for the same file;
// a folder is refused; a drop that brings no files says to use the button.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

import {
  allCardFacts, announced, byteSumOf, cannot, convertWithTool, crc32Of, openPage, randomFile, sha1Of, sharedSetUp, waitFor,
  waitForCards,
} from "./browser.mjs";

const shared = sharedSetUp();

// Notes, from now on, each drag event that reaches the window after the
// page's own listeners, and whether the page took it.
function watchDrag(page) {
  return page.evaluate(() => {
    window.dragsSeen = [];
    for (const type of ["dragover", "drop"]) {
      window.addEventListener(type, (event) => window.dragsSeen.push(`${type} ${event.defaultPrevented ? "taken" : "not taken"}`));
    }
  });
}

// The page took the drag: each dragover (a browser may send several) and
// the drop that ends it.
async function assertDragTaken(page) {
  const seen = await page.evaluate(() => window.dragsSeen);
  assert.ok(seen.includes("dragover taken") && seen.at(-1) === "drop taken"
    && seen.every((said) => said.endsWith(" taken") && !said.endsWith("not taken")), `drag events: ${seen.join(", ")}`);
}

test("three files dropped at once give three correct results", async () => {
  const page = await openPage(await shared.browser());
  await watchDrag(page);
  const names = ["first.bin", "second.rom", "third image.bin"];
  const lengths = [5, 70000, 524288];
  const expected = names.map((name, index) => {
    randomFile(shared.files.path(name), lengths[index]);
    convertWithTool(shared.files.path(name), shared.files.path(`${name}.tool`));
    return readFileSync(shared.files.path(`${name}.tool`));
  });

  await page.drop({ files: names.map((name) => shared.files.path(name)) });
  await waitForCards(page, 3);
  await assertDragTaken(page);
  const cards = await allCardFacts(page);
  assert.equal(cards.length, 3);
  for (const [index, name] of names.entries()) {
    assert.equal(cards[index].name, name);
    assert.equal(cards[index]["Byte sum"], byteSumOf(expected[index]));
    assert.equal(cards[index].CRC32, crc32Of(expected[index]));
    assert.equal(cards[index]["SHA-1"], sha1Of(expected[index]));
    const saved = await page.save(index);
    assert.ok(saved.bytes.equals(expected[index]), `${name} differs`);
  }
  assert.deepEqual(page.problems, []);
});

test("a dropped folder is refused beside a file that converts", { skip: cannot("dropFolder") }, async () => {
  const page = await openPage(await shared.browser());
  mkdirSync(shared.files.path("a folder"));
  randomFile(shared.files.path("beside.bin"), 10);

  await page.drop({ files: [shared.files.path("a folder"), shared.files.path("beside.bin")] });
  await waitForCards(page, 2);
  const cards = await allCardFacts(page);
  assert.equal(cards.length, 2);
  assert.deepEqual(cards[0].refusal, { text: "Not converted: Is a directory.", role: "alert" });
  assert.equal(cards[1].name, "beside.bin");
  assert.equal(cards[1].saves, 1);
  assert.match(await announced(page), /a folder: Is a directory\. beside\.bin: converted\./);
  assert.deepEqual(page.problems, []);
});

test("a drop that brings only the files' addresses says to use the button", async () => {
  const page = await openPage(await shared.browser());
  await watchDrag(page);
  randomFile(shared.files.path("addressed.bin"), 10);

  await page.drop({ uris: [pathToFileURL(shared.files.path("addressed.bin")).href] });
  const said = await waitFor(page, () => {
    const text = document.getElementById("announce").textContent;
    return text.startsWith("Ready") ? "" : text;
  }, undefined, "the page to answer the drop");
  assert.equal(said, "Nothing to convert: the browser gave this page no files from that drop. "
    + "Choose them with the button instead.");
  assert.equal((await allCardFacts(page)).length, 0);
  await assertDragTaken(page);
  assert.deepEqual(page.problems, []);
});
