// What the page's tests share: the settings CTest passes, the page opened
// from disk with every request it makes written down, and scratch files. A
// test whose browser, page or driver is missing is skipped, saying what to
// install.
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { pathToFileURL } from "node:url";
import { crc32 } from "node:zlib";

import { chromiumPath, driver, launchChromium } from "./chromium.mjs";

export const ImageSize = 524288;
const Skipped = 77; // CTest's SKIP_RETURN_CODE for these tests

function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(Skipped);
}

export const pagePath = process.env.PAIRSWAP_PAGE ?? "";
export const toolPath = process.env.PAIRSWAP_BINARY ?? "";

if (!existsSync(pagePath)) skip(`the page was not built (${pagePath || "PAIRSWAP_PAGE not set"}): apt-get install emscripten`);
if (!existsSync(chromiumPath)) skip(`no Chromium at ${chromiumPath}: apt-get install chromium`);
const chromium = driver();
if (!chromium) skip("playwright-core is not installed: run npm ci in web/");

export const pageUrl = pathToFileURL(pagePath).href;

const launch = () => launchChromium(chromium);

// The page, ready to convert. `requests` gets every URL the page asks for;
// any that is not the page itself is answered with a failure, never fetched.
// `problems` gets console errors and uncaught exceptions.
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  const page = await context.newPage();
  const requests = [];
  const problems = [];
  page.on("request", (request) => requests.push(request.url()));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(error.message));
  await context.route("**/*", (route) => (route.request().url() === pageUrl ? route.continue() : route.abort()));
  await page.goto(pageUrl);
  await page.waitForSelector("html[data-ready=true]");
  return { context, page, requests, problems };
}

function scratch() {
  const dir = mkdtempSync(join(tmpdir(), "pairswap-web-"));
  return { path: (name) => join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// One browser and one scratch folder for a file's tests: started before the
// first, ended after the last.
export function sharedSetUp() {
  const shared = {};
  before(async () => {
    shared.browser = await launch();
    shared.files = scratch();
  });
  after(async () => {
    await shared.browser?.close();
    shared.files?.remove();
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
export const sha1Of = (bytes) => createHash("sha1").update(bytes).digest("hex");

// The facts a file's card shows, by their labels.
export async function cardFacts(card) {
  return card.evaluate((item) => {
    const facts = { name: item.querySelector("h3").textContent };
    for (const term of item.querySelectorAll("dt")) facts[term.textContent] = term.nextElementSibling.textContent;
    const refusal = item.querySelector(".refusal");
    if (refusal) facts.refusal = { text: refusal.textContent, role: refusal.getAttribute("role") };
    return facts;
  });
}
