// Browser tests of the web page: Debian's Chromium, headless, driven by playwright-core.
//
// Run by tests/web/run, which builds the page (build/web) and the native references and
// passes their places in the environment: ZIDURIZ_WEB_SITE (the page), ZIDURIZ_WEB_TOOLS
// (the web build's rotation_tables_print.js and render_paths_print.js), ZIDURIZ_NATIVE_TOOLS (screen_at_pass and
// rotation_tables_print of a native build), ZIDURIZ_SOURCE_DIR. The page is served by
// scripts/web-server.mjs from a folder of the test's own: a copy of the page with a picture
// beside it for ?picture=. The page's tests run side by side, each in a context of its own,
// since most of their time goes to fades that take real time.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chromium } from 'playwright-core';

const source = process.env.ZIDURIZ_SOURCE_DIR;
const site = process.env.ZIDURIZ_WEB_SITE;
const nativeTools = process.env.ZIDURIZ_NATIVE_TOOLS;
const webTools = process.env.ZIDURIZ_WEB_TOOLS;
const contactEmail = process.env.ZIDURIZ_CONTACT_EMAIL ?? 'ziduriz@example.org';

const kRunLimitMs = 60000;
const kClosingLine = /I hope you enjoyed this program\. {2}You can reach me at:/;

let browser;
let server;
let address;
let folder;

// The bundled picture with its palette turned round: another picture, for ?picture= and drops.
function otherPalette() {
  const palette = readFileSync(join(source, 'data/ziduriz.pal'));
  const turned = Buffer.alloc(768);
  for (let i = 0; i < 256; i++) palette.copy(turned, 3 * i, 3 * (255 - i), 3 * (255 - i) + 3);
  return turned;
}

function nativeScreen(base, pass) {
  const out = join(folder, `native-${pass}-${base.replace(/\W/g, '_')}.rgba`);
  execFileSync(join(nativeTools, 'screen_at_pass'), [base, String(pass), out]);
  return readFileSync(out);
}

// A page in a context of its own; `problems` gathers every console error or warning and
// every uncaught error, which no test allows.
async function openPage(query = '', options = {}, initScript = null) {
  const context = await browser.newContext(options);
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  await page.goto(address + query);
  return { page, problems, close: () => context.close() };
}

const dataset = (page) => page.evaluate(() => ({ ...document.documentElement.dataset }));

function waitForState(page, state, timeout = kRunLimitMs) {
  return page.waitForFunction((wanted) => document.documentElement.dataset.state === wanted,
                              state, { timeout });
}

// How many runs the page has started: it marks each start, for measurements.
const runsStarted = (page) => page.evaluate(() => performance.getEntriesByName('ziduriz-run-start').length);

// A run started after the first `runsBefore` is in `state`: for a page whose earlier run was
// in that state too.
function waitForStateOfNewRun(page, state, runsBefore) {
  return page.waitForFunction(
    ({ wanted, before }) => performance.getEntriesByName('ziduriz-run-start').length > before &&
                            document.documentElement.dataset.state === wanted,
    { wanted: state, before: runsBefore }, { timeout: kRunLimitMs });
}

// The run has ended and its text screen holds `text`: for a page whose earlier run ended too.
function waitForEndWith(page, text) {
  return page.waitForFunction(
    (wanted) => document.documentElement.dataset.state === 'ended' &&
                document.getElementById('text-screen').textContent.includes(wanted),
    text, { timeout: kRunLimitMs });
}

// The canvas's pixels as getImageData gives them, handed over as one base64 string (an array
// of 256,000 numbers takes the test a second or two to receive).
async function canvasBytes(page) {
  return Buffer.from(await page.evaluate(() => {
    // Read through a copy: reading the page's own canvas again and again makes Chromium
    // warn, and a warning counts as a problem of the page.
    const canvas = document.getElementById('screen');
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext('2d');
    context.drawImage(canvas, 0, 0);
    const data = context.getImageData(0, 0, copy.width, copy.height).data;
    let binary = '';
    for (let i = 0; i < data.length; i += 0x8000) {
      binary += String.fromCharCode(...data.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }), 'base64');
}

// What the canvas shows, to see whether it changes: as a PNG, since reading the pixels again
// and again makes the browser warn that the canvas was not made for it.
const canvasPicture = (page) => page.evaluate(() => document.getElementById('screen').toDataURL());

function firstDifference(got, expected) {
  if (got.length !== expected.length) return `${got.length} bytes, expected ${expected.length}`;
  for (let i = 0; i < expected.length; i++) {
    if (got[i] !== expected[i]) {
      const pixel = Math.floor(i / 4);
      return `pixel (${pixel % 320}, ${Math.floor(pixel / 320)}): got ${[...got.subarray(4 * pixel, 4 * pixel + 4)]}, ` +
             `expected ${[...expected.subarray(4 * pixel, 4 * pixel + 4)]}`;
    }
  }
  return null;
}

const textScreen = (page) => page.locator('#text-screen').textContent();

// The canvas is 320 x 200 shown at 4:3, sharp, and fills the width or the height left
// beside the controls.
async function expectScreenLayout(page, viewport) {
  const box = await page.locator('#screen').boundingBox();
  const style = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    return { rendering: getComputedStyle(canvas).imageRendering, width: canvas.width,
             height: canvas.height };
  });
  assert.deepEqual(style, { rendering: 'pixelated', width: 320, height: 200 });
  assert.ok(Math.abs(box.width / box.height - 4 / 3) < 0.01, JSON.stringify(box));
  assert.ok(box.x >= 0 && box.x + box.width <= viewport.width + 0.5, JSON.stringify(box));
  assert.ok(box.width >= viewport.width - 1 || box.y + box.height >= viewport.height * 0.7,
            JSON.stringify(box));
}

// A headless browser never hides a tab, so the page is hidden the way the browser tells a
// page so: document.hidden and a visibilitychange event. What the page does meanwhile is
// counted for the test to wait on: the waits for the page to be shown again (listeners for
// visibilitychange added while it is hidden), and the animation frames it asks for, which
// only the frame loop does (a fade waits by timers).
function hideableDocument() {
  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState',
                        { get: () => (hidden ? 'hidden' : 'visible') });
  window.setHiddenForTest = (value) => {
    hidden = value;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  window.turnsForTest = { waitsToBeShown: 0, framesAsked: 0 };
  const addEventListener = EventTarget.prototype.addEventListener;
  Document.prototype.addEventListener = function (type, ...rest) {
    if (type === 'visibilitychange' && hidden) window.turnsForTest.waitsToBeShown += 1;
    return addEventListener.call(this, type, ...rest);
  };
  const requestAnimationFrame = window.requestAnimationFrame;
  window.requestAnimationFrame = (callback) => {
    window.turnsForTest.framesAsked += 1;
    return requestAnimationFrame(callback);
  };
}

const turns = (page) => page.evaluate(() => ({ ...window.turnsForTest }));

// `count` more passes of the frame loop than `before` (a value of turns()).
function waitForPasses(page, before, count) {
  return page.waitForFunction(({ asked, more }) => window.turnsForTest.framesAsked >= asked + more,
                              { asked: before.framesAsked, more: count }, { timeout: kRunLimitMs });
}

// The canvas shows something other than `before` (a value of canvasPicture).
function waitForCanvasChange(page, before) {
  return page.waitForFunction((picture) => document.getElementById('screen').toDataURL() !== picture,
                              before, { timeout: kRunLimitMs, polling: 50 });
}

// A browser without WebAssembly SIMD: it validates no module that uses SIMD and refuses to
// compile one. Here it refuses every module, and counts the attempts to compile.
function browserWithoutSimd() {
  window.compilesForTest = 0;
  const refuse = () => {
    window.compilesForTest += 1;
    return Promise.reject(new WebAssembly.CompileError('invalid opcode 0xfd'));
  };
  WebAssembly.validate = () => false;
  WebAssembly.compile = refuse;
  WebAssembly.instantiate = refuse;
  WebAssembly.instantiateStreaming = refuse;
}

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'ziduriz-web-'));
  cpSync(site, join(folder, 'site'), { recursive: true });
  cpSync(join(source, 'data/ziduriz.dat'), join(folder, 'site/turned.dat'));
  writeFileSync(join(folder, 'site/turned.pal'), otherPalette());
  cpSync(join(folder, 'site/turned.dat'), join(folder, 'turned.dat'));
  cpSync(join(folder, 'site/turned.pal'), join(folder, 'turned.pal'));

  server = spawn(process.execPath, [join(source, 'scripts/web-server.mjs'), join(folder, 'site'), '0'],
                 { stdio: ['ignore', 'pipe', 'inherit'] });
  address = await new Promise((resolve, reject) => {
    server.stdout.once('data', (data) => resolve(String(data).trim()));
    server.once('exit', (status) => reject(new Error(`the server ended with status ${status}`)));
  });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  server?.kill();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

describe('the web build', () => {
  it('makes the rotation tables the native build makes, all 1,024 entries', () => {
    const native = execFileSync(join(nativeTools, 'rotation_tables_print'), { encoding: 'utf8' });
    const web = execFileSync(process.execPath, [join(webTools, 'rotation_tables_print.js')],
                             { encoding: 'utf8' });
    assert.equal(native.trim().split('\n').length, 256);
    assert.equal(web, native);
  });

  it('draws with SIMD128, the same bytes as the plain loop', () => {
    const web = execFileSync(process.execPath, [join(webTools, 'render_paths_print.js')],
                             { encoding: 'utf8' });
    assert.equal(web, 'render path: simd128\n' +
                      'scalar: 3048 frames, 0 differ from plain\n' +
                      'simd128: 3048 frames, 0 differ from plain\n');
  });
});

describe('the page', { concurrency: Math.min(8, Math.max(2, availableParallelism())) }, () => {
  it('runs freely: sharp at 4:3, full screen, a hidden tab and Pause hold it, a key ends it', async (t) => {
    const viewport = { width: 1280, height: 720 };
    const { page, problems, close } = await openPage('', { viewport }, hideableDocument);
    await waitForState(page, 'running');
    const marks = await page.evaluate(() => performance.getEntriesByName('ziduriz-first-frame')
      .map((mark) => mark.startTime));
    assert.equal(marks.length, 1);
    t.diagnostic(`first frame ${marks[0].toFixed(0)} ms after the page's start`);

    await t.test('a hidden tab holds the run; shown again, it goes on', async () => {
      await page.evaluate(() => window.setHiddenForTest(true));
      // The run draws its picture before each wait, and the wait now waits to be shown.
      await page.waitForFunction(() => window.turnsForTest.waitsToBeShown > 0, null,
                                 { timeout: kRunLimitMs });
      const first = await canvasPicture(page);
      // Nothing is to happen, so there is nothing to wait for: half a second is 10 fade steps
      // or 30 passes, were it running.
      await page.waitForTimeout(500);
      assert.equal(await canvasPicture(page), first, 'the screen changed while hidden');
      await page.evaluate(() => window.setHiddenForTest(false));
      await waitForCanvasChange(page, first);
    });

    await t.test('the canvas is sharp, at 4:3, as large as the page allows', async () => {
      await expectScreenLayout(page, viewport);
    });

    await t.test('the button and Alt+Enter switch full screen', async () => {
      const fullscreen = () => page.evaluate(() => document.fullscreenElement?.id ?? null);
      await page.click('#fullscreen');
      await page.waitForFunction(() => document.fullscreenElement !== null);
      assert.equal(await fullscreen(), 'stage');
      await page.keyboard.press('Alt+Enter');
      await page.waitForFunction(() => document.fullscreenElement === null);
      await page.keyboard.press('Alt+Enter');
      await page.waitForFunction(() => document.fullscreenElement !== null);
      await page.keyboard.press('Alt+Enter');
      await page.waitForFunction(() => document.fullscreenElement === null);
      assert.equal((await dataset(page)).state, 'running');
    });

    await waitForPasses(page, { framesAsked: 0 }, 1);  // into the frame loop
    await t.test('Pause holds the screen; Pause again, or another key, lets it go on', async () => {
      for (const resume of ['Pause', 'x']) {
        await page.keyboard.press('Pause');
        await waitForState(page, 'paused');
        assert.equal(await page.title(), 'ziduriz (paused)');
        // The picture of that moment is drawn before the page is told of the pause.
        const first = await canvasPicture(page);
        await page.waitForTimeout(500);  // 30 passes, were it running
        assert.equal(await canvasPicture(page), first, 'the screen changed while paused');
        await page.keyboard.press(resume);
        await waitForState(page, 'running');
        const resumed = await turns(page);
        assert.equal(await page.title(), 'ziduriz');
        await waitForCanvasChange(page, first);
        // Had the key that ended the pause been handed on, the loop would have ended at the
        // next pass, and the fade-out asks for no animation frame.
        await waitForPasses(page, resumed, 10);
        assert.equal((await dataset(page)).state, 'running');
      }
    });

    await t.test('a key ends the run after the fade-out; the closing lines show', async () => {
      await page.keyboard.press('q');
      await waitForState(page, 'ended');
      assert.equal((await dataset(page)).exitStatus, '0');
      const text = await textScreen(page);
      assert.match(text, kClosingLine);
      assert.ok(text.includes(contactEmail), text);
      assert.equal(await page.locator('#screen').isVisible(), false);
    });
    assert.deepEqual(problems, []);
    await close();
  });

  it('on a phone: the canvas fills the width, and a touch ends the run', async () => {
    const viewport = { width: 360, height: 640 };
    const { page, problems, close } = await openPage('', { hasTouch: true, isMobile: true, viewport });
    await waitForState(page, 'running');
    await expectScreenLayout(page, viewport);
    await page.tap('#screen');
    await waitForState(page, 'ended');
    assert.match(await textScreen(page), kClosingLine);
    assert.deepEqual(problems, []);
    await close();
  });

  // Passes at every pace: as fast as it goes, N a second (the pacer), one a display refresh.
  const held = [
    { pass: 1, speed: 'max' },
    { pass: 2, speed: 'max' },
    { pass: 100, speed: null },
    { pass: 150, speed: '500' },
    { pass: 1000, speed: 'max', thenBreak: true },
  ];
  for (const { pass, speed, thenBreak } of held) {
    const query = `?stop=${pass}` + (speed ? `&speed=${speed}` : '');
    it(`shows at ${query} exactly the pixels of the native run at pass ${pass}` +
       (thenBreak ? '; Ctrl+C then ends it with ^C and status 255' : ''), async () => {
      const { page, problems, close } = await openPage(query);
      await waitForState(page, 'held');
      assert.equal((await dataset(page)).pass, String(pass));
      assert.equal(firstDifference(await canvasBytes(page), nativeScreen(join(source, 'data/ziduriz'), pass)),
                   null);
      if (thenBreak) {
        await page.keyboard.press('Control+c');
        await waitForState(page, 'ended');
        assert.equal((await dataset(page)).exitStatus, '255');
        assert.equal(await textScreen(page), '^C\n');
      }
      assert.deepEqual(problems, []);
      await close();
    });
  }

  it('runs on ?picture=NAME, the files beside the page, as the native program does', async () => {
    const { page, problems, close } = await openPage('?picture=turned&stop=50&speed=max');
    await waitForState(page, 'held');
    assert.equal(firstDifference(await canvasBytes(page), nativeScreen(join(folder, 'turned'), 50)), null);
    assert.deepEqual(problems, []);
    await close();
  });

  it('shows the closing lines on the page after ?frames=N', async () => {
    const { page, problems, close } = await openPage('?frames=30&speed=max');
    await waitForState(page, 'ended');
    assert.equal((await dataset(page)).exitStatus, '0');
    const text = await textScreen(page);
    assert.match(text, kClosingLine);
    assert.ok(text.includes(contactEmail), text);
    assert.deepEqual(problems, []);
    await close();
  });

  it('says in one line that a browser without WebAssembly SIMD cannot run it, and loads nothing', async () => {
    const { page, problems, close } = await openPage('', {}, browserWithoutSimd);
    await waitForState(page, 'ended');
    assert.equal(await textScreen(page),
                 'ziduriz: this browser cannot run WebAssembly SIMD, which the program needs ' +
                 '(every current browser can).\n');
    assert.equal(await page.evaluate(() => window.compilesForTest), 0);
    assert.deepEqual(problems, []);
    await close();
  });

  it('says what is wrong with a malformed address, with the usage status', async () => {
    const cases = [
      ['?frames=many', "ziduriz: '--frames' takes a whole number of frames, 1 or more, not 'many'"],
      ['?stop=0', "ziduriz: '--stop' takes a pass number, 1 or more, not '0'"],
      ['?stop=99999999999999999999', "ziduriz: '--stop' takes a pass number, 1 or more, not '99999999999999999999'"],
      ['?picture=../ziduriz', "ziduriz: ?picture= takes the plain name of a picture beside the page, not '../ziduriz'"],
    ];
    for (const [query, line] of cases) {
      const { page, close } = await openPage(query);
      await waitForState(page, 'ended');
      assert.equal((await dataset(page)).exitStatus, '64', query);
      assert.ok((await textScreen(page)).startsWith(line), `${query}: ${await textScreen(page)}`);
      await close();
    }
  });

  it("runs the user's own pictures, dropped or picked, and shows their errors", async (t) => {
    const { page, problems, close } = await openPage('?stop=20&speed=max');
    await waitForState(page, 'running');
    const palette = readFileSync(join(source, 'data/ziduriz.pal'));
    const picture = readFileSync(join(source, 'data/ziduriz.dat'));
    const drop = async (files) => {
      const transfer = await page.evaluateHandle((entries) => {
        const data = new DataTransfer();
        for (const [name, bytes] of entries) data.items.add(new File([new Uint8Array(bytes)], name));
        return data;
      }, files.map(([name, bytes]) => [name, [...bytes]]));
      await page.dispatchEvent('body', 'drop', { dataTransfer: transfer });
    };
    const pick = (files) => page.setInputFiles('#pick', files.map(([name, buffer]) => (
      { name, mimeType: 'application/octet-stream', buffer })));

    const errors = [
      { name: 'a short .dat, dropped', give: drop,
        files: [['short.dat', Buffer.alloc(10, 1)], ['short.pal', palette]], number: 100,
        reason: "ziduriz: 'short.dat' is too short: it holds 10 bytes, 64000 are needed" },
      { name: 'a short .pal, picked', give: pick,
        files: [['short.dat', picture], ['short.pal', Buffer.alloc(767)]], number: 100,
        reason: "ziduriz: 'short.pal' is too short: it holds 767 bytes, 768 are needed" },
      { name: 'a .dat alone, picked', give: pick, files: [['lonely.DAT', picture]], number: 2,
        reason: "ziduriz: cannot open 'lonely.pal': No such file or directory" },
    ];
    for (const { name, give, files, number, reason } of errors) {
      await t.test(`${name}: runtime error ${number} and its reason on the page`, async () => {
        await give(files);
        await waitForEndWith(page, reason);
        assert.equal((await dataset(page)).exitStatus, String(number));
        const lines = (await textScreen(page)).split('\n');
        assert.match(lines[0], new RegExp(`^Runtime error ${String(number).padStart(3, '0')} at [0-9A-F]{4}:[0-9A-F]{4}\\.$`));
        assert.equal(lines[1], reason);
      });
    }
    // A name that looks like an option is still the picture's name.
    for (const name of ['turned', '--frames=1']) {
      await t.test(`a dropped .dat and .pal pair (${name}) runs, showing exactly the native pixels`, async () => {
        const runs = await runsStarted(page);
        await drop([[`${name}.dat`, readFileSync(join(folder, 'turned.dat'))],
                    [`${name}.pal`, readFileSync(join(folder, 'turned.pal'))]]);
        await waitForStateOfNewRun(page, 'held', runs);
        assert.equal(firstDifference(await canvasBytes(page), nativeScreen(join(folder, 'turned'), 20)), null);
      });
    }
    assert.deepEqual(problems, []);
    await close();
  });
});
