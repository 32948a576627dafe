// Runs one of the page's test files under node's test runner, as CTest's
// entry for it: node run.mjs FILE. Its status is the file's own, but for a
// file that tested nothing: when every case of it skipped (an engine's
// driver that cannot do what they test), it ends with Skipped, CTest's
// SKIP_RETURN_CODE for these entries, as a file does whose browser, page or
// driver is missing; when it ran no case at all, it fails.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const Skipped = 77; // CTest's SKIP_RETURN_CODE for these entries, as in browser.mjs

const file = process.argv[2];
if (!file) {
  console.error("usage: node run.mjs FILE");
  process.exit(2);
}
const scratch = mkdtempSync(join(tmpdir(), "pairswap-run-"));
const summary = join(scratch, "cases.json");
const reporter = fileURLToPath(new URL("./cases.mjs", import.meta.url));
const ran = spawnSync(process.execPath, [
  "--test-reporter=tap", "--test-reporter-destination=stdout",
  `--test-reporter=${reporter}`, `--test-reporter-destination=${summary}`,
  file,
], { stdio: "inherit" });
let counted = null;
try {
  counted = JSON.parse(readFileSync(summary, "utf8"));
} catch {
  // Nothing counted: the file ended before its cases ran (a skip of the
  // whole file, or a failure), and its own status says which.
}
rmSync(scratch, { recursive: true, force: true });

if (ran.error) throw ran.error;
if (ran.status !== 0) process.exit(ran.status ?? 1);
if (!counted || counted.cases === 0) {
  console.log(`${file} ran no case: nothing was tested`);
  process.exit(1);
}
if (counted.skipped === counted.cases) {
  console.log(`skipped: every case of ${file} skipped (${counted.cases}), so nothing was tested`);
  process.exit(Skipped);
}
