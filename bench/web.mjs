// The page in each browser engine the tests use (Chromium, Firefox ESR,
// WebKitGTK), one run each: how long from navigation until it is ready to
// convert, against a blank page; and how long converting a 524,288-byte file
// takes (the core and the figures of both columns, the image's and the
// input's unconverted: byte sum, word sums, CRC32 and SHA-1, as the page
// times it), against the least any page must do to show a SHA-1: copy 512 KiB
// and have the browser take its SHA-1. Medians of alternating rounds, so that the
// shared machine's drift falls on both sides of each ratio.
//
//   node bench/web.mjs [build/release/web/pairswap.html [chromium firefox webkit]]
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { pathToFileURL } from "node:url";

const Rounds = 15;
const ImageSize = 524288;
const pagePath = resolve(process.argv[2] ?? "build/release/web/pairswap.html");
const engineNames = process.argv.length > 3 ? process.argv.slice(3) : ["chromium", "firefox", "webkit"];

const work = mkdtempSync(join(tmpdir(), "pairswap-web-bench-"));
const blankUrl = pathToFileURL(join(work, "blank.html")).href;
writeFileSync(join(work, "blank.html"), '<!doctype html><meta charset="utf-8"><title>blank</title>\n');
// Some engines time to the millisecond only: each round converts a batch of
// files, and takes their mean.
const Batch = 10;
const imagePaths = Array.from({ length: Batch }, (_, index) => join(work, `image-${index}.bin`));
for (const path of imagePaths) writeFileSync(path, randomBytes(ImageSize));
const pageUrl = pathToFileURL(pagePath).href;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function until(page, fn, what, arg) {
  for (let waited = 0; waited < 30000; waited += 20) {
    if (await page.evaluate(fn, arg)) return;
    await sleep(20);
  }
  throw new Error(`waited 30 s for ${what}`);
}

// The moment the page says it is ready, marked from outside the page.
const markReady = () => {
  new MutationObserver((_, observer) => {
    if (document.documentElement.dataset.ready === "true") {
      performance.mark("ready");
      observer.disconnect();
    }
  }).observe(document.documentElement, { attributes: true, attributeFilter: ["data-ready"] });
};

// Milliseconds from the start of navigation until the page is ready (the
// blank page: until it has loaded).
async function timeToReady(browser, url) {
  const page = await browser.open(url, { before: markReady });
  await until(page, () => document.readyState === "complete"
    && performance.getEntriesByType("navigation")[0].loadEventEnd > 0
    && (document.title === "blank" || document.documentElement.dataset.ready === "true"), "the page to be ready");
  return page.evaluate(() => {
    const mark = performance.getEntriesByName("ready")[0];
    return mark ? mark.startTime : performance.getEntriesByType("navigation")[0].loadEventEnd;
  });
}

// The floor, in the page: a 512 KiB copy and the browser's SHA-1 of it.
const floor = async (size) => {
  const from = new Uint8Array(size).fill(7);
  const to = new Uint8Array(size);
  const times = 20; // timers may be coarse: many rounds, timed together
  const started = performance.now();
  for (let i = 0; i < times; i += 1) {
    from[0] = i;
    to.set(from);
    await crypto.subtle.digest("SHA-1", to);
  }
  return (performance.now() - started) / times;
};

const row = (what, ms, base, target) => {
  const ratio = median(ms) / median(base);
  console.log(`  ${what}: ${median(ms).toFixed(2)} ms against ${median(base).toFixed(2)} ms, ${ratio.toFixed(2)}x `
    + `(target at most ${target}x: ${ratio <= target ? "met" : "MISSED"})`);
};

async function measure(engine) {
  const browser = await engine.launch();
  try {
    console.log(`${browser.version}: medians of ${Rounds} alternating rounds`);
    if (engine.cannot.before) {
      console.log(`  ready to convert: not measured (${engine.cannot.before})`);
    } else {
      const blank = [];
      const ready = [];
      for (let round = 0; round < Rounds; round += 1) {
        blank.push(await timeToReady(browser, blankUrl));
        ready.push(await timeToReady(browser, pageUrl));
      }
      row("ready to convert, against a blank page", ready, blank, 3);
    }

    const page = await browser.open(pageUrl);
    await until(page, () => document.documentElement.dataset.ready === "true", "the page to be ready");
    const convert = [];
    const least = [];
    for (let round = 0; round < Rounds; round += 1) {
      await page.choose(imagePaths);
      await until(page, (count) => document.querySelectorAll("#results > li[data-convert-ms]").length === count,
        "the conversions", Batch);
      const times = await page.evaluate(() => Array.from(document.querySelectorAll("#results > li"),
        (item) => Number(item.dataset.convertMs)));
      convert.push(times.reduce((sum, ms) => sum + ms, 0) / times.length);
      await page.click("#clear");
      await until(page, () => !document.querySelector("#results > li"), "the results to clear");
      least.push(await page.evaluate(floor, ImageSize));
    }
    row("converting 524,288 bytes with both columns' figures, against copying 512 KiB and its SHA-1", convert, least, 1.5);
  } finally {
    await browser.close();
  }
}

try {
  for (const name of engineNames) {
    const engine = await import(`../web/tests/${name}.mjs`);
    const missing = await engine.missing();
    if (missing) console.log(`${engine.name}: not measured (${missing})`);
    else await measure(engine);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
