// Debian's WebKitGTK: its MiniBrowser driven by WebKitWebDriver over W3C
// WebDriver (plain HTTP to the driver on this machine), shown on an X server
// of its own (Xvfb), so that nothing here needs a screen.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { pathToFileURL } from "node:url";

import { cannotHoldAFolder, dropInPage } from "./page_drop.mjs";
import { startRecorder } from "./recorder.mjs";

export const name = "WebKitGTK";
const miniBrowser = process.env.PAIRSWAP_MINIBROWSER
  || ["x86_64-linux-gnu", "aarch64-linux-gnu", "arm-linux-gnueabihf"]
    .map((triplet) => `/usr/lib/${triplet}/webkit2gtk-4.1/MiniBrowser`).find((path) => existsSync(path));

// What classic WebDriver cannot do to the page. It cannot drag files from
// outside the window either: a drop is made inside the page (page_drop.mjs).
const noScriptFirst = "WebKitWebDriver cannot run a script before the page's own";
export const cannot = {
  dropFolder: `WebKitWebDriver cannot drag a folder from outside the window, and ${cannotHoldAFolder}`,
  fileDialog: "WebKitWebDriver cannot answer the file dialog that the keyboard opens",
  colorScheme: "WebKitWebDriver cannot ask MiniBrowser for the dark scheme",
  webAssembly: "WebKitWebDriver cannot turn WebAssembly off in MiniBrowser",
  before: noScriptFirst,
  watchNetwork: "WebKitWebDriver cannot watch the network: requests go to a recorder through the proxy settings, "
    + "all but those to this machine itself (127.0.0.1), which is how the driver reaches the browser",
};

const onPath = (program) => (process.env.PATH ?? "").split(delimiter).some((dir) => existsSync(join(dir, program)));

export async function missing() {
  if (!onPath("WebKitWebDriver")) return "no WebKitWebDriver: apt-get install webkit2gtk-driver";
  if (!miniBrowser) return "no WebKitGTK MiniBrowser: apt-get install webkit2gtk-driver";
  if (!onPath("Xvfb")) return "no Xvfb: apt-get install xvfb";
  if (typeof fetch !== "function") return "this Node.js has no fetch";
  if (!(await loopback())) return "no loopback network here (as under unshare -n), and WebKitWebDriver is reached through it";
  return null;
}

// Whether this machine reaches itself at 127.0.0.1.
function loopback() {
  return new Promise((resolve) => {
    const server = createServer((socket) => socket.end());
    server.on("error", () => resolve(false));
    server.listen(0, "127.0.0.1", () => {
      const socket = connect(server.address().port, "127.0.0.1");
      const done = (reached) => {
        socket.destroy();
        server.close();
        resolve(reached);
      };
      socket.once("connect", () => done(true));
      socket.once("error", () => done(false));
    });
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A display of its own: Xvfb picks a free number and writes it on fd 3.
async function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = await new Promise((resolve, reject) => {
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended (${code}) before it said its display`)));
    xvfb.stdio[3].once("data", (data) => resolve(`:${String(data).trim()}`));
  });
  return { xvfb, display };
}

class WebDriver {
  constructor(base) {
    this.base = base;
  }

  async call(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
    return answer.value;
  }
}

const ElementKey = "element-6066-11e4-a52f-4a0ef0c1a3ef";
const Keys = { Tab: "\uE004", Enter: "\uE007", Space: " ", ArrowDown: "\uE015" };

export async function launch() {
  const scratch = mkdtempSync(join(tmpdir(), "pairswap-webkit-"));
  const recorder = await startRecorder();
  const { xvfb, display } = await startXvfb();
  const port = await freePort();
  // A home of its own, where MiniBrowser saves downloads (it has no
  // download folder set) and keeps its caches.
  const home = join(scratch, "home");
  mkdirSync(home);
  const server = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: {
      ...process.env,
      DISPLAY: display,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      http_proxy: recorder.address,
      https_proxy: recorder.address,
      no_proxy: "127.0.0.1,localhost",
    },
    stdio: "ignore",
  });
  const downloads = () => readdirSync(home, { withFileTypes: true }).filter((entry) => entry.isFile() && !entry.name.startsWith("."))
    .map((entry) => entry.name);
  // Neither outlives these tests, even when they end early.
  const end = () => {
    server.kill();
    xvfb.kill();
  };
  process.once("exit", end);
  const stop = async () => {
    end();
    await recorder.close();
    rmSync(scratch, { recursive: true, force: true });
  };
  try {
    const driver = new WebDriver(`http://127.0.0.1:${port}`);
    for (let tries = 0; ; tries += 1) {
      try {
        await driver.call("GET", "/status");
        break;
      } catch (error) {
        if (tries === 100) throw error;
        await sleep(100);
      }
    }
    const session = await driver.call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: miniBrowser, args: ["--automation"] } } },
    });
    const at = `/session/${session.sessionId}`;
    const evaluate = (fn, arg) => driver.call("POST", `${at}/execute/sync`,
      { script: `return (${fn}).apply(null, arguments)`, args: arg === undefined ? [] : [arg] });
    // The element's reference, under whichever key the driver gives it.
    const find = async (selector) => {
      const found = await driver.call("POST", `${at}/element`, { using: "css selector", value: selector });
      return found[ElementKey] ?? Object.values(found)[0];
    };
    let opened = 0;
    return {
      version: `WebKitGTK ${session.capabilities.browserVersion} (${session.capabilities.browserName})`,
      // One window, taken over by each page in turn. The MiniBrowser's window
      // is never narrower than its toolbar: a narrower page is shown in a
      // frame of that width, and the tests work inside the frame.
      async open(pageUrl, { width, height = 740, colorScheme, webAssembly, before } = {}) {
        if (colorScheme === "dark") throw new Error(cannot.colorScheme);
        if (webAssembly === false) throw new Error(cannot.webAssembly);
        if (before) throw new Error(cannot.before);
        await driver.call("POST", `${at}/frame`, { id: null });
        const requested = recorder.since();
        if (width === undefined) {
          await driver.call("POST", `${at}/url`, { url: pageUrl });
        } else {
          opened += 1;
          const frame = join(scratch, `frame-${opened}.html`);
          writeFileSync(frame, `<!doctype html><meta charset="utf-8"><body style="margin:0">`
            + `<iframe src="${pageUrl}" style="border:0;width:${width}px;height:${height}px"></iframe>`);
          await driver.call("POST", `${at}/url`, { url: pathToFileURL(frame).href });
          await driver.call("POST", `${at}/frame`, { id: 0 });
        }
        return {
          requests: async () => requested(),
          problems: [],
          evaluate,
          drop: (what) => dropInPage(evaluate, what),
          async choose(paths) {
            await driver.call("POST", `${at}/element/${await find("#choose")}/value`, { text: paths.join("\n") });
          },
          async press(key) {
            const keys = [...(Keys[key] ?? key)];
            await driver.call("POST", `${at}/actions`, { actions: [{ type: "key", id: "keyboard",
              actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }] });
          },
          async click(selector) {
            await driver.call("POST", `${at}/element/${await find(selector)}/click`, {});
          },
          // The download is whole once it has its own name and its size
          // holds still.
          async save(index) {
            for (const file of downloads()) rmSync(join(home, file));
            await driver.call("POST", `${at}/element/${await find(`#results > li:nth-child(${index + 1}) .save`)}/click`, {});
            let last = -1;
            for (let waited = 0; waited < 10000; waited += 100) {
              await sleep(100);
              const files = downloads();
              if (files.length !== 1 || /\.(wkdownload|part|download)$/.test(files[0])) continue;
              const size = statSync(join(home, files[0])).size;
              if (size === last) return { name: files[0], bytes: readFileSync(join(home, files[0])) };
              last = size;
            }
            throw new Error(`no download in ${home} after 10 s`);
          },
        };
      },
      async close() {
        await driver.call("DELETE", at).catch(() => {});
        await stop();
      },
    };
  } catch (error) {
    await stop();
    throw error;
  }
}
