// Debian's Chromium, headless, with nothing of its own going to the network
// (no updates, sync or background fetches): for the page's tests and its
// benchmark. Never a browser downloaded by the driver.
import { createRequire } from "node:module";

export const chromiumPath = process.env.PAIRSWAP_CHROMIUM || "/usr/bin/chromium";

// playwright-core from web/node_modules, or null when `npm ci` has not run.
export function driver() {
  try {
    return createRequire(new URL("../package.json", import.meta.url))("playwright-core").chromium;
  } catch {
    return null;
  }
}

export function launchChromium(chromium) {
  return chromium.launch({
    executablePath: chromiumPath,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}
