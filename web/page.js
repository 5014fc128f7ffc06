// The page around the demonstration: it turns the page's address into the program's
// command line, starts one instance of the program (ziduriz.js) for each run, draws what the
// program hands it into the canvas, gives it its turns (animation frames, timers), and shows
// the program's output lines in place of the screen when the run ends.
//
// Address: ?frames=N, ?speed=N|max and ?stop=N go to the program as --frames, --speed and
// --stop; ?picture=NAME runs on NAME.dat and NAME.pal fetched from beside the page. Files
// dropped on the page or picked run at once, in a fresh instance; the run in progress is left
// where it is and never goes on. The document element's data-state tells where the page is:
// loading, running, paused, held (with data-pass), ended (with data-exit-status).
'use strict';

(() => {
  const root = document.documentElement;
  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const textScreen = document.getElementById('text-screen');
  const status = document.getElementById('status');
  const fullscreenButton = document.getElementById('fullscreen');
  const pick = document.getElementById('pick');
  const again = document.getElementById('again');
  const dropHint = document.getElementById('drop-hint');

  const params = new URLSearchParams(location.search);

  // The program's options from the address; the program itself says what is wrong with a value.
  function optionsFromAddress() {
    const options = [];
    for (const name of ['frames', 'speed', 'stop']) {
      if (params.has(name)) options.push(`--${name}=${params.get(name)}`);
    }
    return options;
  }

  function setState(state, details = {}) {
    root.dataset.state = state;
    for (const [key, value] of Object.entries(details)) root.dataset[key] = String(value);
  }

  function say(text) {
    status.textContent = text;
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
      stage.requestFullscreen().catch((error) => say(`Full screen is not available: ${error.message}`));
    }
  }

  // --- Runs ------------------------------------------------------------------------------

  let current = null;  // the run in progress: { instance, cancelled }
  let lastFiles = [];
  let lastBase = null;

  const runningText = 'Any key or a touch ends it; Pause halts it.';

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
        context.putImageData(image, 0, 0);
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
        say(`Held at pass ${pass}.`);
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

  // One run in a fresh instance of the program: the machine and the demonstration keep
  // static state, which a new instance starts afresh.
  async function run(files, base) {
    leaveCurrentRun();
    lastFiles = files;
    lastBase = base;
    textScreen.replaceChildren();
    document.title = 'ziduriz';
    showText(false);
    context.fillStyle = '#000';
    context.fillRect(0, 0, canvas.width, canvas.height);
    again.hidden = true;
    setState('loading');
    say('Loading…');

    const args = optionsFromAddress();
    if (base !== null) args.push('--', base);  // a name like '-x' is no option
    const thisRun = { instance: null, cancelled: false, ended: false, shown: false };
    performance.mark('ziduriz-run-start');
    current = thisRun;
    const mine = (action) => (...values) => { if (!thisRun.cancelled) action(...values); };

    const finished = (status) => {
      thisRun.ended = true;
      showText(true);
      setState('ended', { exitStatus: status });
      say(status === 0 ? 'The demonstration has ended.' : `The program ended with status ${status}.`);
      again.hidden = false;
    };

    try {
      const instance = await createZiduriz({
        arguments: args,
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
        say(runningText);
      }
    } catch (error) {
      mine(() => {
        addLine(`ziduriz: the program could not be started: ${error}`, 'error');
        finished(-1);
      })();
    }
  }

  // --- Pictures of the user's own --------------------------------------------------------

  // Each file is written under its own name (the extension in lower case, as the program
  // asks for it); the run is on the .dat file's base name, so a missing or short file gives
  // the program's own error.
  async function readPictureFiles(fileList) {
    const chosen = [...fileList].filter((file) => /\.(dat|pal)$/i.test(file.name));
    if (chosen.length === 0) {
      say('Those are no .dat or .pal files.');
      return;
    }
    const main = chosen.find((file) => /\.dat$/i.test(file.name)) || chosen[0];
    const base = main.name.replace(/\.(dat|pal)$/i, '');
    const files = [];
    for (const file of chosen) {
      // The program reads 64,000 and 768 bytes; what lies beyond is never looked at.
      const bytes = new Uint8Array(await file.slice(0, 65536).arrayBuffer());
      files.push({ name: file.name.replace(/\.(dat|pal)$/i, (ext) => ext.toLowerCase()), bytes });
    }
    await run(files, base);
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
    return files;
  }

  // --- Events ----------------------------------------------------------------------------

  fullscreenButton.addEventListener('click', toggleFullscreen);
  again.addEventListener('click', () => run(lastFiles, lastBase));
  pick.addEventListener('change', () => {
    if (pick.files.length > 0) readPictureFiles(pick.files);
    pick.value = '';
  });
  // Enter and Space work the page's controls; they are no key for the demonstration then.
  // Alt+Enter is the full-screen key wherever the focus is: it goes on to the program and
  // does not also press the focused control.
  document.getElementById('controls').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.altKey) {
      event.preventDefault();
    } else if (event.key === 'Enter' || event.key === ' ') {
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
    if (event.dataTransfer.files.length > 0) readPictureFiles(event.dataTransfer.files);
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

  async function start() {
    if (!browserRunsSimd()) {
      showText(true);
      addLine('ziduriz: this browser cannot run WebAssembly SIMD, which the program needs ' +
              '(every current browser can).', 'error');
      setState('ended', { exitStatus: -1 });
      say('');
      return;
    }
    if (typeof createZiduriz !== 'function') {
      showText(true);
      addLine('ziduriz: the program (ziduriz.js) could not be loaded.', 'error');
      setState('ended', { exitStatus: -1 });
      say('');
      return;
    }
    const picture = params.get('picture');
    if (picture === null) {
      await run([], null);
    } else if (/^[A-Za-z0-9_-][A-Za-z0-9._-]*$/.test(picture)) {
      await run(await fetchPicture(picture), picture);
    } else {
      showText(true);
      addLine(`ziduriz: ?picture= takes the plain name of a picture beside the page, not '${picture}'`,
              'error');
      setState('ended', { exitStatus: 64 });
      say('');
    }
  }

  start();
})();
