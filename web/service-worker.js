// Keeps the page's files for visits without the network: each is fetched from the network
// when it can be (so a page that was changed is the one shown) and kept; when the network
// fails, the kept copy answers. The build puts its files' digest in the cache's name
// (web/finish_site.mjs), so that a new build starts a new cache and the old one goes.
'use strict';

const cacheName = 'ziduriz-@SITE_DIGEST@';
const files = ['./', 'index.html', 'style.css', 'page.js', 'picture_reader.js', 'share.js', 'ziduriz.js',
               'ziduriz.wasm', 'page-template.html', 'manifest.webmanifest', 'icon-192.png', 'icon-512.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith('ziduriz-') && name !== cacheName)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(cacheName);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (error) {
      // The page's address may carry ?frames= and the like, and its picture after '#'.
      const kept = await cache.match(request, { ignoreSearch: true }) ??
                   (request.mode === 'navigate' ? await cache.match('index.html') : undefined);
      if (kept) return kept;
      throw error;
    }
  })());
});
