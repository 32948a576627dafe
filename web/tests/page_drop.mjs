// A drop made inside the page, for the engines whose drivers cannot drag
// files from outside the window (WebDriver BiDi, WebKitWebDriver): the
// files' bytes are carried into the page, put in a DataTransfer of its own
// as Files, and the drag's events (dragenter, dragover, drop) are sent to
// the drop zone, where they rise to the page's own listeners as a mouse's
// would. What a DataTransfer made by a script cannot hold is a folder: the
// file system's entry for it comes from the browser's own drag alone.
import { readFileSync, statSync } from "node:fs";
import { basename } from "node:path";

export const cannotHoldAFolder = "a DataTransfer made by a script holds files, never a folder's entry";

// Drops `files` (paths) or only `uris` (text/uri-list, no files) on the
// zone, through `evaluate(fn, arg)` in the page.
export function dropInPage(evaluate, { files = [], uris = [] }) {
  const carried = files.map((path) => {
    if (statSync(path).isDirectory()) throw new Error(`${path}: ${cannotHoldAFolder}`);
    return { name: basename(path), data: readFileSync(path).toString("base64") };
  });
  return evaluate((drop) => {
    const transfer = new DataTransfer();
    for (const { name, data } of drop.files) {
      const text = atob(data);
      const bytes = new Uint8Array(text.length);
      for (let at = 0; at < text.length; at += 1) bytes[at] = text.charCodeAt(at);
      transfer.items.add(new File([bytes], name));
    }
    if (drop.uris.length > 0) transfer.setData("text/uri-list", drop.uris.join("\r\n"));
    const zone = document.getElementById("drop");
    for (const type of ["dragenter", "dragover", "drop"]) {
      zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, composed: true, dataTransfer: transfer }));
    }
  }, { files: carried, uris });
}
