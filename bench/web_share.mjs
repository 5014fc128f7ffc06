// Measures what the web page hands on: the one file that "Save" downloads and the link that
// "Copy link" copies, for the bundled picture and for a photo, and how long the page takes
// to make a picture of a dropped 12-megapixel JPEG (from the file handed to the page to the
// start of the run of its picture: reading, the browser's decoding, fitting, quantising and
// ordering), in headless Chromium.
//
// Usage, from the top of the tree after tests/web/run (which builds the page and installs
// playwright-core):
//   node bench/web_share.mjs [RUNS]   (default 5 drops of the JPEG; the median is printed)
// The JPEG (4000 x 3000, ImageMagick's plasma at quality 90) is made in a scratch folder.
// ZIDURIZ_WEB_SITE names another page folder. Ends with status 1 when the page does not do
// what is measured within its time limit.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { chromium } from '../tests/web/node_modules/playwright-core/index.mjs';

const site = process.env.ZIDURIZ_WEB_SITE ?? 'build/web';
const runs = Number(process.argv[2] ?? 5);
const limit = { timeout: 120000 };
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const folder = mkdtempSync(join(tmpdir(), 'ziduriz-share-bench-'));
const jpeg = join(folder, 'photo.jpg');
execFileSync('convert', ['-seed', '4', '-size', '4000x3000', 'plasma:fractal', '-quality', '90', jpeg]);

const server = spawn(process.execPath, ['scripts/web-server.mjs', site, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const address = await new Promise((resolve) => server.stdout.once('data', (data) => resolve(String(data).trim())));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--disable-gpu'] });
try {
  const context = await browser.newContext({ acceptDownloads: true, permissions: ['clipboard-read', 'clipboard-write'] });
  const page = await context.newPage();
  await page.goto(`${address}?stop=2&speed=max`);
  await page.waitForFunction(() => document.documentElement.dataset.state === 'held', null, limit);

  const handOn = async (what) => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    const saved = join(folder, `${what}.html`);
    await download.saveAs(saved);
    await page.click('#copy-link');
    await page.waitForFunction(() => !document.getElementById('link').hidden, null, limit);
    const link = await page.locator('#link').inputValue();
    console.log(`${what}: the saved file ${statSync(saved).size} bytes, the link ${link.length} characters ` +
                `(its picture ${link.length - link.indexOf('picture=') - 8})`);
  };
  await handOn('bundled picture');

  const made_ms = [];
  for (let run = 0; run < runs; run++) {
    const before = await page.evaluate(() => performance.getEntriesByName('ziduriz-run-start').length);
    const start = await page.evaluate(() => performance.now());
    await page.setInputFiles('#pick', jpeg);
    await page.waitForFunction((count) => performance.getEntriesByName('ziduriz-run-start').length > count,
                               before, limit);
    made_ms.push(await page.evaluate((from) => performance.getEntriesByName('ziduriz-run-start').at(-1).startTime - from, start));
  }
  console.log(`a dropped ${statSync(jpeg).size}-byte 4000 x 3000 JPEG made into a picture: ` +
              `median ${median(made_ms).toFixed(0)} ms of ${runs} (${made_ms.map((ms) => ms.toFixed(0)).join(', ')})`);
  await page.waitForFunction(() => /picture=/.test(location.hash), null, limit);
  await handOn('the 12-megapixel photo');
} finally {
  await browser.close();
  server.kill();
  rmSync(folder, { recursive: true, force: true });
}
