// The page: takes files from a drop or the file button, converts each with
// the image core compiled from the command line's C++, and shows the result
// beside what the programmer would hold had it not been converted; or, when
// asked before the drop, only shows a file's figures as it is. Nothing here
// leaves the page.
"use strict";

(() => {
  const announce = document.getElementById("announce");
  const results = document.getElementById("results");
  const choose = document.getElementById("choose");
  const drop = document.getElementById("drop");
  const clear = document.getElementById("clear");
  const checkOnly = document.getElementById("mode-check");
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
    // The sums of an image's first `size` bytes, each as a number of 32 bits.
    const sums = (image, size) => ({
      byteSum: core._pairswap_byte_sum(image, size) >>> 0,
      lowFirst: core._pairswap_word_sum_low_first(image, size) >>> 0,
      highFirst: core._pairswap_word_sum_high_first(image, size) >>> 0,
      crc: core._pairswap_crc32(image, size) >>> 0,
    });
    const loaded = (input) => {
      const image = core._pairswap_new_image();
      if (image === 0) throw new Error("out of memory");
      core.HEAPU8.set(input, core._pairswap_image_bytes(image));
      return image;
    };
    // A view made anew each time: the core's memory moves when it grows.
    const view = (image, size) => {
      const bytes = core._pairswap_image_bytes(image);
      return core.HEAPU8.subarray(bytes, bytes + size);
    };
    return {
      // Why a file of `size` bytes cannot be converted, or null.
      refusal(size) {
        const reason = core._pairswap_refusal(size);
        return reason === 0 ? null : core.UTF8ToString(reason);
      },
      // The image made from `input`, with its figures and those of the
      // padded input before the swap (`unconverted`: what the programmer
      // holds of a file loaded unconverted, or converted twice), each
      // figure's SHA-1 a promise. The image stays in the core's memory as
      // long as its card is shown (copying it out would cost more than the
      // conversion); free() gives it back, after which output() may not be
      // called. `firstUnequal` is the first pair whose bytes differ, or null.
      convert(input) {
        const image = loaded(input);
        const output = () => view(image, imageSize);
        // The browser takes each SHA-1 of its own copy, made as it is asked,
        // while the core takes the other figures.
        const unconvertedSha = sha1(output());
        const unconverted = { crc: core._pairswap_crc32(image, imageSize) >>> 0 };
        core._pairswap_swap(image);
        const convertedSha = sha1(output());
        const converted = sums(image, imageSize);
        // The unconverted image is this one with every pair swapped back:
        // the same bytes, each word's two bytes the other way round.
        Object.assign(unconverted, { byteSum: converted.byteSum, lowFirst: converted.highFirst,
          highFirst: converted.lowFirst });
        const pair = core._pairswap_first_unequal_pair(image);
        const firstUnequal = pair === imageSize / 2 ? null : pair;
        const free = () => core._pairswap_free_image(image);
        return { output, converted, unconverted, convertedSha, unconvertedSha, firstUnequal, free };
      },
      // The figures of `input` as it is, its SHA-1 a promise; nothing kept.
      figures(input) {
        const image = loaded(input);
        try {
          const sha = sha1(view(image, input.length));
          return { ...sums(image, input.length), sha };
        } finally {
          core._pairswap_free_image(image);
        }
      },
    };
  }

  // The digest takes its copy of the bytes when it is called. The result
  // stands without it: a browser that will not take it says why instead.
  async function sha1(bytes) {
    if (!globalThis.crypto || !crypto.subtle) return "not available here (the page needs a file or HTTPS address)";
    try {
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-1", bytes));
      return `0x${Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("").toUpperCase()}`;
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

  function refuse(item, name, reason, refused = "Not converted") {
    item.classList.add("refused");
    const text = element("p", "refusal", `${refused}: ${reason}.`);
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

  // Every figure in one style, as programmer software writes its sums:
  // upper-case hexadecimal after 0x, a 32-bit sum in eight digits.
  const hex32 = (value) => `0x${value.toString(16).toUpperCase().padStart(8, "0")}`;
  const available = (sha) => sha.startsWith("0x");

  // The figures each result shows, in their order. A sum's last four digits
  // stand out, for software that shows four.
  const figures = [
    { key: "byteSum", name: "Byte sum", sum: true },
    { key: "lowFirst", name: "Word sum, low byte first", sum: true },
    { key: "highFirst", name: "Word sum, high byte first", sum: true },
    { key: "crc", name: "CRC32" },
    { key: "sha", name: "SHA-1" },
  ];

  function figureCell(figure, values) {
    const cell = element("td", `hex ${figure.key}`);
    const value = values[figure.key];
    if (figure.sum) {
      const text = hex32(value);
      cell.append(text.slice(0, -4), element("span", "last4", text.slice(-4)));
    } else {
      cell.textContent = figure.key === "sha" ? value : hex32(value);
    }
    return cell;
  }

  // A table of figures: one column for each set of `values`, under `heads`.
  function figureTable(name, heads, columns) {
    const table = element("table", "figures");
    table.append(element("caption", "", `Figures of ${name}`));
    const head = element("tr");
    head.append(element("th", "", "Figure"), ...heads.map((text) => element("th", "", text)));
    for (const cell of head.children) cell.scope = "col";
    table.append(element("thead"), element("tbody"));
    table.tHead.append(head);
    for (const figure of figures) {
      const row = element("tr");
      const term = element("th", "", figure.name);
      term.scope = "row";
      row.append(term, ...columns.map((values) => figureCell(figure, values)));
      table.tBodies[0].append(row);
    }
    return table;
  }

  // Which figure, of those of the converted and the unconverted image, tells
  // the two apart, for each that does not; and what the first word of a
  // buffer view shows in each order.
  function tellApart(converted, unconverted, firstUnequal, output) {
    if (firstUnequal === null) {
      return ["Every figure is the same in both columns: the two bytes of every pair of this image are equal, "
        + "so no figure can tell them apart, and the image is the same either way."];
    }
    const compared = figures.filter((figure) => figure.key !== "sha"
      || (available(converted.sha) && available(unconverted.sha)));
    const differ = compared.filter((figure) => converted[figure.key] !== unconverted[figure.key]);
    const wordSums = differ.filter((figure) => figure.key === "lowFirst" || figure.key === "highFirst");
    let teller = "only the bytes themselves tell them apart";
    if (wordSums.length === 2) teller = "the word sums tell them apart";
    else if (wordSums.length === 1) teller = `the ${wordSums[0].name.toLowerCase()}, tells them apart`;
    else if (differ.length > 0) teller = `the ${differ[0].name} tells them apart`;
    const notes = [];
    for (const figure of compared) {
      if (converted[figure.key] !== unconverted[figure.key]) continue;
      const why = figure.key === "byteSum" ? ", as it always is: it adds the bytes in any order" : " for this image";
      notes.push(`${figure.name}: the same in both columns${why}; ${teller}.`);
    }
    const bytes = output();
    const word = (at) => hex(bytes.subarray(at, at + 2));
    const swapped = (at) => hex(Uint8Array.of(bytes[at + 1], bytes[at]));
    const at = 2 * firstUnequal;
    const orders = `converted: ${word(at)}; not converted: ${swapped(at)}`;
    notes.push(firstUnequal === 0 ? `The first word of a buffer view shows, ${orders}.`
      : `The first word of a buffer view is ${word(0)} either way; the first that differs is at `
        + `0x${at.toString(16).toUpperCase().padStart(6, "0")}: ${orders}.`);
    return notes;
  }

  function noteList(notes) {
    const list = element("ul", "tells");
    list.append(...notes.map((note) => element("li", "", note)));
    return list;
  }

  function show(item, file, input, result, converted, unconverted) {
    const facts = element("dl");
    const fact = (term, value, className) => facts.append(element("dt", "", term), element("dd", className, value));
    const output = result.output();
    fact("Size", `${bytesText(input.length)} → ${bytesText(output.length)}`, "sizes");
    fact("0xFF added", bytesText(output.length - input.length), "padding");
    fact("First 16 bytes before", hex(input), "hex before");
    fact("First 16 bytes after", hex(output), "hex after");
    const table = figureTable(file.name, ["Converted (what Save gives)", "Not converted"], [converted, unconverted]);
    const columns = element("p", "columns", "Not converted: what the programmer holds if the file is loaded as it "
      + "was, the input padded with 0xFF to 524,288 bytes. A file converted twice gives the same.");
    const notes = noteList(tellApart(converted, unconverted, result.firstUnequal, result.output));
    const button = element("button", "save", "Save");
    button.type = "button";
    button.setAttribute("aria-label", `Save ${file.name}`);
    button.addEventListener("click", () => save(file.name, result.output));
    item.append(facts, table, columns, notes, button);
  }

  // A file's figures as it is, to compare with a result's Converted column.
  function showAsItIs(item, file, input, values) {
    const facts = element("dl");
    facts.append(element("dt", "", "Size"), element("dd", "sizes", `${bytesText(input.length)}, not converted`));
    facts.append(element("dt", "", "First 16 bytes"), element("dd", "hex before", hex(input)));
    const notes = [];
    if (input.length !== 524288) {
      notes.push("This file is not 524,288 bytes long, as every converted image is: it is not a whole converted image.");
    }
    item.classList.add("as-it-is");
    item.append(facts, figureTable(file.name, ["As it is"], [values]), noteList(notes));
  }

  // Converts one file into its own card, or shows its figures as it is;
  // gives what is announced of it.
  async function convertFile(core, file, isFolder, asItIs) {
    const item = card(file.name);
    try {
      return await fillCard(core, item, file, isFolder, asItIs);
    } catch (error) {
      // Whatever failed, the card says so rather than stay half made.
      for (const made of item.querySelectorAll("dl, table, .columns, .tells, .save")) made.remove();
      if (asItIs) return refuse(item, file.name, `could not be shown (${error.message || error.name})`, "Not shown");
      return refuse(item, file.name, `could not be converted (${error.message || error.name})`);
    }
  }

  async function read(core, item, file, isFolder, refused) {
    if (isFolder) return { said: refuse(item, file.name, "Is a directory", refused) };
    const early = core.refusal(file.size);
    if (early) return { said: refuse(item, file.name, early, refused) };
    let input;
    try {
      input = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      return { said: refuse(item, file.name, `cannot be read (${error.message || error.name})`, refused) };
    }
    // The file may have grown since it was chosen.
    const late = core.refusal(input.length);
    if (late) return { said: refuse(item, file.name, late, refused) };
    return { input };
  }

  async function fillCard(core, item, file, isFolder, asItIs) {
    const { said, input } = await read(core, item, file, isFolder, asItIs ? "Not shown" : "Not converted");
    if (said) return said;
    if (asItIs) {
      let values;
      try {
        values = core.figures(input);
      } catch (error) {
        return refuse(item, file.name, `${error.message}; reload the page to start afresh`, "Not shown");
      }
      values.sha = await values.sha;
      showAsItIs(item, file, input, values);
      return `${file.name}: figures shown as it is, not converted`;
    }
    // The conversion's own time, core and figures, kept for the benchmark.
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
      const converted = { ...result.converted, sha: await result.convertedSha };
      const unconverted = { ...result.unconverted, sha: await result.unconvertedSha };
      item.dataset.convertMs = String(performance.now() - started);
      show(item, file, input, result, converted, unconverted);
    } catch (error) {
      shown.find((entry) => entry.item === item).result = null;
      result.free();
      throw error;
    }
    return `${file.name}: converted`;
  }

  async function convertAll(core, entries) {
    const count = entries.length === 1 ? "1 file" : `${entries.length} files`;
    announce.textContent = entries[0]?.asItIs ? `Reading ${count}…` : `Converting ${count}…`;
    const said = [];
    for (const { file, isFolder, asItIs } of entries) said.push(await convertFile(core, file, isFolder, asItIs));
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
  // Each file takes the choice made before it came: convert it, or only
  // show its figures as it is.
  function dropped(transfer, asItIs) {
    const entries = [];
    for (const item of transfer.items) {
      if (item.kind !== "file") continue;
      const file = item.getAsFile();
      if (!file) continue;
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      entries.push({ file, isFolder: Boolean(entry && entry.isDirectory), asItIs });
    }
    return entries;
  }

  function listen(core) {
    choose.addEventListener("change", () => {
      const asItIs = checkOnly.checked;
      const files = Array.from(choose.files, (file) => ({ file, isFolder: false, asItIs }));
      // Emptied, so that the same file chosen again comes again; what the
      // browser would say beside an empty button is not shown (its label
      // stands for it), since what was chosen has been taken.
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
      const entries = dropped(event.dataTransfer, checkOnly.checked);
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
