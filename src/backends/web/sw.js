// The service worker of the browser build: keeps the page's files so that the next visit
// starts without the network. Made by make_site.mjs, which writes the build's version and
// the file list below; a new build is a new worker, whose cache replaces the old one.
const kVersion = '@KS_VERSION@';
const kFiles = @KS_FILES@;
const kCache = 'keyswarm-' + kVersion;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(kCache);
    // Fresh from the server, never from the browser's HTTP cache (an older build's files).
    await cache.addAll(kFiles.map((f) => new Request(f, { cache: 'reload' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('keyswarm-') && name !== kCache) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

// The page's own files from the cache (the address's options do not matter), the rest
// from the network.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    const kept = await cache.match(request, { ignoreSearch: true });
    return kept || fetch(request);
  })());
});
