// The page's service worker: the page works without a network once it was
// loaded, and can be installed (manifest.webmanifest). The page's own files
// go to the network first, and what comes back is kept; with no network (or
// the server gone) the kept copy serves instead, so that a new version of
// the site is always the one loaded when it can be. The files that ?src= or
// the user open are the network's alone (a large one is not copied again at
// every load). Nothing is fetched from any other site: the page asks for
// none, and requests to other origins are left to the browser.
'use strict';

const CACHE = 'krfshow';
const PAGE_FILES = ['./', 'index.html', 'page.js', 'player.js', 'convert.js', 'style.css', 'favicon.svg',
                    'manifest.webmanifest', 'krf.js', 'krf.wasm', 'demo.krf'];

self.addEventListener('install', event => {
  event.waitUntil(caches.open(CACHE).then(cache => cache.addAll(PAGE_FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', event => event.waitUntil(self.clients.claim()));

// The page's own file that a request asks for ('./' and index.html with or
// without parameters), or null.
function page_file(url) {
  if (url.origin !== self.location.origin) return null;
  const scope = new URL('./', self.location.href).pathname;
  if (!url.pathname.startsWith(scope)) return null;
  const name = url.pathname.slice(scope.length) || './';
  return PAGE_FILES.includes(name) ? name : null;
}

self.addEventListener('fetch', event => {
  const request = event.request;
  if (request.method !== 'GET' || !page_file(new URL(request.url))) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (error) {
      // The page's address with its parameters is the page.
      const kept = await cache.match(request) || await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw error;
    }
  })());
});
