// The page: takes files from a drop or the file button, converts each with
// the image core compiled from the command line's C++, and shows the result.
// Nothing here leaves the page.
"use strict";

(() => {
  const announce = document.getElementById("announce");
  const results = document.getElementById("results");
  const choose = document.getElementById("choose");
  const drop = document.getElementById("drop");
  const clear = document.getElementById("clear");
  const numbers = new Intl.NumberFormat("en");

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function hex(bytes) {
    if (bytes.length === 0) return "(none)";
    return Array.from(bytes.subarray(0, 16), (b) => b.toString(16).padStart(2, "0")).join(" ");
  }

  function bytesText(count) {
    return `${numbers.format(count)} ${count === 1 ? "byte" : "bytes"}`;
  }

  // One converter for the page: the core, and how the page talks to it.
  function converter(core) {
    const imageSize = core._pairswap_image_size();
    return {
      // Why a file of `size` bytes cannot be converted, or null.
      refusal(size) {
        const reason = core._pairswap_refusal(size);
        return reason === 0 ? null : core.UTF8ToString(reason);
      },
      // The image made from `input`. The image stays in the core's memory
      // as long as its card is shown (copying it out would cost more than
      // the conversion); free() gives it back, after which none of output(),
      // crc32() and byteSum() may be called.
      convert(input) {
        const image = core._pairswap_new_image();
        if (image === 0) throw new Error("out of memory");
        core.HEAPU8.set(input, core._pairswap_image_bytes(image));
        core._pairswap_swap(image);
        // A view made anew each time: the core's memory moves when it grows.
        const output = () => {
          const bytes = core._pairswap_image_bytes(image);
          return core.HEAPU8.subarray(bytes, bytes + imageSize);
        };
        const crc32 = () => core._pairswap_crc32(image) >>> 0;
        const byteSum = () => core._pairswap_byte_sum(image) >>> 0;
        const free = () => core._pairswap_free_image(image);
        return { output, crc32, byteSum, free };
      },
    };
  }

  // The digest takes its copy of the bytes when it is called. The result
  // stands without it: a browser that will not take it says why instead.
  async function sha1(bytes) {
    if (!globalThis.crypto || !crypto.subtle) return "not available here (the page needs a file or HTTPS address)";
    try {
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-1", bytes));
      return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
    } catch (error) {
      return `not available here (${error.message || error.name})`;
    }
  }

  // What the page shows: each card with the image it holds, if any.
  const shown = [];

  function card(name) {
    const item = element("li", "file");
    item.append(element("h3", "name", name));
    results.append(item);
    shown.push({ item, result: null });
    clear.hidden = false;
    return item;
  }

  // Removes every card and gives its image back to the core.
  function clearAll() {
    for (const { item, result } of shown.splice(0)) {
      item.remove();
      result?.free();
    }
    clear.hidden = true;
    announce.textContent = "Cleared. Nothing is shown.";
    choose.focus();
  }

  function refuse(item, name, reason) {
    item.classList.add("refused");
    const text = element("p", "refusal", `Not converted: ${reason}.`);
    text.setAttribute("role", "alert");
    item.append(text);
    return `${name}: ${reason}`;
  }

  function save(name, output) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([output()], { type: "application/octet-stream" }));
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  // A byte sum as programmer software shows its buffer's checksum.
  const byteSumText = (sum) => `0x${sum.toString(16).toUpperCase().padStart(8, "0")}`;

  function show(item, file, input, result, sums, digest) {
    const facts = element("dl");
    const fact = (term, value, className) => facts.append(element("dt", "", term), element("dd", className, value));
    const output = result.output();
    fact("Size", `${bytesText(input.length)} → ${bytesText(output.length)}`, "sizes");
    fact("0xFF added", bytesText(output.length - input.length), "padding");
    fact("First 16 bytes before", hex(input), "hex before");
    fact("First 16 bytes after", hex(output), "hex after");
    fact("Byte sum", byteSumText(sums.byteSum), "hex bytesum");
    fact("CRC32", sums.crc.toString(16).padStart(8, "0"), "hex crc32");
    fact("SHA-1", digest, "hex sha1");
    const button = element("button", "save", "Save");
    button.type = "button";
    button.setAttribute("aria-label", `Save ${file.name}`);
    button.addEventListener("click", () => save(file.name, result.output));
    item.append(facts, button);
  }

  // Converts one file into its own card; gives what is announced of it.
  async function convertFile(core, file, isFolder) {
    const item = card(file.name);
    try {
      return await fillCard(core, item, file, isFolder);
    } catch (error) {
      // Whatever failed, the card says so rather than stay half made.
      item.querySelector("dl")?.remove();
      item.querySelector(".save")?.remove();
      return refuse(item, file.name, `could not be converted (${error.message || error.name})`);
    }
  }

  async function fillCard(core, item, file, isFolder) {
    if (isFolder) return refuse(item, file.name, "Is a directory");
    const early = core.refusal(file.size);
    if (early) return refuse(item, file.name, early);
    let input;
    try {
      input = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      return refuse(item, file.name, `cannot be read (${error.message || error.name})`);
    }
    // The file may have grown since it was chosen.
    const late = core.refusal(input.length);
    if (late) return refuse(item, file.name, late);
    // The conversion's own time, core and checksums, kept for the benchmark.
    const started = performance.now();
    let result;
    try {
      result = core.convert(input);
    } catch (error) {
      return refuse(item, file.name, `${error.message}; reload the page to start afresh`);
    }
    // Held by the card from now on, so that clearing it frees the image.
    shown.find((entry) => entry.item === item).result = result;
    try {
      // The browser takes the SHA-1 (of its own copy) while the core takes
      // the byte sum and the CRC-32 of the same bytes.
      const digest = sha1(result.output());
      const sums = { byteSum: result.byteSum(), crc: result.crc32() };
      const sha = await digest;
      item.dataset.convertMs = String(performance.now() - started);
      show(item, file, input, result, sums, sha);
    } catch (error) {
      shown.find((entry) => entry.item === item).result = null;
      result.free();
      throw error;
    }
    return `${file.name}: converted`;
  }

  async function convertAll(core, entries) {
    announce.textContent = `Converting ${entries.length === 1 ? "1 file" : `${entries.length} files`}…`;
    const said = [];
    for (const { file, isFolder } of entries) said.push(await convertFile(core, file, isFolder));
    announce.textContent = said.join(". ") + ".";
  }

  // One thing at a time, in the order asked: a second drop while the first
  // is converting waits for it, so that neither's cards nor words mix.
  let queue = Promise.resolve();
  function later(work) {
    queue = queue.then(work).catch((error) => {
      announce.textContent = `Something went wrong: ${error.message || error}. Reload the page to start afresh.`;
    });
    return queue;
  }

  // A drop's folders come as files that cannot be read; the entry says which.
  function dropped(transfer) {
    const entries = [];
    for (const item of transfer.items) {
      if (item.kind !== "file") continue;
      const file = item.getAsFile();
      if (!file) continue;
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      entries.push({ file, isFolder: Boolean(entry && entry.isDirectory) });
    }
    return entries;
  }

  function listen(core) {
    choose.addEventListener("change", () => {
      const files = Array.from(choose.files, (file) => ({ file, isFolder: false }));
      choose.value = "";
      if (files.length > 0) later(() => convertAll(core, files));
    });
    clear.addEventListener("click", () => later(clearAll));
    // The whole window takes a drop, so that a file let go beside the zone is
    // converted rather than opened by the browser in place of the page.
    window.addEventListener("dragover", (event) => {
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
      drop.classList.add("over");
    });
    window.addEventListener("dragleave", (event) => {
      if (event.relatedTarget === null) drop.classList.remove("over");
    });
    window.addEventListener("drop", (event) => {
      event.preventDefault();
      drop.classList.remove("over");
      const entries = dropped(event.dataTransfer);
      // Some browsers hand over only the files' addresses (text/uri-list),
      // which a page may not read: the button still works there.
      if (entries.length === 0) {
        later(() => {
          announce.textContent = "Nothing to convert: the browser gave this page no files from that drop. Choose them with the button instead.";
        });
      } else {
        later(() => convertAll(core, entries));
      }
    });
  }

  // Debian's emscripten gives the module with a promise of its readiness;
  // later versions give the promise itself. Made inside the chain, so that
  // a core that throws as it starts is reported like one that rejects.
  new Promise((resolve) => {
    if (typeof WebAssembly !== "object") throw new Error("this browser has WebAssembly turned off, and the page needs it");
    const made = createPairswapCore();
    resolve(made.ready ?? made);
  })
    .then((module) => {
      const core = converter(module);
      listen(core);
      choose.disabled = false;
      announce.textContent = "Ready. Nothing has been converted yet.";
      document.documentElement.dataset.ready = "true";
    })
    .catch((error) => {
      announce.textContent = `The converter could not start: ${error.message || error}.`;
    });
})();
