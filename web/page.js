// The page around the demonstration: it turns the page's address into the program's
// command line, starts one instance of the program (ziduriz.js) for each run, draws what the
// program hands it into the canvas, gives it its turns (animation frames, timers), and shows
// the program's output lines in place of the screen when the run ends.
//
// Pictures: the bundled one; an image dropped, picked or pasted (PNG, JPEG or GIF, made into
// a picture by web/picture_reader.js and the program's own picture making); a .dat and .pal
// pair, read by the program as on Linux; the picture after '#' in the address (a link made
// by "Copy link", web/share.js); or ?picture=NAME, NAME.dat and NAME.pal beside the page.
// Whatever runs, the address's '#' holds it (when it is whole), so that a reload keeps it;
// "Save" downloads one file that holds the page, the program and the picture, and "Copy
// link" copies the address. In such a saved file (window.zidurizOneFile, set by its
// web/one_file_boot.js) the program comes from the file itself instead of ziduriz.wasm.
//
// Address: ?frames=N, ?speed=N|max and ?stop=N go to the program as --frames, --speed and
// --stop, checked here first. Files dropped or picked run at once, in a fresh instance; the
// run in progress is left where it is and never goes on. The document element's data-state
// tells where the page is: loading, running, paused, held (with data-pass), ended (with
// data-exit-status); data-picture names the picture's source (bundled, image, files, link,
// file, address) once it runs.
'use strict';

(() => {
  const oneFile = window.zidurizOneFile ?? null;
  const root = document.documentElement;
  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const textScreen = document.getElementById('text-screen');
  const status = document.getElementById('status');
  const fullscreenButton = document.getElementById('fullscreen');
  const pick = document.getElementById('pick');
  const again = document.getElementById('again');
  const saveButton = document.getElementById('save');
  const copyButton = document.getElementById('copy-link');
  const linkField = document.getElementById('link');
  const dropHint = document.getElementById('drop-hint');

  const params = new URLSearchParams(location.search);
  const fromFile = location.protocol === 'file:';
  const touch = matchMedia('(pointer: coarse)').matches;
  root.dataset.input = touch ? 'touch' : 'keys';

  // --- The address -----------------------------------------------------------------------

  const kMaxCount = 2n ** 64n - 1n;
  const kMaxSpeed = 100000;
  const wholeNumber = (text, high) => /^[0-9]+$/.test(text) && BigInt(text) >= 1n && BigInt(text) <= high;
  const checks = {
    frames: [(v) => wholeNumber(v, kMaxCount), 'a number of frames: give it a whole number, 1 or more, or leave it out'],
    speed: [(v) => v === 'max' || wholeNumber(v, BigInt(kMaxSpeed)),
            `frames a second: give it a whole number from 1 to ${kMaxSpeed}, or max, or leave it out`],
    stop: [(v) => wholeNumber(v, kMaxCount), 'the frame to hold the run at: give it a whole number, 1 or more'],
  };

  // What is wrong with the address, in its own terms, or null.
  function addressProblem() {
    for (const [name, [valid, wants]] of Object.entries(checks)) {
      if (params.has(name) && !valid(params.get(name))) {
        return `The address's ?${name}=${params.get(name)} is not ${wants}.`;
      }
    }
    const picture = params.get('picture');
    if (picture !== null && !/^[A-Za-z0-9_-][A-Za-z0-9._-]*$/.test(picture)) {
      return `The address's ?picture=${picture} is not the plain name of a picture beside the page ` +
             '(letters, digits, ., _ and -): give it one, or leave it out.';
    }
    return null;
  }

  function optionsFromAddress() {
    const options = [];
    for (const name of Object.keys(checks)) {
      if (params.has(name)) options.push(`--${name}=${params.get(name)}`);
    }
    return options;
  }

  function setState(state, details = {}) {
    root.dataset.state = state;
    for (const [key, value] of Object.entries(details)) root.dataset[key] = String(value);
  }

  // One line for the user under the screen; `problem` marks it as what went wrong.
  function say(text, problem = false) {
    status.textContent = text;
    status.classList.toggle('problem', problem);
  }

  function showText(on) {
    textScreen.hidden = !on;
    canvas.hidden = on;
  }

  function addLine(text, kind) {
    const line = document.createElement('span');
    if (kind === 'error') line.className = 'error';
    line.textContent = text + '\n';
    textScreen.append(line);
  }

  // The page ends before any run, with one line on its screen.
  function endWith(line, exitStatus) {
    showText(true);
    textScreen.replaceChildren();
    addLine(line, 'error');
    setState('ended', { exitStatus });
    say('');
  }

  // --- The screen ------------------------------------------------------------------------

  // The canvas holds the picture scaled by a whole multiple on each side, sharp; the page
  // stretches it the rest of the way to its place, as the window does. A pixel (x, y) of the
  // screen is the block from (x * data-scale-x, y * data-scale-y).
  const frame = document.createElement('canvas');
  frame.width = 320;
  frame.height = 200;
  const frameContext = frame.getContext('2d', { alpha: false });

  function drawFrame() {
    context.imageSmoothingEnabled = false;
    context.drawImage(frame, 0, 0, canvas.width, canvas.height);
  }

  function fitCanvas() {
    const box = canvas.getBoundingClientRect();
    if (box.width === 0) return;
    const ratio = window.devicePixelRatio || 1;
    const scaleX = Math.max(1, Math.floor((box.width * ratio) / 320));
    const scaleY = Math.max(1, Math.floor((box.height * ratio) / 200));
    if (canvas.width === 320 * scaleX && canvas.height === 200 * scaleY) return;
    canvas.width = 320 * scaleX;
    canvas.height = 200 * scaleY;
    root.dataset.scaleX = scaleX;
    root.dataset.scaleY = scaleY;
    drawFrame();
  }
  new ResizeObserver(fitCanvas).observe(canvas);

  function clearScreen() {
    frameContext.fillStyle = '#000';
    frameContext.fillRect(0, 0, 320, 200);
    drawFrame();
  }

  // --- Turns for the program -------------------------------------------------------------

  function whenVisible() {
    if (!document.hidden) return Promise.resolve();
    return new Promise((resolve) => {
      document.addEventListener('visibilitychange', function listener() {
        if (document.hidden) return;
        document.removeEventListener('visibilitychange', listener);
        resolve();
      });
    });
  }

  // The run pauses while the page's tab is hidden: most browsers stop animation frames then,
  // but not all of them, and not for every way of hiding a page.
  async function nextFrame() {
    await whenVisible();
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
  }

  async function sleep(ms) {
    const end = performance.now() + ms;
    for (;;) {
      await whenVisible();
      const left = end - performance.now();
      if (left <= 0) return;
      await new Promise((resolve) => setTimeout(resolve, left));
    }
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (stage.requestFullscreen) {
      stage.requestFullscreen().catch((error) => say(`Full screen is not available: ${error.message}`, true));
    }
  }

  // --- The program -----------------------------------------------------------------------

  // Its WebAssembly, fetched once for every run (or taken from the saved file). Handing the
  // bytes to each instance leaves out the browser's streaming compilation, which fails (and
  // says so) where a server sends the file with another type than application/wasm.
  let programBytes = null;
  async function loadProgram() {
    if (oneFile) return oneFile.wasmBinary;
    if (!programBytes) {
      programBytes = (async () => {
        let response;
        try {
          response = await fetch('ziduriz.wasm');
        } catch (error) {
          throw new Error(fromFile
            ? 'the page cannot load its program (ziduriz.wasm) from a file: serve its folder ' +
              '(scripts/web does), or open a page saved with "Save", which holds its program'
            : `its program (ziduriz.wasm) could not be loaded: ${error.message}`);
        }
        if (!response.ok) throw new Error(`its program (ziduriz.wasm) could not be loaded: ${response.status} ${response.statusText}`);
        return new Uint8Array(await response.arrayBuffer());
      })();
      programBytes.catch(() => { programBytes = null; });
    }
    return programBytes;
  }

  // An instance that does not run: for making pictures and reading the bundled one.
  async function toolInstance() {
    const quiet = () => {};
    return createZiduriz({ noInitialRun: true, wasmBinary: await loadProgram(), print: quiet, printErr: quiet });
  }

  // --- Pictures --------------------------------------------------------------------------

  // What runs: { name, bytes (64,768 of .dat and .pal, or null), files (for the program),
  // base (its base name there), source }.
  let picture = null;
  let pictureText = null;  // the picture as a link carries it, once it has been made

  const kDatBytes = 64000;
  const kPicturePath = 'picture';

  function pictureFiles(bytes) {
    return [{ name: `${kPicturePath}.dat`, bytes: bytes.subarray(0, kDatBytes) },
            { name: `${kPicturePath}.pal`, bytes: bytes.subarray(kDatBytes) }];
  }

  async function bundledPicture() {
    const tool = await toolInstance();
    const bytes = new Uint8Array(ZidurizShare.kPictureBytes);
    bytes.set(tool.FS.readFile('/ziduriz.dat').subarray(0, kDatBytes));
    bytes.set(tool.FS.readFile('/ziduriz.pal').subarray(0, 768), kDatBytes);
    return bytes;
  }

  async function makePicture(image) {
    const tool = await toolInstance();
    const out = tool._malloc(ZidurizShare.kPictureBytes);
    if (image.kind === 'exact') {
      const indices = tool._malloc(image.indices.length);
      const palette = tool._malloc(1024);
      const reason = tool._malloc(256);
      tool.HEAPU8.set(image.indices, indices);
      tool.HEAPU8.set(image.palette, palette);
      if (tool._ziduriz_exact_picture(indices, palette, image.width, image.height, out, reason, 256) !== 0) {
        return { reason: new TextDecoder().decode(tool.HEAPU8.subarray(reason, tool.HEAPU8.indexOf(0, reason))) };
      }
    } else {
      const rgba = tool._malloc(image.rgba.length);
      tool.HEAPU8.set(image.rgba, rgba);
      tool._ziduriz_fitted_picture(rgba, image.width, image.height, out);
    }
    return { bytes: tool.HEAPU8.slice(out, out + ZidurizShare.kPictureBytes) };
  }

  // The address's '#' for the picture, so that a reload keeps it and a link carries it.
  async function keepInAddress(current) {
    pictureText = null;
    if (!current.bytes) {
      history.replaceState(null, '', location.pathname + location.search);
      return;
    }
    const text = await ZidurizShare.pictureText(current.bytes);
    if (picture !== current) return;
    pictureText = text;
    if (current.source === 'bundled' && !location.hash) return;
    const hash = new URLSearchParams({ name: current.name });
    history.replaceState(null, '', `${location.pathname}${location.search}#${hash}&picture=${text}`);
  }

  function setPicture(next) {
    picture = next;
    linkField.hidden = true;
    saveButton.disabled = copyButton.disabled = !next.bytes;
    keepInAddress(next).catch((error) => say(`The picture cannot be put into the address: ${error.message}`, true));
    return run();
  }

  const nameOf = (fileName) => fileName.replace(/\.[^.]*$/, '') || fileName;

  // Each .dat or .pal file is written under its own name (the extension in lower case, as the
  // program asks for it); the run is on the .dat file's base name, so a missing or short file
  // gives the program's own error.
  async function useDatAndPal(chosen) {
    const main = chosen.find((file) => /\.dat$/i.test(file.name)) || chosen[0];
    const base = main.name.replace(/\.(dat|pal)$/i, '');
    const files = [];
    for (const file of chosen) {
      // The program reads 64,000 and 768 bytes; what lies beyond is never looked at.
      const bytes = new Uint8Array(await file.slice(0, 65536).arrayBuffer());
      files.push({ name: file.name.replace(/\.(dat|pal)$/i, (ext) => ext.toLowerCase()), bytes });
    }
    const dat = files.find((file) => file.name === `${base}.dat`);
    const pal = files.find((file) => file.name === `${base}.pal`);
    let bytes = null;
    if (dat && pal && dat.bytes.length >= kDatBytes && pal.bytes.length >= 768) {
      bytes = new Uint8Array(ZidurizShare.kPictureBytes);
      bytes.set(dat.bytes.subarray(0, kDatBytes));
      bytes.set(pal.bytes.subarray(0, 768), kDatBytes);
    }
    return setPicture({ name: base, bytes, files, base, source: 'files' });
  }

  async function useImage(file) {
    say(`Making a picture of '${file.name}'…`);
    let image;
    let made;
    try {
      image = await ZidurizPictureReader.read(file.name, new Uint8Array(await file.arrayBuffer()));
      made = await makePicture(image);
    } catch (error) {
      const line = error instanceof ZidurizPictureReader.PictureError
        ? error.message
        : `'${file.name}' could not be made into a picture: ${error.message ?? error}.`;
      say(`${line} The picture before it goes on.`, true);
      return;
    }
    if (made.reason) {
      const why = made.reason.replace(/ \(--requantise[^)]*\)$/, '');
      say(`'${file.name}' cannot be taken exactly: ${why}. Give colour 0 transparency, or use fewer colours.`, true);
      return;
    }
    await setPicture({ name: nameOf(file.name), bytes: made.bytes, files: pictureFiles(made.bytes),
                       base: kPicturePath, source: image.kind === 'exact' ? 'exact' : 'image' });
  }

  async function useFiles(fileList) {
    const all = [...fileList];
    if (all.length === 0) return;
    const pair = all.filter((file) => /\.(dat|pal)$/i.test(file.name));
    if (pair.length > 0) return useDatAndPal(pair);
    return useImage(all[0]);
  }

  async function fetchPicture(name) {
    const files = [];
    for (const extension of ['.dat', '.pal']) {
      try {
        const response = await fetch(encodeURIComponent(name) + extension);
        if (response.ok) {
          files.push({ name: name + extension, bytes: new Uint8Array(await response.arrayBuffer()) });
        }
      } catch (error) {
        // Not written: the program says the file is not there.
      }
    }
    const [dat, pal] = files.map((file) => file.bytes);
    let bytes = null;
    if (files.length === 2 && dat.length >= kDatBytes && pal.length >= 768) {
      bytes = new Uint8Array(ZidurizShare.kPictureBytes);
      bytes.set(dat.subarray(0, kDatBytes));
      bytes.set(pal.subarray(0, 768), kDatBytes);
    }
    return { name, bytes, files, base: name, source: 'address' };
  }

  // The picture a link or the saved file carries, or null with a line said.
  async function carriedPicture() {
    const hash = new URLSearchParams(location.hash.slice(1));
    let text = hash.get('picture');
    let name = hash.get('name') || 'ziduriz';
    let what = "The link's picture";
    let source = 'link';
    if (text === null && oneFile && oneFile.picture) {
      ({ text, name } = oneFile.picture);
      what = "This file's picture";
      source = 'file';
    }
    if (text === null) return null;
    try {
      const bytes = await ZidurizShare.pictureFromText(text, what);
      return { name, bytes, files: pictureFiles(bytes), base: kPicturePath, source };
    } catch (error) {
      if (!(error instanceof ZidurizShare.ShareError)) throw error;
      say(`${error.message}; the bundled picture runs instead.`, true);
      history.replaceState(null, '', location.pathname + location.search);
      return null;
    }
  }

  // --- Runs ------------------------------------------------------------------------------

  let current = null;  // the run in progress: { instance, cancelled }

  const runningText = touch ? 'A touch on the picture ends it.' : 'Any key or a touch ends it; Pause halts it.';

  // What the program's backend calls (host/backends/web/web_page_library.js). A run that has
  // been left for a new one is never let go on: its waits do not end.
  function pageFor(thisRun) {
    const never = new Promise(() => {});
    return {
      nextFrame: () => (thisRun.cancelled ? never : nextFrame().then(() => (thisRun.cancelled ? never : undefined))),
      sleep: (ms) => (thisRun.cancelled ? never : sleep(ms).then(() => (thisRun.cancelled ? never : undefined))),
      toggleFullscreen,
      present(image) {
        if (thisRun.cancelled) return;
        frameContext.putImageData(image, 0, 0);
        drawFrame();
        if (!thisRun.shown) {
          thisRun.shown = true;
          performance.mark('ziduriz-first-frame');  // one a run, for measurements
        }
      },
      setMode(mode) {
        if (!thisRun.cancelled) showText(mode !== 0x13);
      },
      paused(on) {
        if (thisRun.cancelled) return;
        setState(on ? 'paused' : 'running');
        document.title = on ? 'ziduriz (paused)' : 'ziduriz';
        say(on ? 'Paused: Pause or any other key goes on.' : runningText);
      },
      held(pass) {
        if (thisRun.cancelled) return;
        setState('held', { pass });
        if (!status.classList.contains('problem')) say(`Held at frame ${pass}.`);
      },
      finish() {
        if (!thisRun.cancelled) showText(true);
      },
    };
  }

  // Leaves the run in progress: its program lets go of the page's events and is never
  // resumed, so that the browser can collect it.
  function leaveCurrentRun() {
    if (!current) return;
    current.cancelled = true;
    if (current.instance && !current.ended) current.instance._ziduriz_detach();
    current = null;
  }

  // One run of the current picture in a fresh instance of the program: the machine and the
  // demonstration keep static state, which a new instance starts afresh.
  async function run() {
    leaveCurrentRun();
    const files = picture.files;
    const base = picture.base;
    textScreen.replaceChildren();
    document.title = 'ziduriz';
    showText(false);
    clearScreen();
    again.hidden = true;
    setState('loading', { picture: picture.source });
    if (!status.classList.contains('problem')) say('Loading…');

    const args = optionsFromAddress();
    if (base !== null) args.push('--', base);  // a name like '-x' is no option
    const thisRun = { instance: null, cancelled: false, ended: false, shown: false };
    performance.mark('ziduriz-run-start');
    current = thisRun;
    const mine = (action) => (...values) => { if (!thisRun.cancelled) action(...values); };

    const finished = (exitStatus) => {
      thisRun.ended = true;
      showText(true);
      setState('ended', { exitStatus });
      say(exitStatus === 0 ? 'The demonstration has ended.' : `The program ended with status ${exitStatus}.`);
      again.hidden = false;
    };

    try {
      const instance = await createZiduriz({
        arguments: args,
        wasmBinary: await loadProgram(),
        zidurizPage: pageFor(thisRun),
        print: mine((line) => addLine(line, 'output')),
        printErr: mine((line) => addLine(line, 'error')),
        preRun: [(module) => {
          for (const file of files) module.FS.writeFile(file.name, file.bytes);
        }],
        onExit: mine(finished),
        onAbort: mine((what) => {
          addLine(`ziduriz: the program stopped: ${what}`, 'error');
          finished(-1);
        }),
      });
      thisRun.instance = instance;
      if (thisRun.cancelled && !thisRun.ended) instance._ziduriz_detach();  // left while loading
      if (!thisRun.cancelled && root.dataset.state === 'loading') {
        setState('running');
        if (!status.classList.contains('problem')) say(runningText);
      }
    } catch (error) {
      mine(() => {
        addLine(`ziduriz: the program could not be started: ${error.message ?? error}`, 'error');
        finished(-1);
      })();
    }
  }

  // --- Passing it on ---------------------------------------------------------------------

  async function pageTemplate() {
    if (oneFile) return oneFile.template;
    const response = await fetch('page-template.html');
    if (!response.ok) throw new Error(`page-template.html: ${response.status} ${response.statusText}`);
    return response.text();
  }

  async function currentText() {
    return pictureText ?? ZidurizShare.pictureText(picture.bytes);
  }

  async function save() {
    try {
      const text = ZidurizShare.fillTemplate(await pageTemplate(), picture.name, await currentText());
      ZidurizShare.download(picture.name, text);
      say(`Saved as ${ZidurizShare.fileName(picture.name)}: one file that plays this picture, also offline.`);
    } catch (error) {
      say(`The page could not be saved: ${error.message}.`, true);
    }
  }

  async function copyLink() {
    const hash = new URLSearchParams({ name: picture.name });
    const link = `${location.href.replace(/[?#].*$/, '')}#${hash}&picture=${await currentText()}`;
    linkField.value = link;
    linkField.hidden = false;
    let copied = false;
    try {
      await navigator.clipboard.writeText(link);
      copied = true;
    } catch (error) {
      linkField.select();
    }
    const where = fromFile
      ? ' It opens this file, so it works only on this machine; to pass the picture on, Save it.'
      : ' Anyone who opens it sees this picture.';
    say((copied ? 'The link is copied.' : 'Copy the link below.') + where);
  }

  // --- Events ----------------------------------------------------------------------------

  fullscreenButton.addEventListener('click', toggleFullscreen);
  again.addEventListener('click', () => run());
  saveButton.addEventListener('click', save);
  copyButton.addEventListener('click', copyLink);
  pick.addEventListener('change', () => {
    if (pick.files.length > 0) useFiles(pick.files);
    pick.value = '';
  });
  document.addEventListener('paste', (event) => {
    const files = [...(event.clipboardData?.files ?? [])];
    if (files.length === 0) return;
    event.preventDefault();
    useFiles(files);
  });
  // Enter and Space work the page's controls; they are no key for the demonstration then.
  // Alt+Enter is the full-screen key wherever the focus is: it goes on to the program and
  // does not also press the focused control.
  document.getElementById('controls').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.altKey) {
      event.preventDefault();
    } else if (event.key === 'Enter' || event.key === ' ' || event.target === linkField) {
      event.stopPropagation();
    }
  });

  let dragDepth = 0;
  document.addEventListener('dragenter', (event) => {
    event.preventDefault();
    dragDepth += 1;
    dropHint.hidden = false;
  });
  document.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) dropHint.hidden = true;
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    dropHint.hidden = true;
    if (event.dataTransfer.files.length > 0) useFiles(event.dataTransfer.files);
  });

  // --- Start -----------------------------------------------------------------------------

  // The program is built for WebAssembly with SIMD128, which every current browser runs; a
  // browser without it would refuse the program as it compiles it. The probe is the
  // smallest module that uses SIMD128: one function that returns i8x16.splat(0).
  const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
                                    10, 8, 1, 6, 0, 65, 0, 253, 15, 11]);
  function browserRunsSimd() {
    try {
      return typeof WebAssembly === 'object' && WebAssembly.validate(simdProbe);
    } catch (error) {
      return false;
    }
  }

  // Served over http(s), the page keeps its files for visits without the network.
  function workOffline() {
    if (oneFile || fromFile || !('serviceWorker' in navigator) || !window.isSecureContext) return;
    navigator.serviceWorker.register('service-worker.js').then(
      () => navigator.serviceWorker.ready,
    ).then(() => { root.dataset.offline = 'ready'; }, () => {});
  }

  async function start() {
    if (!browserRunsSimd()) {
      endWith('ziduriz: this browser cannot run WebAssembly SIMD, which the program needs ' +
              '(every current browser can).', -1);
      return;
    }
    if (typeof createZiduriz !== 'function') {
      endWith('ziduriz: the program (ziduriz.js) could not be loaded.', -1);
      return;
    }
    const problem = addressProblem();
    if (problem !== null) {
      endWith(problem, 64);
      return;
    }
    workOffline();
    if (touch) document.getElementById('help-keys').hidden = true;
    else document.getElementById('help-touch').hidden = true;
    try {
      const name = params.get('picture');
      const chosen = (name !== null ? await fetchPicture(name) : await carriedPicture()) ??
                     { name: 'ziduriz', bytes: await bundledPicture(), files: [], base: null, source: 'bundled' };
      await setPicture(chosen);
    } catch (error) {
      endWith(`ziduriz: the program could not be started: ${error.message ?? error}`, -1);
    }
  }

  start();
})();
