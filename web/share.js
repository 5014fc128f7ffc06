// Passing a picture on: as text (a link's part after '#', and the picture inside a saved
// page) and as one file that holds the page, the program and the picture.
//
// A picture's text is its BASENAME.dat and BASENAME.pal bytes (64,768) compressed with raw
// deflate, in base64url. Read back, text longer than 64 KB, text that is no base64url, that
// does not inflate, or that inflates to anything but 64,768 bytes is refused (a ShareError
// whose message says which), and no more than 64,768 bytes are ever inflated.
//
// The one file is the build's template (page-template.html, or the saved file's own, which
// the saved file rebuilds) with its two marks filled in: {{ZIDURIZ_NAME}}, the picture's name
// escaped for HTML, and {{ZIDURIZ_PICTURE}}, the picture's text. `ziduriz-picture page` fills
// in the same template the same way.
'use strict';

const ZidurizShare = (() => {
  const kPictureBytes = 64768;  // BASENAME.dat's 64,000 and BASENAME.pal's 768
  const kMaxPictureText = 65536;

  class ShareError extends Error {}

  function toBase64Url(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function fromBase64Url(text) {
    const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  async function pictureText(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate-raw'));
    return toBase64Url(new Uint8Array(await new Response(stream).arrayBuffer()));
  }

  // The 64,768 bytes of a picture's text; what is wrong with it, said as `what` is wrong.
  async function pictureFromText(text, what) {
    if (text.length > kMaxPictureText) {
      throw new ShareError(`${what} is too long: ${text.length.toLocaleString('en')} characters, ` +
                           `more than ${kMaxPictureText.toLocaleString('en')}`);
    }
    if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) {
      throw new ShareError(`${what} is damaged: it holds letters that no picture has`);
    }
    const reader = new Blob([fromBase64Url(text)]).stream()
      .pipeThrough(new DecompressionStream('deflate-raw')).getReader();
    const bytes = new Uint8Array(kPictureBytes);
    let size = 0;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (size + value.length > kPictureBytes) {
          reader.cancel().catch(() => {});
          throw new ShareError(`${what} is damaged: it holds more than a picture`);
        }
        bytes.set(value, size);
        size += value.length;
      }
    } catch (error) {
      if (error instanceof ShareError) throw error;
      throw new ShareError(`${what} is damaged or cut short: it does not inflate`);
    }
    if (size !== kPictureBytes) throw new ShareError(`${what} is damaged or cut short: it holds ${size} bytes of a picture's ${kPictureBytes}`);
    return bytes;
  }

  const escapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  const escapeHtml = (text) => text.replace(/[&<>"']/g, (c) => escapes[c]);

  function fillTemplate(template, name, picture) {
    return template.replace(/\{\{ZIDURIZ_(NAME|PICTURE)\}\}/g,
                            (mark, which) => (which === 'NAME' ? escapeHtml(name) : picture));
  }

  // A name for the saved file that any file system takes.
  function fileName(name) {
    const plain = name.replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, '_').replace(/^\.+/, '').slice(0, 100);
    return `${plain || 'ziduriz'}.html`;
  }

  function download(name, text) {
    const url = URL.createObjectURL(new Blob([text], { type: 'text/html' }));
    const link = Object.assign(document.createElement('a'), { href: url, download: fileName(name) });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  return { kPictureBytes, ShareError, pictureText, pictureFromText, fillTemplate, fileName, download };
})();
