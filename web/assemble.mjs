// Puts the page together as one file: the style, the compiled core and the
// page's script inline, each allowed by its own hash in the page's
// Content-Security-Policy, so that nothing else may run or load.
//   node assemble.mjs TEMPLATE STYLE CORE SCRIPT VERSION OUTPUT
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";

const [template, style, core, script, version, output] = process.argv.slice(2);
if (output === undefined) {
  console.error("usage: node assemble.mjs TEMPLATE STYLE CORE SCRIPT VERSION OUTPUT");
  process.exit(2);
}

const read = (path) => readFileSync(path, "utf8").trim();
const hash = (text) => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;

const styleText = `\n${read(style)}\n`;
const scriptText = `\n${read(core)}\n${read(script)}\n`;
const parts = {
  "@STYLE@": styleText,
  "@SCRIPT@": scriptText,
  "@STYLE_HASH@": hash(styleText),
  "@SCRIPT_HASH@": hash(scriptText),
  "@VERSION@": version,
};
// One pass, so that text inside the parts is never taken for a placeholder.
const page = readFileSync(template, "utf8").replace(/@[A-Z_]+@/g, (name) => {
  if (!(name in parts)) throw new Error(`${template}: unknown placeholder ${name}`);
  return parts[name];
});
writeFileSync(output, page);
