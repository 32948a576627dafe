// Debian's Firefox ESR, headless, driven by puppeteer-core over WebDriver
// BiDi, with a fresh profile that fetches nothing of its own. Never a browser
// downloaded by the driver.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { cannotHoldAFolder, dropInPage } from "./page_drop.mjs";
import { startRecorder } from "./recorder.mjs";

export const name = "Firefox";
const firefoxPath = process.env.PAIRSWAP_FIREFOX || "/usr/bin/firefox-esr";

// What WebDriver BiDi cannot do to the page. It cannot drag files from
// outside the window either: a drop is made inside the page (page_drop.mjs).
export const cannot = {
  dropFolder: `WebDriver BiDi cannot drag a folder from outside the window, and ${cannotHoldAFolder}`,
};

function driver() {
  try {
    return createRequire(new URL("../package.json", import.meta.url))("puppeteer-core");
  } catch {
    return null;
  }
}

export function missing() {
  if (!existsSync(firefoxPath)) return `no Firefox at ${firefoxPath}: apt-get install firefox-esr`;
  if (!driver()) return "puppeteer-core is not installed: run npm ci in web/";
  return null;
}

// Nothing of the browser's own goes out: no updates, telemetry, safe-browsing
// lists, captive-portal or connectivity checks; a download asks nothing.
const quiet = {
  "app.update.enabled": false,
  "browser.safebrowsing.malware.enabled": false,
  "browser.safebrowsing.phishing.enabled": false,
  "browser.safebrowsing.downloads.enabled": false,
  "network.captive-portal-service.enabled": false,
  "network.connectivity-service.enabled": false,
  "datareporting.policy.dataSubmissionEnabled": false,
  "toolkit.telemetry.enabled": false,
  "browser.download.always_ask_before_handling_new_types": false,
  // The downloads panel would take the focus from the page, and a page
  // without it opens no file dialog.
  "browser.download.alwaysOpenPanel": false,
};

// Firefox's own services, which it calls whatever the page does.
const ownService = /^https?:\/\/([^/]*\.)?(mozilla\.(com|net|org)|firefox\.com)(:\d+)?\//;

function wrap(page, downloads, requested, problems) {
  return {
    requests: async () => requested().filter((url) => !ownService.test(url)),
    problems,
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    async choose(paths) {
      const input = await page.$("#choose");
      await input.uploadFile(...paths);
    },
    press: (key) => page.keyboard.press(key === "Space" ? " " : key),
    drop: (what) => dropInPage((fn, arg) => page.evaluate(fn, arg), what),
    click: (selector) => page.click(selector),
    async chooseByKeyboard(paths) {
      const [chooser] = await Promise.all([page.waitForFileChooser(), page.keyboard.press(" ")]);
      await chooser.accept(paths);
      return { multiple: chooser.isMultiple() };
    },
    // Firefox saves into the context's own folder: the file is whole once
    // its name is there and no partial file is left beside it.
    async save(index) {
      for (const file of readdirSync(downloads)) rmSync(join(downloads, file));
      await page.click(`#results > li:nth-child(${index + 1}) .save`);
      for (let waited = 0; waited < 10000; waited += 50) {
        const files = readdirSync(downloads);
        if (files.length === 1 && !files[0].endsWith(".part")) {
          await sleep(50);
          if (readdirSync(downloads).length === 1) {
            return { name: files[0], bytes: readFileSync(join(downloads, files[0])) };
          }
        }
        await sleep(50);
      }
      throw new Error(`no download in ${downloads} after 10 s`);
    },
  };
}

export async function launch() {
  const puppeteer = driver();
  const scratch = mkdtempSync(join(tmpdir(), "pairswap-firefox-"));
  // WebDriver BiDi reports no request of a page opened from disk: every
  // request goes to the recorder instead, this machine's own included.
  const recorder = await startRecorder();
  const browsers = new Map();
  // One browser for each set of preferences a test needs: the dark scheme
  // and WebAssembly turned off are settings of the browser, not the page.
  const browserFor = (colorScheme, webAssembly) => {
    const key = `${colorScheme} ${webAssembly}`;
    if (!browsers.has(key)) {
      browsers.set(key, puppeteer.launch({
        browser: "firefox",
        executablePath: firefoxPath,
        headless: true,
        extraPrefsFirefox: {
          ...quiet,
          "layout.css.prefers-color-scheme.content-override": colorScheme === "dark" ? 0 : 1,
          "javascript.options.wasm": webAssembly,
          "network.proxy.type": 1,
          "network.proxy.http": "127.0.0.1",
          "network.proxy.http_port": recorder.port,
          "network.proxy.ssl": "127.0.0.1",
          "network.proxy.ssl_port": recorder.port,
          "network.proxy.no_proxies_on": "",
          "network.proxy.allow_hijacking_localhost": true,
        },
      }));
    }
    return browsers.get(key);
  };
  const main = await browserFor("light", true);
  let opened = 0;
  let previous = null;
  return {
    version: `Firefox ${(await main.version()).replace(/^firefox\//, "")}`,
    async open(pageUrl, { width = 1280, height = 720, colorScheme = "light", webAssembly = true, before } = {}) {
      const browser = await browserFor(colorScheme, webAssembly);
      opened += 1;
      const downloads = join(scratch, `downloads-${opened}`);
      mkdirSync(downloads);
      // One page at a time: the last test's goes when the next opens.
      await previous?.close();
      const context = await browser.createBrowserContext({ downloadBehavior: { policy: "allow", downloadPath: downloads } });
      previous = context;
      const page = await context.newPage();
      await page.setViewport({ width, height });
      if (before) await page.evaluateOnNewDocument(before);
      const problems = [];
      const requested = recorder.since();
      page.on("console", (message) => {
        if (message.type() === "error") problems.push(message.text());
      });
      page.on("pageerror", (error) => problems.push(error.message));
      await page.goto(pageUrl);
      return wrap(page, downloads, requested, problems);
    },
    async close() {
      for (const browser of browsers.values()) await (await browser).close();
      await recorder.close();
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}
