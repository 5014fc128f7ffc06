// The last step of the page's build: node web/finish_site.mjs SITE SOURCE_DIR LICENCE SOURCE_URL
//
// Writes into SITE, once the program and the page's files are there:
// - page-template.html: the one file that "Save" and `ziduriz-picture page` fill in with a
//   picture (web/one_file_boot.js says what it holds), the program and the scripts
//   compressed with gzip at its best, so that the same build always gives the same bytes;
// - service-worker.js: web/service-worker.js with the digest of the site's files in its
//   cache's name.
// Ends with status 1 and one line when a file cannot be read or written.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runInNewContext } from 'node:vm';
import { gzipSync } from 'node:zlib';

const [site, source, licence, sourceUrl] = process.argv.slice(2);
try {
  const read = (name) => readFileSync(join(site, name));
  const packed = (bytes) => gzipSync(bytes, { level: 9 }).toString('base64');
  const index = read('index.html').toString();
  const body = index.slice(index.indexOf('<body>') + 6, index.indexOf('<script src="ziduriz.js">')).trim();
  // The page's own scripts without their lines of comments, which are for readers of the
  // site's files; what the one file holds is to be small enough to mail.
  const withoutComments = (text) => text.split('\n').filter((line) => !/^\s*\/\//.test(line)).join('\n');
  const scripts = [read('ziduriz.js').toString(),
                   ...['picture_reader.js', 'share.js', 'page.js'].map((name) => withoutComments(read(name).toString()))];
  const boot = readFileSync(join(source, 'web/one_file_boot.js')).toString();
  const oneFileText = runInNewContext(`${boot}\n;zidurizOneFileText`, {});
  const template = oneFileText({
    name: '{{ZIDURIZ_NAME}}', picture: '{{ZIDURIZ_PICTURE}}', style: read('style.css').toString(), licence,
    source: sourceUrl, program: packed(read('ziduriz.wasm')),
    scripts: packed(Buffer.from(`${body}\n\0${scripts.join('\n')}`)), boot,
  });
  writeFileSync(join(site, 'page-template.html'), template);

  const digest = createHash('sha256');
  for (const name of ['index.html', 'style.css', 'page.js', 'picture_reader.js', 'share.js', 'ziduriz.js',
                      'ziduriz.wasm', 'page-template.html', 'manifest.webmanifest']) digest.update(read(name));
  const worker = readFileSync(join(source, 'web/service-worker.js')).toString()
    .replace('@SITE_DIGEST@', digest.digest('hex').slice(0, 16));
  writeFileSync(join(site, 'service-worker.js'), worker);
} catch (error) {
  console.error(`finish_site: ${error.message}`);
  process.exit(1);
}
