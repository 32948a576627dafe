// The page as a whole: nothing leaves it, its policy forbids every remote
// source, it works by keyboard alone and at a phone's width; and the picture
// of it in use, for the README.
import assert from "node:assert/strict";
import { statSync } from "node:fs";
import { test } from "node:test";

import { openPage, pagePath, pageUrl, randomFile, sharedSetUp } from "./browser.mjs";

const shared = sharedSetUp();

test("the page is one file of at most 150 KB whose policy forbids every remote source", async () => {
  assert.ok(statSync(pagePath).size <= 150 * 1024, `${statSync(pagePath).size} bytes`);
  const { page } = await openPage(shared.browser);
  const policy = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute("content");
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

test("converting a file makes no request beyond the page itself", async () => {
  const { page, requests, problems } = await openPage(shared.browser);
  randomFile(shared.files.path("quiet.bin"), 1000);
  await page.setInputFiles("#choose", [shared.files.path("quiet.bin")]);
  await page.locator("#results .save").waitFor();
  await Promise.all([page.waitForEvent("download"), page.locator("#results .save").click()]);
  assert.deepEqual(requests.filter((url) => url !== pageUrl && !url.startsWith("blob:")), []);
  assert.deepEqual(problems, []);
});

test("the file button is reached with Tab and a file chosen through it converts", async () => {
  const { page } = await openPage(shared.browser);
  randomFile(shared.files.path("keyboard.bin"), 33);
  let presses = 0;
  while (presses < 10 && !(await page.evaluate(() => document.activeElement?.id === "choose"))) {
    await page.keyboard.press("Tab");
    presses += 1;
  }
  assert.ok(await page.evaluate(() => document.activeElement?.id === "choose"), "Tab never reached the file button");
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press("Space")]);
  assert.equal(chooser.isMultiple(), true);
  await chooser.setFiles(shared.files.path("keyboard.bin"));
  const save = page.locator("#results .save");
  await save.waitFor();
  // The next Tab goes on to the new result's Save button.
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Save keyboard.bin");
});

test("at a phone's width nothing runs off the side, and the picture of the page is taken", async () => {
  const { page } = await openPage(shared.browser, { viewport: { width: 360, height: 740 } });
  randomFile(shared.files.path("a rather long image file name from the device.bin"), 300001);
  await page.setInputFiles("#choose", [shared.files.path("a rather long image file name from the device.bin")]);
  await page.locator("#results .save").waitFor();
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(widths[0] <= widths[1], `the page is ${widths[0]} px wide in a ${widths[1]} px window`);

  const desktop = await openPage(shared.browser, { viewport: { width: 900, height: 720 }, colorScheme: "light" });
  randomFile(shared.files.path("firmware.bin"), 300001);
  randomFile(shared.files.path("too-large.bin"), 600000);
  await desktop.page.setInputFiles("#choose", [shared.files.path("firmware.bin"), shared.files.path("too-large.bin")]);
  await desktop.page.locator("#results .refused").waitFor();
  await desktop.page.screenshot({ path: process.env.PAIRSWAP_SCREENSHOT, fullPage: true });
});
