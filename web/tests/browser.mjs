// What the page's tests share: the settings CTest passes, the browser engine
// to test in (PAIRSWAP_ENGINE: chromium, firefox or webkit), the page opened
// from disk with every request it makes written down, and scratch files. A
// test whose browser, page or driver is missing is skipped, saying what to
// install; a test of what an engine's driver cannot do is skipped, saying
// what.
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { pathToFileURL } from "node:url";
import { crc32 } from "node:zlib";

export const ImageSize = 524288;
const Skipped = 77; // CTest's SKIP_RETURN_CODE for these tests

function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(Skipped);
}

const engines = { chromium: "./chromium.mjs", firefox: "./firefox.mjs", webkit: "./webkit.mjs" };
const engineName = process.env.PAIRSWAP_ENGINE || "chromium";
if (!(engineName in engines)) skip(`PAIRSWAP_ENGINE=${engineName} is none of ${Object.keys(engines).join(", ")}`);
const engine = await import(engines[engineName]);

export const pagePath = process.env.PAIRSWAP_PAGE ?? "";
export const toolPath = process.env.PAIRSWAP_BINARY ?? "";

if (!existsSync(pagePath)) skip(`the page was not built (${pagePath || "PAIRSWAP_PAGE not set"}): apt-get install emscripten`);
const engineMissing = await engine.missing();
if (engineMissing) skip(engineMissing);

export const pageUrl = pathToFileURL(pagePath).href;
export const engineTitle = engine.name;

// Why this engine's driver cannot do `what`, for a test's skip option, or
// false when it can.
export const cannot = (what) => engine.cannot[what] ?? false;

// Polls `fn(arg)` in the page until it gives a true value, and gives it.
export async function waitFor(page, fn, arg, what, timeout = 20000) {
  for (let waited = 0; ; waited += 50) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (waited >= timeout) throw new Error(`waited ${timeout / 1000} s for ${what}`);
    await sleep(50);
  }
}

// Waits until `count` cards are finished (converted or refused) and no
// conversion is under way.
export function waitForCards(page, count) {
  return waitFor(page, (n) => document.querySelectorAll("#results > li:is(.refused, :has(.save))").length >= n
    && !document.getElementById("announce").textContent.startsWith("Converting"), count, `${count} finished cards`);
}

// The page, ready to convert (or, with `ready: false`, once it has loaded).
// `requests()` gives every URL the page asked for beyond itself; any such is
// answered with a failure, never fetched. `problems` gets console errors and
// uncaught exceptions where the driver reports them.
export async function openPage(browser, { ready = true, ...options } = {}) {
  const page = await browser.open(pageUrl, options);
  if (ready) await waitFor(page, () => document.documentElement.dataset.ready === "true", undefined, "the page to be ready");
  return page;
}

function scratch() {
  const dir = mkdtempSync(join(tmpdir(), "pairswap-web-"));
  return { path: (name) => join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// One browser and one scratch folder for a file's tests: the browser started
// by the first test that asks for it, both ended after the last.
export function sharedSetUp() {
  let started = null;
  const shared = { files: scratch(), browser: () => (started ??= engine.launch().then((browser) => {
    console.log(`# in ${browser.version}`);
    return browser;
  })) };
  after(async () => {
    if (started) await (await started).close();
    shared.files.remove();
  });
  return shared;
}

export function randomFile(path, length) {
  const bytes = randomBytes(length);
  writeFileSync(path, bytes);
  return bytes;
}

// What the command-line tool makes of `input`, through its own file.
export function convertWithTool(input, output) {
  execFileSync(toolPath, [input, output], { stdio: ["ignore", "ignore", "pipe"] });
}

export function toolRefusal(input, output) {
  try {
    execFileSync(toolPath, [input, output], { stdio: ["ignore", "ignore", "pipe"] });
  } catch (error) {
    return error.stderr.toString().trim();
  }
  return "";
}

export const hexOf = (bytes) => Array.from(bytes.subarray(0, 16), (b) => b.toString(16).padStart(2, "0")).join(" ");
export const crc32Of = (bytes) => crc32(bytes).toString(16).padStart(8, "0");
// The sum of the bytes, kept to 32 bits, written as programmer software writes it.
export const byteSumOf = (bytes) =>
  `0x${(bytes.reduce((sum, byte) => (sum + byte) % 2 ** 32, 0)).toString(16).toUpperCase().padStart(8, "0")}`;
export const sha1Of = (bytes) => createHash("sha1").update(bytes).digest("hex");

// The facts each card shows, by their labels, in the cards' order.
export async function allCardFacts(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll("#results > li"), (item) => {
    const facts = { name: item.querySelector("h3").textContent };
    for (const term of item.querySelectorAll("dt")) facts[term.textContent] = term.nextElementSibling.textContent;
    const refusal = item.querySelector(".refusal");
    if (refusal) facts.refusal = { text: refusal.textContent, role: refusal.getAttribute("role") };
    facts.saves = item.querySelectorAll(".save").length;
    return facts;
  }));
}

export const announced = (page) => page.evaluate(() => document.getElementById("announce").textContent);
