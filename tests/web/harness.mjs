// The browser tests' harness: a static server on loopback for the built page (on the port
// KS_WEB_PORT names, else any free one; FILE.gz sent for FILE to a browser that takes gzip),
// and Debian's chromium (or the one named by KS_CHROMIUM) driven headless by playwright-core.
import { createServer } from 'node:http';
import { readFile, access } from 'node:fs/promises';
import { mkdtempSync, rmSync, accessSync, constants } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const here = path.dirname(new URL(import.meta.url).pathname);
export const siteDir = process.env.KS_WEB_DIR || path.resolve(here, '../../build/web/src');

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.data': 'application/octet-stream', '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// Every request the server answered, as { path, status, encoding }.
export const served = [];
// Paths the server answers with other bodies than the built files (a newer build's).
export const overrides = new Map();

export function serve(port = Number(process.env.KS_WEB_PORT || 0)) {
  const server = createServer(async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(siteDir, name === '/' ? 'keyswarm.html' : name);
    if (!file.startsWith(siteDir + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    const headers = {
      'content-type': types[path.extname(file)] || 'application/octet-stream',
      'cache-control': 'no-cache',
    };
    let body;
    if (overrides.has(name)) {
      served.push({ path: name, status: 200, encoding: 'identity' });
      res.writeHead(200, headers);
      res.end(overrides.get(name));
      return;
    }
    try {
      body = await readFile(file);
    } catch {
      served.push({ path: name, status: 404 });
      res.writeHead(404).end();
      return;
    }
    if (/\bgzip\b/.test(req.headers['accept-encoding'] || '')) {
      try {
        await access(file + '.gz');
        body = await readFile(file + '.gz');
        headers['content-encoding'] = 'gzip';
        headers.vary = 'Accept-Encoding';
      } catch {}
    }
    served.push({ path: name, status: 200, encoding: headers['content-encoding'] || 'identity' });
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

// Stops a server at once, its open connections too (the network "cut").
export function stop(server) {
  return new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections();
  });
}

function findChromium() {
  if (process.env.KS_CHROMIUM) return process.env.KS_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const p = path.join(dir, name);
      try {
        accessSync(p, constants.X_OK);
        return p;
      } catch {}
    }
  }
  throw new Error('no chromium on PATH: install it (tools/install-deps.sh) or set KS_CHROMIUM');
}

// A fresh browser profile each time; closing the context deletes it.
export async function openBrowser(options = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), 'ks-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    viewport: { width: 360, height: 640 },
    ...options,
    // Playwright lets pages play sound without a gesture; the game must not need that.
    ignoreDefaultArgs: ['--autoplay-policy=no-user-gesture-required'],
    args: [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
      // Sound waits for the player's gesture, as on a phone.
      '--autoplay-policy=user-gesture-required',
    ],
  });
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}
