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

// Waits until `count` cards are finished (converted, shown as they are, or
// refused) and nothing is under way.
export function waitForCards(page, count) {
  return waitFor(page, (n) => document.querySelectorAll("#results > li:is(.refused, .as-it-is, :has(.save))").length >= n
    && !/^(Converting|Reading) /.test(document.getElementById("announce").textContent), count, `${count} finished cards`);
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
// Every figure as the page writes it: upper-case hexadecimal after 0x.
export const hex32Of = (value) => `0x${value.toString(16).toUpperCase().padStart(8, "0")}`;
export const crc32Of = (bytes) => hex32Of(crc32(bytes));
// The sum of the bytes, kept to 32 bits, written as programmer software writes it.
export const byteSumOf = (bytes) => hex32Of(bytes.reduce((sum, byte) => (sum + byte) % 2 ** 32, 0));
export const sha1Of = (bytes) => `0x${createHash("sha1").update(bytes).digest("hex").toUpperCase()}`;

// The facts each card shows, by their labels, in the cards' order: its
// figures by their rows, the first column's (converted, or as it is) beside
// the others, and the column heads (`columns`) and each further column's
// figures by its head (`byColumn`); what the card says of them (`notes`).
export async function allCardFacts(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll("#results > li"), (item) => {
    const facts = { name: item.querySelector("h3").textContent };
    for (const term of item.querySelectorAll("dt")) facts[term.textContent] = term.nextElementSibling.textContent;
    const table = item.querySelector("table");
    if (table) {
      facts.columns = Array.from(table.tHead.rows[0].cells, (cell) => cell.textContent).slice(1);
      facts.byColumn = Object.fromEntries(facts.columns.map((head) => [head, {}]));
      for (const row of table.tBodies[0].rows) {
        const [term, ...cells] = row.cells;
        facts[term.textContent] = cells[0].textContent;
        for (const [index, cell] of cells.entries()) facts.byColumn[facts.columns[index]][term.textContent] = cell.textContent;
      }
    }
    facts.notes = Array.from(item.querySelectorAll(".tells li"), (note) => note.textContent);
    const refusal = item.querySelector(".refusal");
    if (refusal) facts.refusal = { text: refusal.textContent, role: refusal.getAttribute("role") };
    facts.saves = item.querySelectorAll(".save").length;
    return facts;
  }));
}

export const announced = (page) => page.evaluate(() => document.getElementById("announce").textContent);
