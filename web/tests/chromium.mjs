// Debian's Chromium, headless, driven by playwright-core, with nothing of its
// own going to the network (no updates, sync or background fetches): for the
// page's tests and its benchmark. Never a browser downloaded by the driver.
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";

export const name = "Chromium";
export const chromiumPath = process.env.PAIRSWAP_CHROMIUM || "/usr/bin/chromium";

// What this driver cannot do to the page: nothing the tests ask.
export const cannot = {};

// playwright-core from web/node_modules, or null when `npm ci` has not run.
export function driver() {
  try {
    return createRequire(new URL("../package.json", import.meta.url))("playwright-core").chromium;
  } catch {
    return null;
  }
}

export function missing() {
  if (!existsSync(chromiumPath)) return `no Chromium at ${chromiumPath}: apt-get install chromium`;
  if (!driver()) return "playwright-core is not installed: run npm ci in web/";
  return null;
}

const arguments_ = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];

export function launchChromium(chromium) {
  return chromium.launch({ executablePath: chromiumPath, args: arguments_ });
}

// The page as the tests use it, the same in every engine (see firefox.mjs
// and webkit.mjs).
function wrap(page, pageUrl, requests, problems, choosers) {
  return {
    requests: async () => requests.filter((url) => url !== pageUrl && !url.startsWith("blob:")),
    problems,
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    choose: (paths) => page.setInputFiles("#choose", paths),
    press: (key) => page.keyboard.press(key),
    click: (selector) => page.locator(selector).click(),
    // The dialog is caught from the page's start (see `open`): a listener
    // added only now would race the key press, and an uncaught dialog in a
    // headless browser closes unseen.
    async chooseByKeyboard(paths) {
      await page.keyboard.press("Space");
      const chooser = await choosers.next();
      await chooser.setFiles(paths);
      return { multiple: chooser.isMultiple() };
    },
    async save(index) {
      const button = page.locator("#results > li").nth(index).locator(".save");
      const [download] = await Promise.all([page.waitForEvent("download"), button.click()]);
      return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
    },
    // Drags `files` (paths) or only `uris` (text/uri-list, no files) from
    // outside the window onto the drop zone and lets go: the browser's own
    // drag and drop, through its input events, as a mouse would.
    async drop({ files = [], uris = [] }) {
      const zone = await page.locator("#drop").boundingBox();
      const x = zone.x + zone.width / 2;
      const y = zone.y + zone.height / 2;
      const session = await page.context().newCDPSession(page);
      const items = uris.length === 0 ? [] : [{ mimeType: "text/uri-list", data: uris.join("\r\n") }];
      const data = { items, files, dragOperationsMask: 1 };
      for (const type of ["dragEnter", "dragOver", "drop"]) {
        await session.send("Input.dispatchDragEvent", { type, x, y, data });
      }
      await session.detach();
    },
    screenshot: (path) => page.screenshot({ path, fullPage: true }),
  };
}

// The page's `event`s from now on, one at a time: `next()` gives the oldest
// not yet taken, waiting up to 30 s for one.
function caught(page, event) {
  const seen = [];
  const waiting = [];
  page.on(event, (value) => (waiting.length > 0 ? waiting.shift()(value) : seen.push(value)));
  return {
    next: () =>
      seen.length > 0
        ? Promise.resolve(seen.shift())
        : new Promise((resolve, reject) => {
            const take = (value) => {
              clearTimeout(timer);
              resolve(value);
            };
            const timer = setTimeout(() => {
              waiting.splice(waiting.indexOf(take), 1);
              reject(new Error(`no ${event} within 30 s`));
            }, 30000);
            waiting.push(take);
          }),
  };
}

// One browser for a file's tests. `open` gives the page as a test sees it:
// every URL it asks for is written down, and any that is not the page itself
// is answered with a failure, never fetched.
export async function launch() {
  const browser = await launchChromium(driver());
  return {
    version: `Chromium ${browser.version()}`,
    async open(pageUrl, { width = 1280, height = 720, colorScheme = "light", webAssembly = true, before } = {}) {
      const context = await browser.newContext({ acceptDownloads: true, viewport: { width, height }, colorScheme });
      // Chromium has no switch that turns WebAssembly off: the page is shown
      // a window without it, as a hardened browser gives.
      if (!webAssembly) await context.addInitScript(() => delete globalThis.WebAssembly);
      if (before) await context.addInitScript(before);
      const page = await context.newPage();
      const choosers = caught(page, "filechooser");
      const requests = [];
      const problems = [];
      page.on("request", (request) => requests.push(request.url()));
      page.on("console", (message) => {
        if (message.type() === "error") problems.push(message.text());
      });
      page.on("pageerror", (error) => problems.push(error.message));
      await context.route("**/*", (route) => (route.request().url() === pageUrl ? route.continue() : route.abort()));
      await page.goto(pageUrl);
      return wrap(page, pageUrl, requests, problems, choosers);
    },
    close: () => browser.close(),
  };
}
