// The page in headless Chromium, in one run: how long from navigation until
// it is ready to convert, against a blank page; and how long converting a
// 524,288-byte file takes (the core and both checksums, as the page times it),
// against the same page copying 512 KiB with Uint8Array.prototype.set.
// Medians of alternating rounds, so that the shared machine's drift falls on
// both sides of each ratio.
//
//   node bench/web.mjs [build/release/web/pairswap.html]
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { driver, launchChromium } from "../web/tests/chromium.mjs";

const Rounds = 15;
const pagePath = resolve(process.argv[2] ?? "build/release/web/pairswap.html");
const chromium = driver();
if (!chromium) {
  console.error("playwright-core is not installed: run npm ci in web/");
  process.exit(1);
}

const work = mkdtempSync(join(tmpdir(), "pairswap-web-bench-"));
const blankPath = join(work, "blank.html");
writeFileSync(blankPath, '<!doctype html><meta charset="utf-8"><title>blank</title>\n');
const imagePath = join(work, "image.bin");
writeFileSync(imagePath, randomBytes(524288));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Milliseconds from the start of navigation until `ready` holds in the page.
async function timeToReady(context, url, ready) {
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(ready);
  const ms = await page.evaluate(() => {
    const mark = performance.getEntriesByName("ready")[0];
    return mark ? mark.startTime : performance.getEntriesByType("navigation")[0].loadEventEnd;
  });
  await page.close();
  return ms;
}

const browser = await launchChromium(chromium);
try {
  const context = await browser.newContext();
  // The moment the page says it is ready, marked from outside the page.
  await context.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (document.documentElement.dataset.ready === "true") {
        performance.mark("ready");
        observer.disconnect();
      }
    }).observe(document.documentElement, { attributes: true, attributeFilter: ["data-ready"] });
  });
  const blank = [];
  const ready = [];
  for (let round = 0; round < Rounds; round += 1) {
    blank.push(await timeToReady(context, pathToFileURL(blankPath).href,
      () => document.readyState === "complete" && performance.getEntriesByType("navigation")[0].loadEventEnd > 0));
    ready.push(await timeToReady(context, pathToFileURL(pagePath).href,
      () => document.documentElement.dataset.ready === "true"));
  }

  const page = await context.newPage();
  await page.goto(pathToFileURL(pagePath).href);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  const convert = [];
  const copy = [];
  for (let round = 0; round < Rounds; round += 1) {
    await page.setInputFiles("#choose", [imagePath]);
    const card = page.locator("#results > li").nth(round);
    await card.locator(".save").waitFor();
    convert.push(Number(await card.getAttribute("data-convert-ms")));
    copy.push(await page.evaluate(() => {
      // Timers here are coarse (0.1 ms): many copies, timed together.
      const from = new Uint8Array(524288).fill(7);
      const to = new Uint8Array(524288);
      const times = 200;
      const started = performance.now();
      for (let i = 0; i < times; i += 1) {
        from[0] = i;
        to.set(from);
      }
      return (performance.now() - started) / times;
    }));
  }

  const row = (what, ms, base, target) => {
    const ratio = median(ms) / median(base);
    console.log(`${what}: ${median(ms).toFixed(2)} ms against ${median(base).toFixed(3)} ms, ${ratio.toFixed(2)}x `
      + `(target at most ${target}x: ${ratio <= target ? "met" : "MISSED"})`);
  };
  console.log(`page: ${pagePath}, medians of ${Rounds} alternating rounds`);
  row("ready to convert, against a blank page", ready, blank, 3);
  row("converting 524,288 bytes with CRC32 and SHA-1, against copying 512 KiB", convert, copy, 4);
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
