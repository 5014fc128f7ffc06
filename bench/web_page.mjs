// Measures the web page: the size of each file of build/web/ as served plainly, with gzip
// (level 9) and with brotli (quality 11), and the time from the start of a page load to the
// first picture on the canvas in headless Chromium, over several fresh loads.
//
// Usage, from the top of the tree after tests/web/run (which builds the page and installs
// playwright-core): node bench/web_page.mjs [LOADS]   (default 10)
// Prints one line a file, then the first-frame times; ends with status 1 when a page does
// not show its first picture within 30 s.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

import { chromium } from '../tests/web/node_modules/playwright-core/index.mjs';

const site = 'build/web';
const loads = Number(process.argv[2] ?? 10);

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
} finally {
  await browser.close();
  server.kill();
}
