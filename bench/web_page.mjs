// Measures the web page: the size of each file of build/web/ as served plainly, with gzip
// (level 9) and with brotli (quality 11); the time from the start of a page load to the
// first picture on the canvas in headless Chromium, over several fresh loads; what a pass
// of the page costs at ?speed=max; and RenderFrame through each path of the web build, in
// Chromium.
//
// Usage, from the top of the tree after tests/web/run (which builds the page and installs
// playwright-core):
//   node bench/web_page.mjs [LOADS [RUNS [NATIVE_PROGRAM]]]   (default 10 and 3)
// A pass's cost is the difference between runs of ?speed=max&frames=32000 and of
// &frames=2000 (from the first picture to the closing lines), divided by the 30,000 passes
// between them, so that the fades, which take the same real time in both, cancel; each
// length runs RUNS times, alternately, and the medians are taken. With NATIVE_PROGRAM (a
// native build's bin/ziduriz) the same two run lengths of
//   ZIDURIZ_RENDER_PATH=scalar NATIVE_PROGRAM --display none --speed max --frames N
// are timed between the page's runs, and the page's pass is given as a multiple of theirs.
// RenderFrame is build/web-cmake/bench/web_render_frame.js, left out when it is not built.
// ZIDURIZ_WEB_SITE and ZIDURIZ_RENDER_BENCH name another page folder and RenderFrame
// program, to compare builds (for example at other optimisation levels).
// Ends with status 1 when a page does not do what is measured within its time limit.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

import { chromium } from '../tests/web/node_modules/playwright-core/index.mjs';

const site = process.env.ZIDURIZ_WEB_SITE ?? 'build/web';
const renderBench = process.env.ZIDURIZ_RENDER_BENCH ?? 'build/web-cmake/bench/web_render_frame.js';
const loads = Number(process.argv[2] ?? 10);
const runs = Number(process.argv[3] ?? 3);
const nativeProgram = process.argv[4] ?? null;
const shortRun = 2000;
const longRun = 32000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const total = { raw: 0, gzip: 0, brotli: 0 };
console.log('file              raw    gzip  brotli');
for (const name of readdirSync(site).sort()) {
  const bytes = readFileSync(join(site, name));
  const sizes = {
    raw: bytes.length,
    gzip: gzipSync(bytes, { level: 9 }).length,
    brotli: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
  };
  for (const key of Object.keys(total)) total[key] += sizes[key];
  console.log(`${name.padEnd(14)} ${String(sizes.raw).padStart(7)} ${String(sizes.gzip).padStart(7)} ${String(sizes.brotli).padStart(7)}`);
}
console.log(`${'all'.padEnd(14)} ${String(total.raw).padStart(7)} ${String(total.gzip).padStart(7)} ${String(total.brotli).padStart(7)}`);

// The time of the page's first picture and of its end, in ms after the start of the load:
// the end is taken by an observer of the page's state, as it changes, not by polling.
function recordEnd() {
  new MutationObserver(() => {
    if (document.documentElement.dataset.state === 'ended' && window.endedForBench === undefined) {
      window.endedForBench = performance.now();
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-state'] });
}

// Seconds that `frames` passes of the native program take, from start to exit.
function nativeSeconds(frames) {
  const start = process.hrtime.bigint();
  execFileSync(nativeProgram, ['--display', 'none', '--speed', 'max', '--frames', String(frames)],
               { env: { ...process.env, ZIDURIZ_RENDER_PATH: 'scalar' }, stdio: 'ignore' });
  return Number(process.hrtime.bigint() - start) / 1e9;
}

const server = spawn(process.execPath, ['scripts/web-server.mjs', site, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const address = await new Promise((resolve) => server.stdout.once('data', (data) => resolve(String(data).trim())));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--disable-gpu'] });
try {
  const times = [];
  for (let i = 0; i < loads; i++) {
    const context = await browser.newContext();  // a fresh cache each time
    const page = await context.newPage();
    await page.goto(address);
    await page.waitForFunction(() => performance.getEntriesByName('ziduriz-first-frame').length > 0,
                               null, { timeout: 30000 });
    times.push(await page.evaluate(() => performance.getEntriesByName('ziduriz-first-frame')[0].startTime));
    await context.close();
  }
  times.sort((a, b) => a - b);
  console.log(`first frame after the start of the load, ${loads} fresh loads: ` +
              `median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, ` +
              `from ${times[0].toFixed(0)} to ${times[times.length - 1].toFixed(0)} ms`);

  const page_s = { [shortRun]: [], [longRun]: [] };
  const native_s = { [shortRun]: [], [longRun]: [] };
  for (let i = 0; i < runs; i++) {
    for (const frames of [shortRun, longRun]) {
      const context = await browser.newContext();
      await context.addInitScript(recordEnd);
      const page = await context.newPage();
      await page.goto(`${address}?speed=max&frames=${frames}`);
      await page.waitForFunction(() => window.endedForBench !== undefined, null, { timeout: 120000 });
      page_s[frames].push(await page.evaluate(
        () => (window.endedForBench - performance.getEntriesByName('ziduriz-first-frame')[0].startTime) / 1000));
      await context.close();
      if (nativeProgram) native_s[frames].push(nativeSeconds(frames));
    }
  }
  const passUs = (seconds) => (median(seconds[longRun]) - median(seconds[shortRun])) * 1e6 / (longRun - shortRun);
  const describe = (seconds) => `${passUs(seconds).toFixed(1)} µs a pass, ` +
    `${(1e6 / passUs(seconds)).toFixed(0)} passes a second (runs of ${shortRun} passes: ` +
    `${seconds[shortRun].map((s) => s.toFixed(3)).join(', ')} s; of ${longRun}: ` +
    `${seconds[longRun].map((s) => s.toFixed(3)).join(', ')} s)`;
  console.log(`page at ?speed=max: ${describe(page_s)}`);
  if (nativeProgram) {
    console.log(`native scalar, --display none --speed max: ${describe(native_s)}`);
    console.log(`the page's pass is ${(passUs(page_s) / passUs(native_s)).toFixed(2)} times the native scalar pass`);
  }

  if (existsSync(renderBench)) {
    const context = await browser.newContext();
    const page = await context.newPage();
    const lines = [];
    page.on('console', (message) => lines.push(message.text()));
    await page.evaluate(() => {
      window.Module = { arguments: ['5'], postRun: () => { window.renderBenchDone = true; } };
    });
    await page.addScriptTag({ content: readFileSync(renderBench, 'utf8') });
    await page.waitForFunction(() => window.renderBenchDone === true, null, { timeout: 300000 });
    for (const line of lines) console.log(`in Chromium: ${line}`);
    await context.close();
  }
} finally {
  await browser.close();
  server.kill();
}
