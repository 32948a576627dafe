// The page as a whole: nothing leaves it, its policy forbids every remote
// source, it works by keyboard alone, at a phone's width and in the dark
// scheme, and says so when the browser will not run its converter; and the
// picture of it in use, for the README.
import assert from "node:assert/strict";
import { statSync, writeFileSync } from "node:fs";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { pathToFileURL } from "node:url";

import {
  allCardFacts, announced, cannot, engineTitle, openPage, pagePath, randomFile, sharedSetUp, waitFor, waitForCards,
} from "./browser.mjs";

const shared = sharedSetUp();

test("the page is one file of at most 150 KB whose policy forbids every remote source", async () => {
  assert.ok(statSync(pagePath).size <= 150 * 1024, `${statSync(pagePath).size} bytes`);
  const page = await openPage(await shared.browser());
  const policy = await page.evaluate(
    () => document.querySelector('meta[http-equiv="Content-Security-Policy"]').getAttribute("content"));
  const directives = new Map(policy.split(";").map((part) => {
    const [name, ...sources] = part.trim().split(/\s+/);
    return [name, sources];
  }));
  assert.deepEqual(directives.get("default-src"), ["'none'"]);
  assert.deepEqual(directives.get("connect-src"), ["'none'"]);
  for (const [name, sources] of directives) {
    for (const source of sources) {
      assert.match(source, /^'(none|sha256-[A-Za-z0-9+/=]+|wasm-unsafe-eval)'$/, `${name} allows ${source}`);
    }
  }
});

test("converting a file makes no request beyond the page itself", async (t) => {
  const page = await openPage(await shared.browser());
  randomFile(shared.files.path("quiet.bin"), 1000);
  await page.choose([shared.files.path("quiet.bin")]);
  await waitForCards(page, 1);
  if (!cannot("download")) await page.save(0);
  await page.click("#clear");
  await waitFor(page, () => document.querySelectorAll("#results > li").length === 0, undefined, "the cards to go");
  assert.deepEqual(await page.requests(), []);
  assert.deepEqual(page.problems, []);
  if (cannot("watchNetwork")) t.diagnostic(cannot("watchNetwork"));
});

// The check above is only as good as the watch on requests in this engine.
test("a page from disk that asks for remote addresses is seen asking", async () => {
  const path = shared.files.path("asking.html");
  writeFileSync(path, '<!doctype html><img src="http://pairswap.invalid/image.png">'
    + '<script>fetch("http://pairswap.invalid/data").catch(() => {})</script>');
  const page = await (await shared.browser()).open(pathToFileURL(path).href);
  let asked = [];
  for (let waited = 0; waited < 10000 && !asked.some((url) => url.includes("pairswap.invalid/data")); waited += 100) {
    await sleep(100);
    asked = await page.requests();
  }
  assert.ok(asked.some((url) => url.includes("pairswap.invalid/data")), `seen: ${asked.join(", ") || "nothing"}`);
});

test("the file button is reached with Tab and a file chosen through it converts", { skip: cannot("fileDialog") },
  async () => {
    const page = await openPage(await shared.browser());
    randomFile(shared.files.path("keyboard.bin"), 33);
    let presses = 0;
    while (presses < 10 && !(await page.evaluate(() => document.activeElement?.id === "choose"))) {
      await page.press("Tab");
      presses += 1;
    }
    assert.ok(await page.evaluate(() => document.activeElement?.id === "choose"), "Tab never reached the file button");
    const chooser = await page.chooseByKeyboard([shared.files.path("keyboard.bin")]);
    assert.equal(chooser.multiple, true);
    await waitForCards(page, 1);
    // The next Tab goes on to the new result's Save button, then to Clear.
    await page.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Save keyboard.bin");
    await page.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "clear");
    await page.press("Enter");
    await waitFor(page, () => document.querySelectorAll("#results > li").length === 0, undefined, "the cards to go");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "choose");
  });

test("at a phone's width nothing runs off the side, whatever the file's name", async () => {
  const page = await openPage(await shared.browser(), { width: 360, height: 740 });
  const names = ["a rather long image file name from the device.bin", "ECU_FIRMWARE_BACKUP_ORIGINAL_READ_20241201.bin",
    "ECU_FIRMWARE_BACKUP_ORIGINAL_READ_20241201_TOO_LARGE.bin"];
  randomFile(shared.files.path(names[0]), 300001);
  randomFile(shared.files.path(names[1]), 1001);
  randomFile(shared.files.path(names[2]), 524289);
  await page.choose(names.map((name) => shared.files.path(name)));
  await waitForCards(page, names.length);
  assert.deepEqual((await allCardFacts(page)).map((facts) => facts.name), names);
  assert.match(await announced(page), /ECU_FIRMWARE_BACKUP_ORIGINAL_READ_20241201\.bin: converted/);
  const [scrollWidth, innerWidth] = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.equal(innerWidth, 360);
  assert.ok(scrollWidth <= innerWidth, `the page is ${scrollWidth} px wide in a ${innerWidth} px window`);
});

// The relative luminance of a CSS rgb() colour, from 0 (black) to 1 (white).
function luminance(color) {
  const [r, g, b] = color.match(/[\d.]+/g).slice(0, 3).map((value) => {
    const c = Number(value) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

test("the page follows the light and the dark scheme", { skip: cannot("colorScheme") }, async (t) => {
  for (const { colorScheme, dark } of [{ colorScheme: "light", dark: false }, { colorScheme: "dark", dark: true }]) {
    await t.test(colorScheme, async () => {
      const page = await openPage(await shared.browser(), { colorScheme });
      randomFile(shared.files.path(`${colorScheme}.bin`), 100);
      await page.choose([shared.files.path(`${colorScheme}.bin`)]);
      await waitForCards(page, 1);
      const colors = await page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return { page: style("body").backgroundColor, text: style("body").color, card: style(".file").backgroundColor,
          cardText: style(".file dd").color };
      });
      for (const [what, color] of Object.entries(colors)) {
        const light = luminance(color) > 0.5;
        const wanted = what.toLowerCase().includes("text") ? dark : !dark;
        assert.equal(light, wanted, `${colorScheme}: ${what} is ${color}`);
      }
    });
  }
});

test("without WebAssembly the page says the converter could not start", { skip: cannot("webAssembly") }, async () => {
  const page = await openPage(await shared.browser(), { webAssembly: false, ready: false });
  const said = await waitFor(page, () => {
    const text = document.getElementById("announce").textContent;
    return text.startsWith("Loading") ? "" : text;
  }, undefined, "the page to say whether its converter started", 10000);
  assert.equal(said, "The converter could not start: this browser has WebAssembly turned off, and the page needs it.");
  assert.equal(await page.evaluate(() => document.getElementById("choose").disabled), true);
});

if (engineTitle === "Chromium") {
  test("the picture of the page in use, for the README", async () => {
    const page = await openPage(await shared.browser(), { width: 900, height: 720, colorScheme: "light" });
    randomFile(shared.files.path("firmware.bin"), 300001);
    randomFile(shared.files.path("too-large.bin"), 600000);
    await page.choose([shared.files.path("firmware.bin"), shared.files.path("too-large.bin")]);
    await waitForCards(page, 2);
    await page.screenshot(process.env.PAIRSWAP_SCREENSHOT);
  });
}
