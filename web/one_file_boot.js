// The start of a saved page (NAME.html): one file that holds the page, the program and a
// picture, and opens from a file, offline, in any current browser.
//
// zidurizOneFileText(parts) is that file's whole text, from its parts: the picture's name
// (escaped for HTML) and text (web/share.js), the style sheet, the licence notice and where
// the source is, the program (ziduriz.wasm) and the scripts (the page's markup, a NUL, then
// ziduriz.js and the page's scripts), each compressed with gzip and in base64, and this
// script itself. web/finish_site.mjs makes the build's page-template.html with it, with
// marks in place of the name and the picture; in the file, this script makes the same
// template again out of its own parts, for "Save". (In its text, '<\/' and '<\!' keep
// the browser from taking the file's tags for this script's end.) Every part is read back as the file holds
// it (a script's or a style's text is never changed by the browser), so a file saved from a
// saved file is what the site would have saved.
//
// At its start it inflates the program and the scripts (DecompressionStream), puts the
// markup in place, hands the page its program, its picture and its template in
// window.zidurizOneFile, and runs the scripts. A file damaged beyond that shows one line.
'use strict';

function zidurizOneFileText(parts) {
  const attribute = (text) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
  return `<!doctype html>
<\!-- ${parts.licence} Its source: ${parts.source} -->
<html lang="en" data-state="loading">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${parts.name} - ziduriz</title>
<meta name="description" content="${parts.name}: a picture that turns, zooms and scrolls while its colours cycle, as on a VGA screen.">
<style>${parts.style}</style>
</head>
<body>
<noscript>This page needs JavaScript to show the demonstration.</noscript>
<script type="text/plain" id="ziduriz-licence" data-source="${attribute(parts.source)}">${parts.licence}<\/script>
<script type="application/octet-stream" id="ziduriz-program">${parts.program}<\/script>
<script type="application/octet-stream" id="ziduriz-scripts">${parts.scripts}<\/script>
<script type="application/octet-stream" id="ziduriz-picture" data-name="${parts.name}">${parts.picture}<\/script>
<script>${parts.boot}<\/script>
</body>
</html>
`;
}

if (typeof document !== 'undefined') {
  const boot = document.currentScript.textContent;
  const part = (id) => document.getElementById(id);
  const inflate = async (text) => {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  };
  (async () => {
    let scripts;
    try {
      if (typeof DecompressionStream !== 'function') {
        throw new Error('this browser cannot inflate it (it has no DecompressionStream; every current browser has)');
      }
      const [program, packed] = await Promise.all([inflate(part('ziduriz-program').textContent),
                                                   inflate(part('ziduriz-scripts').textContent)]);
      const text = new TextDecoder().decode(packed);
      const split = text.indexOf('\0');
      if (split < 0) throw new Error('its scripts are damaged');
      const licence = part('ziduriz-licence');
      const picture = part('ziduriz-picture');
      const mark = (what) => `{{ZIDURIZ_${what}}}`;
      window.zidurizOneFile = {
        wasmBinary: program,
        picture: { name: picture.dataset.name, text: picture.textContent },
        template: zidurizOneFileText({
          name: mark('NAME'), picture: mark('PICTURE'), style: document.querySelector('style').textContent,
          licence: licence.textContent, source: licence.dataset.source,
          program: part('ziduriz-program').textContent, scripts: part('ziduriz-scripts').textContent, boot,
        }),
      };
      document.body.insertAdjacentHTML('afterbegin', text.slice(0, split));
      scripts = text.slice(split + 1);
    } catch (error) {
      const line = document.createElement('p');
      line.id = 'damaged';
      line.textContent = `ziduriz: this file is damaged and cannot run: ${error.message}. Save the page again.`;
      document.body.prepend(line);
      document.documentElement.dataset.state = 'ended';
      document.documentElement.dataset.exitStatus = '-1';
      return;
    }
    // In the global scope, as the page's own <script> elements run.
    (0, eval)(scripts);
  })();
}
