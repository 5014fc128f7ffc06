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
import { createHash } from 'node:crypto';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';
import { deflateRawSync, deflateSync, inflateRawSync } from 'node:zlib';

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
async function openPage(query = '', options = {}, initScript = null, prepare = null) {
  const context = await browser.newContext(options);
  if (initScript) await context.addInitScript(initScript);
  if (prepare) await prepare(context);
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

// The screen's pixels as the native program's screen_at_pass writes them, read from the
// canvas, which holds each screen pixel as a block of data-scale-x by data-scale-y pixels;
// handed over as one base64 string (an array of 256,000 numbers takes the test a second or
// two to receive).
async function canvasBytes(page) {
  return Buffer.from(await page.evaluate(() => {
    // Read through a copy: reading the page's own canvas again and again makes Chromium
    // warn, and a warning counts as a problem of the page.
    const canvas = document.getElementById('screen');
    const scaleX = canvas.width / 320;
    const scaleY = canvas.height / 200;
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext('2d');
    context.drawImage(canvas, 0, 0);
    const data = context.getImageData(0, 0, copy.width, copy.height).data;
    const screen = new Uint8Array(320 * 200 * 4);
    for (let y = 0; y < 200; y++) {
      for (let x = 0; x < 320; x++) {
        const from = 4 * ((y * scaleY) * copy.width + x * scaleX);
        screen.set(data.subarray(from, from + 4), 4 * (y * 320 + x));
      }
    }
    let binary = '';
    for (let i = 0; i < screen.length; i += 0x8000) {
      binary += String.fromCharCode(...screen.subarray(i, i + 0x8000));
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

// The canvas holds the 320 x 200 screen scaled by a whole multiple on each side, is shown
// at 4:3, fills the width or the height left beside the controls, and the page has no scroll
// bar.
async function expectScreenLayout(page, viewport) {
  const box = await page.locator('#screen').boundingBox();
  const layout = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    return { width: canvas.width % 320, height: canvas.height % 200,
             scrolls: document.documentElement.scrollHeight > innerHeight ||
                      document.documentElement.scrollWidth > innerWidth };
  });
  assert.deepEqual(layout, { width: 0, height: 0, scrolls: false });
  assert.ok(Math.abs(box.width / box.height - 4 / 3) < 0.01, JSON.stringify(box));
  assert.ok(box.x >= 0 && box.x + box.width <= viewport.width + 0.5, JSON.stringify(box));
  assert.ok(box.width >= viewport.width - 1 || box.y + box.height >= viewport.height * 0.7,
            JSON.stringify(box));
  return box;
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

  it('on a phone: the canvas fills the width, the help names touches, and a touch ends the run', async () => {
    const viewport = { width: 360, height: 640 };
    const { page, problems, close } = await openPage('', { hasTouch: true, isMobile: true, viewport });
    await waitForState(page, 'running');
    await expectScreenLayout(page, viewport);
    assert.equal(await page.locator('#help-touch').isVisible(), true);
    assert.equal(await page.locator('#help-keys').isVisible(), false);
    assert.doesNotMatch(await page.locator('#side').innerText(), /Pause|Alt\+Enter/);
    await page.tap('#screen');
    await waitForState(page, 'ended');
    assert.match(await textScreen(page), kClosingLine);
    assert.deepEqual(problems, []);
    await close();
  });

  it('fits without a scroll bar on a desktop and uses the height of a phone held sideways', async () => {
    const sizes = [
      { viewport: { width: 1280, height: 800 }, touch: false },
      { viewport: { width: 1024, height: 768 }, touch: false },
      { viewport: { width: 844, height: 390 }, touch: true },
    ];
    for (const { viewport, touch } of sizes) {
      const { page, problems, close } = await openPage('?stop=1&speed=max',
                                                       { viewport, hasTouch: touch, isMobile: touch });
      await waitForState(page, 'held');
      const box = await expectScreenLayout(page, viewport);
      if (touch) assert.ok(box.height >= viewport.height - 1, JSON.stringify(box));
      assert.deepEqual(problems, []);
      await close();
    }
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

  it('says in its own terms which part of the address is wrong, with the usage status', async () => {
    const cases = [
      ['?frames=many', "The address's ?frames=many is not a number of frames: give it a whole number, 1 or more, or leave it out."],
      ['?speed=fast', "The address's ?speed=fast is not frames a second: give it a whole number from 1 to 100000, or max, or leave it out."],
      ['?stop=0', "The address's ?stop=0 is not the frame to hold the run at: give it a whole number, 1 or more."],
      ['?stop=99999999999999999999', "The address's ?stop=99999999999999999999 is not the frame to hold the run at: give it a whole number, 1 or more."],
      ['?picture=../ziduriz', "The address's ?picture=../ziduriz is not the plain name of a picture beside the page (letters, digits, ., _ and -): give it one, or leave it out."],
    ];
    for (const [query, line] of cases) {
      const { page, problems, close } = await openPage(query);
      await waitForState(page, 'ended');
      assert.equal((await dataset(page)).exitStatus, '64', query);
      assert.equal(await textScreen(page), `${line}\n`);
      assert.deepEqual(problems, []);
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

// --- Pictures made in the page, and passed on -------------------------------------------

const nativePicture = join(nativeTools, '..', 'bin', 'ziduriz-picture');

// A palette PNG with exactly these indices and palette (ImageMagick would reorder a palette).
function palettePng(width, height, indices, palette) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 3, 0, 0, 0], 8);
  const rows = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y++) rows.set(indices.subarray(y * width, (y + 1) * width), y * (width + 1) + 1);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
                        chunk('PLTE', Buffer.from(palette.flatMap(([r, g, b]) => [r, g, b]))),
                        chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

// The 64,768 bytes of a picture's text, as the page reads a link's.
const pictureOfText = (text) => inflateRawSync(Buffer.from(text, 'base64url'));

const pictureOfAddress = (address) => pictureOfText(new URL(address).hash.match(/picture=([^&]*)/)[1]);

// BASENAME.dat and .pal of what native import makes of `image`, as one buffer.
function nativeImport(image) {
  const base = join(folder, `native-${image.replace(/\W/g, '_')}`);
  execFileSync(nativePicture, ['import', '--force', join(folder, image), base], { stdio: 'pipe' });
  return Buffer.concat([readFileSync(`${base}.dat`), readFileSync(`${base}.pal`)]);
}

// A picture's screen at `pass` of the native program, from its 64,768 bytes.
function nativeScreenOf(bytes, pass) {
  const base = join(folder, `shown-${createHash('sha256').update(bytes).digest('hex').slice(0, 12)}`);
  writeFileSync(`${base}.dat`, bytes.subarray(0, 64000));
  writeFileSync(`${base}.pal`, bytes.subarray(64000));
  return nativeScreen(base, pass);
}

// PSNR of a picture's texture (256 x 199, as the demonstration cuts it) against a 256 x 199
// image's red, green and blue.
function texturePsnr(bytes, rgb) {
  let squares = 0;
  for (let y = 0; y < 199; y++) {
    for (let x = 0; x < 256; x++) {
      const entry = bytes[y * 320 + 74 + x];
      for (let c = 0; c < 3; c++) {
        const level = bytes[64000 + 3 * entry + c] & 63;
        const shown = Math.floor((level * 255 + 31) / 63);
        squares += (shown - rgb[3 * (y * 256 + x) + c]) ** 2;
      }
    }
  }
  return 10 * Math.log10((255 * 255) / (squares / (256 * 199 * 3)));
}

const convert = (...args) => execFileSync('convert', args, { stdio: 'pipe' });

// The page's picture once a new run of it is `state`.
async function pageMakes(page, give, state = 'held') {
  const runs = await runsStarted(page);
  await give();
  await waitForStateOfNewRun(page, state, runs);
  await page.waitForFunction(() => /picture=/.test(location.hash), null, { timeout: kRunLimitMs });
  return pictureOfAddress(page.url());
}

const pickFile = (page, name, buffer) => page.setInputFiles('#pick', { name, mimeType: 'application/octet-stream', buffer });

// A server of the page of its own, which the test can stop.
async function startServer(root) {
  const process_ = spawn(process.execPath, [join(source, 'scripts/web-server.mjs'), root, '0'],
                         { stdio: ['ignore', 'pipe', 'inherit'] });
  const at = await new Promise((resolve, reject) => {
    process_.stdout.once('data', (data) => resolve(String(data).trim()));
    process_.once('exit', (status) => reject(new Error(`the server ended with status ${status}`)));
  });
  const stopped = new Promise((resolve) => process_.once('exit', resolve));
  return { address: at, stop: () => { process_.kill(); return stopped; } };
}

describe('pictures made in the page, and passed on', { concurrency: Math.min(6, Math.max(2, availableParallelism())) }, () => {
  before(() => {
    // 320 x 200 indices over a palette whose entries 10 and 20, and 30 and 40, are the same
    // colour, each pair both drawn: taken exactly, they stay apart.
    const indices = Buffer.alloc(64000);
    for (let i = 0; i < 64000; i++) indices[i] = (Math.floor(i / 320) * 3 + (i % 320)) % 64;
    const palette = Array.from({ length: 64 }, (_, i) => [i * 4, 255 - i * 4, (i * 37) % 256]);
    palette[20] = palette[10];
    palette[40] = palette[30];
    writeFileSync(join(folder, 'indexed.png'), palettePng(320, 200, indices, palette));
    convert('-seed', '7', '-size', '256x199', 'plasma:fractal', '-colors', '200', '-fill', 'black',
            '-draw', 'circle 128,100 128,140', '-transparent', 'black', '-interlace', 'GIF', join(folder, 'texture.gif'));
    convert('-seed', '3', '-size', '256x199', 'plasma:fractal', join(folder, 'photo.png'));
    convert('rose:', '-resize', '256x199!', '-quality', '90', join(folder, 'photo.jpg'));
    writeFileSync(join(folder, 'empty.png'), Buffer.alloc(0));
    writeFileSync(join(folder, 'text.png'), 'not an image at all\n');
    const none = palettePng(1, 1, Buffer.alloc(1), [[0, 0, 0]]);
    none.writeUInt32BE(0, 16);
    none.writeUInt32BE(0, 20);
    none.writeUInt32BE(crc32(none.subarray(12, 29)), 29);
    writeFileSync(join(folder, 'nothing.png'), none);
  });

  it('takes a 320 x 200 palette PNG and a 256 x 199 GIF exactly, byte for byte as native import', async (t) => {
    const { page, problems, close } = await openPage('?stop=20&speed=max');
    await waitForState(page, 'held');
    for (const image of ['indexed.png', 'texture.gif']) {
      await t.test(image, async () => {
        const bytes = await pageMakes(page, () => page.setInputFiles('#pick', join(folder, image)));
        assert.ok(bytes.equals(nativeImport(image)), `${image}: the page's picture differs from native import's`);
        assert.equal((await dataset(page)).picture, 'exact');
        assert.equal(firstDifference(await canvasBytes(page), nativeScreenOf(bytes, 20)), null);
      });
    }
    assert.deepEqual(problems, []);
    await close();
  });

  it('fits a photo-like PNG and a JPEG within 1 dB of native import', async (t) => {
    const { page, problems, close } = await openPage('?stop=20&speed=max');
    await waitForState(page, 'held');
    for (const image of ['photo.png', 'photo.jpg']) {
      await t.test(image, async () => {
        const bytes = await pageMakes(page, () => page.setInputFiles('#pick', join(folder, image)));
        const rgb = execFileSync('convert', [join(folder, image), '-depth', '8', 'rgb:-']);
        const ours = texturePsnr(bytes, rgb);
        const native = texturePsnr(nativeImport(image), rgb);
        t.diagnostic(`${image}: page ${ours.toFixed(2)} dB, native ${native.toFixed(2)} dB`);
        assert.ok(ours > native - 1, `${image}: page ${ours} dB, native ${native} dB`);
      });
    }
    assert.deepEqual(problems, []);
    await close();
  });

  it('says in one line what is wrong with a file that is no picture, and the picture before goes on', async () => {
    const { page, problems, close } = await openPage('?stop=20&speed=max');
    await waitForState(page, 'held');
    const cases = [
      ['empty.png', "'empty.png' is empty. The picture before it goes on."],
      ['nothing.png', "'nothing.png' is corrupt or cut short: it has no pixels. The picture before it goes on."],
      ['text.png', "'text.png' is not a PNG, JPEG or GIF image, nor a .dat or .pal file. The picture before it goes on."],
    ];
    for (const [name, line] of cases) {
      await page.setInputFiles('#pick', join(folder, name));
      await page.waitForFunction((wanted) => document.getElementById('status').textContent === wanted, line,
                                 { timeout: kRunLimitMs });
      const { state, picture } = await dataset(page);
      assert.deepEqual({ state, picture }, { state: 'held', picture: 'bundled' });
    }
    assert.deepEqual(problems, []);
    await close();
  });

  it('copies a link that carries the picture: opened anew, and reloaded, it shows the same', async () => {
    const { page, problems, close } = await openPage('?stop=30&speed=max', { permissions: ['clipboard-read', 'clipboard-write'] });
    await waitForState(page, 'held');
    const bytes = await pageMakes(page, () => page.setInputFiles('#pick', join(folder, 'photo.jpg')));
    await page.click('#copy-link');
    await page.waitForFunction(() => /The link is copied/.test(document.getElementById('status').textContent));
    const link = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(link.length < 64 * 1024 + 200, `${link.length} characters`);
    assert.ok(pictureOfAddress(link).equals(bytes));
    const other = await openPage(new URL(link).hash.replace(/^/, '?stop=30&speed=max'));
    await waitForState(other.page, 'held');
    assert.equal((await dataset(other.page)).picture, 'link');
    const expected = nativeScreenOf(bytes, 30);
    assert.equal(firstDifference(await canvasBytes(other.page), expected), null);
    const runs = await runsStarted(other.page);
    await other.page.reload();
    await waitForState(other.page, 'held');
    assert.ok(runs >= 1);
    assert.equal(firstDifference(await canvasBytes(other.page), expected), null);
    assert.deepEqual([...problems, ...other.problems], []);
    await other.close();
    await close();
  });

  it('runs the bundled picture after one line for a damaged, cut short or oversized link', async () => {
    // A PNG's bytes, which are no deflate stream.
    const good = readFileSync(join(folder, 'photo.png')).subarray(0, 3000).toString('base64url');
    const picture = Buffer.concat([readFileSync(join(source, 'data/ziduriz.dat')), readFileSync(join(source, 'data/ziduriz.pal'))]);
    const text = deflateRawSync(picture).toString('base64url');
    const cases = [
      [`#picture=${'%'.repeat(10)}`, "The link's picture is damaged: it holds letters that no picture has; the bundled picture runs instead."],
      [`#picture=${good}`, "The link's picture is damaged or cut short: it does not inflate; the bundled picture runs instead."],
      [`#picture=${text.slice(0, 2000)}`, "The link's picture is damaged or cut short: it does not inflate; the bundled picture runs instead."],
      [`#picture=${deflateRawSync(Buffer.concat([picture, Buffer.alloc(1)])).toString('base64url')}`,
       "The link's picture is damaged: it holds more than a picture; the bundled picture runs instead."],
      [`#picture=${'A'.repeat(70000)}`, "The link's picture is too long: 70,000 characters, more than 65,536; the bundled picture runs instead."],
    ];
    for (const [hash, line] of cases) {
      const { page, problems, close } = await openPage(`?stop=10&speed=max${hash}`);
      await waitForState(page, 'held');
      assert.equal(await page.locator('#status').textContent(), line, hash.slice(0, 40));
      assert.equal((await dataset(page)).picture, 'bundled');
      assert.equal(firstDifference(await canvasBytes(page), nativeScreen(join(source, 'data/ziduriz'), 10)), null);
      assert.deepEqual(problems, []);
      await close();
    }
  });

  it('saves one file that plays the picture from file:// with no network, and saves it again the same', async () => {
    const { page, problems, close } = await openPage('?stop=40&speed=max', { acceptDownloads: true });
    await waitForState(page, 'held');
    const bytes = await pageMakes(page, () => page.setInputFiles('#pick', join(folder, 'indexed.png')));
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    assert.equal(download.suggestedFilename(), 'indexed.html');
    const saved = join(folder, 'saved-indexed.html');
    await download.saveAs(saved);
    assert.ok(statSync(saved).size < 250000, `${statSync(saved).size} bytes`);

    const offline = await browser.newContext({ offline: true, acceptDownloads: true });
    const opened = await offline.newPage();
    const openedProblems = [];
    opened.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') openedProblems.push(m.text()); });
    opened.on('pageerror', (error) => openedProblems.push(`uncaught: ${error.message}`));
    await opened.goto(`${pathToFileURL(saved)}?stop=40&speed=max`);
    await waitForState(opened, 'held');
    assert.equal((await dataset(opened)).picture, 'file');
    assert.equal(firstDifference(await canvasBytes(opened), nativeScreenOf(bytes, 40)), null);
    const [again] = await Promise.all([opened.waitForEvent('download'), opened.click('#save')]);
    const resaved = join(folder, 'resaved-indexed.html');
    await again.saveAs(resaved);
    assert.ok(readFileSync(resaved).equals(readFileSync(saved)), 'saved again, the file differs');
    assert.deepEqual([...problems, ...openedProblems], []);
    await offline.close();
    await close();
  });

  it('ziduriz-picture page writes the file the page saves, which shows the native screen offline', async () => {
    const prefix = join(folder, 'installed');
    mkdirSync(join(prefix, 'bin'), { recursive: true });
    mkdirSync(join(prefix, 'share/ziduriz/web'), { recursive: true });
    cpSync(nativePicture, join(prefix, 'bin/ziduriz-picture'));
    cpSync(join(site, 'page-template.html'), join(prefix, 'share/ziduriz/web/page-template.html'));
    const written = join(folder, 'turned.html');
    execFileSync(join(prefix, 'bin/ziduriz-picture'), ['page', '--force', join(folder, 'turned'), written]);
    assert.ok(statSync(written).size < 200000, `${statSync(written).size} bytes`);

    const offline = await browser.newContext({ offline: true });
    const page = await offline.newPage();
    const problems = [];
    page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()); });
    page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
    for (const pass of [1, 300]) {
      await page.goto(`${pathToFileURL(written)}?stop=${pass}&speed=max`);
      await waitForState(page, 'held');
      assert.equal(firstDifference(await canvasBytes(page), nativeScreen(join(folder, 'turned'), pass)), null);
    }
    await page.click('#copy-link');
    await page.waitForFunction(() => /works only on this machine/.test(document.getElementById('status').textContent),
                               null, { timeout: kRunLimitMs });
    assert.ok((await page.locator('#link').inputValue()).startsWith(`${pathToFileURL(written)}#`));
    assert.deepEqual(problems, []);
    await offline.close();
  });

  it('works offline after a first visit, with its server stopped', async () => {
    const server_ = await startServer(join(folder, 'site'));
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${server_.address}?stop=5&speed=max`);
    await waitForState(page, 'held');
    await page.waitForFunction(() => document.documentElement.dataset.offline === 'ready', null, { timeout: kRunLimitMs });
    await server_.stop();
    const again = await context.newPage();
    const problems = [];
    again.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
    await again.goto(`${server_.address}?stop=5&speed=max`);
    await waitForState(again, 'held');
    assert.equal(firstDifference(await canvasBytes(again), nativeScreen(join(source, 'data/ziduriz'), 5)), null);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('loads its program silently from a server that sends it with the wrong type', async () => {
    let routed = null;
    const { page, problems, close } = await openPage('', {}, null, async (context) => {
      routed = context;
      await context.route('**/ziduriz.wasm', async (route) => {
        const response = await route.fetch();
        await route.fulfill({ response, headers: { ...response.headers(), 'content-type': 'application/octet-stream' } });
      });
    });
    await waitForState(page, 'running');
    assert.equal(await textScreen(page), '');
    assert.deepEqual(problems, []);
    // The service worker may still be fetching the program through the route while the
    // context closes; that fetch's end is of no interest here.
    await routed.unrouteAll({ behavior: 'ignoreErrors' });
    await close();
  });
});
