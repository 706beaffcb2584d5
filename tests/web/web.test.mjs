// The browser build in headless Chromium (WebGL2 through SwiftShader): what the page shows,
// judged by its pixels, and what it keeps in IndexedDB across a reload.
//   cd tests/web && npm ci && node --test     (after bash tools/web.sh --build)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { serve, stop, served, overrides, openBrowser, siteDir } from './harness.mjs';

let server;
let origin;
let base;
before(async () => {
  server = await serve();
  origin = `http://127.0.0.1:${server.address().port}`;
  base = `${origin}/keyswarm.html`;
});
after(() => stop(server));

// Waits with no deadline of its own: the test runner's timeout ends a test that hangs.
const forever = { timeout: 0 };

async function sceneReached(page, name) {
  await page.waitForFunction((n) => document.body.dataset.scene === n, name, forever);
}

// The canvas's pixels, as the screen shows them, as { width, height, data } (RGBA).
async function canvasPixels(page) {
  const canvas = page.locator('#canvas');
  const png = (await canvas.screenshot()).toString('base64');
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height);
    return { width: d.width, height: d.height, data: Array.from(d.data) };
  }, png);
}

// How many pixels of a rectangle (fractions of the canvas) differ clearly from a colour.
function differing(px, [x0, y0, x1, y1], colour) {
  let n = 0;
  for (let y = Math.floor(y0 * px.height); y < Math.floor(y1 * px.height); ++y) {
    for (let x = Math.floor(x0 * px.width); x < Math.floor(x1 * px.width); ++x) {
      const i = (y * px.width + x) * 4;
      const d = Math.abs(px.data[i] - colour[0]) + Math.abs(px.data[i + 1] - colour[1]) +
        Math.abs(px.data[i + 2] - colour[2]);
      if (d > 60) ++n;
    }
  }
  return n;
}

function pixelAt(px, fx, fy) {
  const i = (Math.floor(fy * px.height) * px.width + Math.floor(fx * px.width)) * 4;
  return [px.data[i], px.data[i + 1], px.data[i + 2]];
}

// Waits until the game has drawn the given number of frames more.
async function frames(page, n) {
  await page.evaluate((count) => new Promise((resolve) => {
    let left = count;
    const tick = () => (--left <= 0 ? resolve() : requestAnimationFrame(tick));
    requestAnimationFrame(tick);
  }), n);
}

// The title's rectangles, as fractions of the canvas: the game's name, the date line.
const kNameArea = [0.15, 0.12, 0.85, 0.21];
const kDateArea = [0.25, 0.3, 0.75, 0.35];
const kBackgroundAt = [0.05, 0.03];
const kStartButton = [0.5, 0.58];

test('the title draws the game\'s name and the date line over its background', async () => {
  const { context, close } = await openBrowser();
  try {
    const page = await context.newPage();
    await page.goto(base);
    await sceneReached(page, 'title');
    await frames(page, 30);
    const px = await canvasPixels(page);
    const bg = pixelAt(px, ...kBackgroundAt);
    assert.ok(differing(px, kNameArea, bg) > 500, 'the name is drawn');
    assert.ok(differing(px, kDateArea, bg) > 200, 'the date line is drawn');
  } finally {
    await close();
  }
});

test('headless Chromium rasterises in software (SwiftShader): the frame is drawn without multisampling', async () => {
  const { context, close } = await openBrowser();
  try {
    const page = await context.newPage();
    await page.goto(base);
    await sceneReached(page, 'title');
    const renderer = await page.evaluate(() => {
      const gl = document.createElement('canvas').getContext('webgl2');
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      return gl.getParameter(info.UNMASKED_RENDERER_WEBGL);
    });
    assert.match(renderer, /SwiftShader/);
    assert.equal(await page.evaluate(() => Module.ksSamples), 0);
  } finally {
    await close();
  }
});

test('a tap on the start button reaches scene 1, where the keyboard assembles', async () => {
  const { context, close } = await openBrowser({ hasTouch: true });
  try {
    const page = await context.newPage();
    await page.goto(base);
    await sceneReached(page, 'title');
    await frames(page, 30);
    const title = await canvasPixels(page);
    const box = await page.locator('#canvas').boundingBox();
    await page.touchscreen.tap(box.x + kStartButton[0] * box.width,
      box.y + kStartButton[1] * box.height);
    await sceneReached(page, '1');
    await frames(page, 120);
    const board = await canvasPixels(page);
    let changed = 0;
    for (let i = 0; i < board.data.length; i += 4) {
      if (Math.abs(board.data[i] - title.data[i]) + Math.abs(board.data[i + 1] - title.data[i + 1]) +
        Math.abs(board.data[i + 2] - title.data[i + 2]) > 60) ++changed;
    }
    assert.ok(changed > board.data.length / 4 / 10, 'a tenth of the screen or more is new');
  } finally {
    await close();
  }
});

// Runs `keyswarm prefs dump` in the page (through Module.ksCommand, which only a script of the
// page's own can set) and gives the entries as { key: 'type value' }.
async function prefsDump(page) {
  const lines = [];
  const listener = (m) => lines.push(m.text());
  page.on('console', listener);
  await page.addInitScript(() => {
    window.Module = { ksCommand: ['prefs', 'dump'] };
  });
  await page.goto(base);
  await page.waitForFunction(() => Module.ksMainReturned === true, null, forever);
  await frames(page, 5);
  page.off('console', listener);
  return Object.fromEntries(lines.map((l) => l.split('\t')).filter((f) => f.length === 3)
    .map(([k, type, v]) => [k, `${type} ${v}`]));
}

// The files of the data folder as the page sees them, { path: bytes as base64 }.
async function dataFiles(page) {
  return page.evaluate(() => {
    const files = {};
    const walk = (dir) => {
      for (const name of FS.readdir(dir)) {
        if (name === '.' || name === '..') continue;
        const p = dir + '/' + name;
        if (FS.isDir(FS.stat(p).mode)) walk(p);
        else files[p] = btoa(String.fromCharCode(...FS.readFile(p)));
      }
    };
    walk('/data');
    return files;
  });
}

async function savedToBrowser(page) {
  await page.waitForFunction(() => !Module.ksSyncing && Module.ksSavedCount > 0, null, forever);
}

test('the self-player collects a key and paints its face; after a reload both are kept', async () => {
  const { context, close } = await openBrowser();
  try {
    const page = await context.newPage();
    await page.goto(base + '?autoplay&seed=5');
    await sceneReached(page, '2');
    // A committed stroke writes the key's face file (named by the key's number), kept in
    // IndexedDB before the game goes on.
    await page.waitForFunction(() => FS.readdir('/data').some((n) => /^[0-9]/.test(n)) &&
      !Module.ksSyncing, null, forever);
    await savedToBrowser(page);
    const before = await dataFiles(page);
    const faces = Object.keys(before).filter((p) => /^\/data\/[0-9]/.test(p));
    assert.ok(faces.length >= 1, 'a painted face was written');
    const prefs = await prefsDump(page);
    assert.equal(prefs['0'], 'int 1', 'key 0 of the first set is collected');
    assert.equal(prefs.already_collected_key_num, 'int 1');
    const afterReload = await dataFiles(page);
    for (const f of faces) assert.equal(afterReload[f], before[f], `${f} came back unchanged`);
  } finally {
    await close();
  }
});

test('a browser that refuses storage says so on screen, and the game plays in memory', async () => {
  const { context, close } = await openBrowser();
  try {
    const page = await context.newPage();
    await page.addInitScript(() => {
      Object.defineProperty(window, 'indexedDB', { value: undefined });
    });
    await page.goto(base);
    await sceneReached(page, 'title');
    const notice = page.locator('#notice');
    assert.ok(await notice.isVisible(), 'the notice is shown');
    assert.match(await notice.textContent(), /progress is lost when the page closes/);
    await frames(page, 30);
    const px = await canvasPixels(page);
    assert.ok(differing(px, kNameArea, pixelAt(px, ...kBackgroundAt)) > 500, 'the title is drawn');
  } finally {
    await close();
  }
});

test('the page: its title and icon, no zoom, scroll or selection, compressed files, no warnings', async () => {
  const { context, close } = await openBrowser();
  try {
    const page = await context.newPage();
    const warnings = [];
    // The browser's own warnings (SDL's audio node, SwiftShader's notes) are not the game's.
    const browsers = /ScriptProcessorNode is deprecated|^\[\.WebGL-/;
    page.on('console', (m) => {
      if ((m.type() === 'warning' || m.type() === 'error') && !browsers.test(m.text())) warnings.push(m.text());
    });
    served.length = 0;
    await page.goto(base);
    await sceneReached(page, 'title');
    await frames(page, 30);
    assert.equal(await page.title(), 'Keyswarm');
    const look = await page.evaluate(() => {
      const css = (el, p) => getComputedStyle(el).getPropertyValue(p);
      const canvas = document.getElementById('canvas');
      return {
        viewport: document.querySelector('meta[name=viewport]').content,
        icon: document.querySelector('link[rel=icon]').href,
        overflow: css(document.body, 'overflow'),
        touch: css(canvas, 'touch-action'),
        select: css(document.body, 'user-select'),
        loadingShown: document.getElementById('loading').classList.contains('shown'),
        scrolls: document.scrollingElement.scrollHeight > innerHeight,
      };
    });
    assert.match(look.viewport, /user-scalable=no/);
    assert.match(look.viewport, /maximum-scale=1/);
    assert.equal(look.overflow, 'hidden');
    assert.equal(look.touch, 'none');
    assert.equal(look.select, 'none');
    assert.equal(look.loadingShown, false, 'the loading bar is gone once the game runs');
    assert.equal(look.scrolls, false);
    const icon = await page.evaluate(async (u) => (await fetch(u)).status, look.icon);
    assert.equal(icon, 200);
    assert.deepEqual(served.filter((r) => r.status !== 200), [], 'no request fails (favicon)');
    const encoding = (f) => served.find((r) => r.path === '/' + f)?.encoding;
    assert.equal(encoding('keyswarm.wasm'), 'gzip');
    assert.equal(encoding('keyswarm.js'), 'gzip');
    assert.deepEqual(warnings, [], 'no console warnings of the game');
  } finally {
    await close();
  }
});

test('the loading bar counts the downloads in percent and goes when the game starts', async () => {
  const { context, close } = await openBrowser();
  try {
    const page = await context.newPage();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    // The packed assets are held back: the bar shows what the .wasm brought so far.
    await page.route('**/keyswarm.data', async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(base, { waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => typeof Module !== 'undefined' && Module.ksPercent > 0, null, forever);
    const shown = await page.evaluate(() => ({
      percent: Module.ksPercent,
      text: document.querySelector('#loading .percent').textContent,
      visible: document.getElementById('loading').classList.contains('shown'),
    }));
    assert.ok(shown.percent > 0 && shown.percent < 100, `${shown.percent}% before the assets came`);
    assert.equal(shown.text, `${shown.percent}%`);
    assert.equal(shown.visible, true);
    if (process.env.KS_SCREENSHOTS) await page.screenshot({ path: `${process.env.KS_SCREENSHOTS}/web-loading.png` });
    release();
    await sceneReached(page, 'title');
    assert.equal(await page.evaluate(() => Module.ksPercent), 100);
    assert.equal(await page.locator('#loading').isVisible(), false);
  } finally {
    await close();
  }
});

test('a failed download or no WebGL2 is said on the page', async () => {
  const cases = [
    { name: 'no WebGL2', reason: /no WebGL2/, init: () => {
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return kind === 'webgl2' ? null : get.call(this, kind, ...rest);
      };
    }, nothingFetched: true },
    { name: '.wasm missing', route: '**/keyswarm.wasm', reason: /keyswarm\.wasm: 404/ },
    { name: '.data missing', route: '**/keyswarm.data', reason: /keyswarm\.data/ },
    { name: '.data cut', route: '**/keyswarm.data', abort: true, reason: /keyswarm\.data/ },
  ];
  for (const c of cases) {
    const { context, close } = await openBrowser();
    try {
      const page = await context.newPage();
      if (c.init) await page.addInitScript(c.init);
      if (c.route) {
        await page.route(c.route, (r) => (c.abort ? r.abort() : r.fulfill({ status: 404, body: '' })));
      }
      served.length = 0;
      await page.goto(base);
      await page.locator('#failed').waitFor({ state: 'visible', timeout: 0 });
      const reason = await page.locator('#failed .reason').textContent();
      assert.match(reason, c.reason, c.name);
      if (c.nothingFetched) {
        assert.deepEqual(served.filter((r) => /\.(wasm|data)$/.test(r.path)), [], c.name);
      }
    } finally {
      await close();
    }
  }
});

test('the address takes only the player\'s options; a command in it changes nothing', async () => {
  const cases = [
    ['?autoplay&seed=3&autoplay-errors=0.25', ['--autoplay', '--seed', '3', '--autoplay-errors', '0.25'], []],
    ['?args=prefs+set+already_collected_key_num+77', [], ['args']],
    ['?seed=3;rm&data-dir=/tmp', [], ['seed', 'data-dir']],
    ['?scene=2&autoplay=yes&frames=1', [], ['scene', 'autoplay', 'frames']],
  ];
  const { context, close } = await openBrowser();
  try {
    const page = await context.newPage();
    for (const [query, args, refused] of cases) {
      await page.goto(base + query, { waitUntil: 'domcontentloaded' });
      await page.waitForFunction(() => typeof Module !== 'undefined' && Module.ksRefusedOptions, null, forever);
      const got = await page.evaluate(() => ({ args: Module.arguments, refused: Module.ksRefusedOptions }));
      assert.deepEqual(got.args, ['--data-dir', '/data', ...args], query);
      assert.deepEqual(got.refused, refused, query);
      if (refused.length) assert.ok(await page.locator('#notice').isVisible(), query);
    }
    await page.goto(base + '?args=prefs+set+already_collected_key_num+77');
    await sceneReached(page, 'title');
    await frames(page, 10);
    const prefs = await prefsDump(page);
    assert.notEqual(prefs.already_collected_key_num, 'int 77');
  } finally {
    await close();
  }
});

test('the app installs: manifest, icons and service worker; a second load works offline', async () => {
  const { context, close } = await openBrowser();
  let stopped = false;
  try {
    const page = await context.newPage();
    await page.goto(base);
    await sceneReached(page, 'title');
    const manifest = await page.evaluate(async () =>
      (await fetch(document.querySelector('link[rel=manifest]').href)).json());
    assert.equal(manifest.name, 'Keyswarm');
    assert.equal(manifest.orientation, 'portrait');
    assert.ok(['fullscreen', 'standalone'].includes(manifest.display));
    assert.equal(manifest.theme_color, '#212638');
    assert.deepEqual(manifest.icons.map((i) => i.sizes), ['32x32', '192x192', '512x512']);
    const cached = await page.evaluate(async () => {
      const reg = await navigator.serviceWorker.ready;
      while (!navigator.serviceWorker.controller) await new Promise((r) => setTimeout(r, 50));
      const names = await caches.keys();
      const cache = await caches.open(names[0]);
      return { scope: reg.scope, names, files: (await cache.keys()).map((r) => new URL(r.url).pathname) };
    });
    assert.equal(cached.names.length, 1);
    assert.match(cached.names[0], /^keyswarm-[0-9a-f]{16}$/);
    for (const f of ['/', '/keyswarm.html', '/keyswarm.js', '/keyswarm.wasm', '/keyswarm.data', '/icon-192.png']) {
      assert.ok(cached.files.includes(f), `${f} is kept`);
    }
    const cdp = await context.newCDPSession(page);
    const { errors } = await cdp.send('Page.getAppManifest');
    assert.deepEqual(errors, [], 'the manifest parses');
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, [], 'Chromium finds the page installable');

    // A new build's worker (another version) replaces the cache.
    const newer = 'f'.repeat(16);
    overrides.set('/sw.js', readFileSync(path.join(siteDir, 'sw.js'), 'utf8')
      .replace(/const kVersion = '[0-9a-f]+'/, `const kVersion = '${newer}'`));
    try {
      const names = await page.evaluate(async (version) => {
        await (await navigator.serviceWorker.ready).update();
        // The old cache goes when the new worker takes over.
        for (;;) {
          const keys = await caches.keys();
          if (keys.includes(`keyswarm-${version}`) && keys.length === 1) return keys;
          await new Promise((r) => setTimeout(r, 50));
        }
      }, newer);
      assert.deepEqual(names, [`keyswarm-${newer}`], 'only the new build\'s cache is left');
    } finally {
      overrides.clear();
    }

    // The network cut: the server stops (and starts again on its port for the next tests).
    await stop(server);
    stopped = true;
    await page.reload();
    await sceneReached(page, 'title');
    await frames(page, 30);
    const px = await canvasPixels(page);
    assert.ok(differing(px, kNameArea, pixelAt(px, ...kBackgroundAt)) > 500, 'the title is drawn offline');
  } finally {
    await close();
    if (stopped) server = await serve(Number(new URL(origin).port));
  }
});

test('a second tab waits, says so and writes nothing; the first tab\'s progress is whole', async () => {
  const { context, close } = await openBrowser();
  try {
    const first = await context.newPage();
    await first.goto(base + '?autoplay&seed=5');
    await sceneReached(first, 'title');
    const second = await context.newPage();
    await second.goto(base);
    await second.locator('#busy').waitFor({ state: 'visible', timeout: 0 });
    if (process.env.KS_SCREENSHOTS) await second.screenshot({ path: `${process.env.KS_SCREENSHOTS}/web-second-tab.png` });
    assert.match(await second.locator('#busy').textContent(), /游戏已在另一个标签页中打开/);
    // The first tab plays on to the painting scene and keeps what it wrote (in front: a tab
    // behind gets a frame or two a second).
    await first.bringToFront();
    await sceneReached(first, '2');
    await savedToBrowser(first);
    const state = await second.evaluate(() => ({
      waiting: Module.ksWaitingForTab, mounted: Module.ksDataMounted, saved: Module.ksSavedCount,
      scene: document.body.dataset.scene,
    }));
    assert.deepEqual(state, { waiting: true, mounted: undefined, saved: undefined, scene: undefined });
    // When the first tab closes, the second one starts by itself, with the first one's progress.
    await first.close();
    await sceneReached(second, 'title');
    const prefs = await prefsDump(second);
    assert.equal(prefs['0'], 'int 1');
    assert.equal(prefs.already_collected_key_num, 'int 1');
  } finally {
    await close();
  }
});

test('a copy out deletes only the files this tab deleted', async () => {
  const { context, close } = await openBrowser();
  try {
    const page = await context.newPage();
    await page.goto(base);
    await sceneReached(page, 'title');
    const kept = await page.evaluate(async () => {
      // A file that reached IndexedDB without this tab (another tab, before the lock).
      const db = await new Promise((resolve, reject) => {
        const r = indexedDB.open('/data');
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
      const put = (key, value) => new Promise((resolve, reject) => {
        const t = db.transaction(['FILE_DATA'], 'readwrite');
        t.objectStore('FILE_DATA').put(value, key);
        t.oncomplete = resolve;
        t.onerror = () => reject(t.error);
      });
      await put('/data/from_elsewhere.png', { timestamp: new Date(), mode: 33206, contents: new Uint8Array([1, 2, 3]) });
      const sync = () => new Promise((resolve, reject) => FS.syncfs(false, (e) => (e ? reject(e) : resolve())));
      FS.writeFile('/data/mine.png', new Uint8Array([4, 5]));
      await sync();
      const keys = async () => new Promise((resolve) => {
        const r = db.transaction(['FILE_DATA']).objectStore('FILE_DATA').getAllKeys();
        r.onsuccess = () => resolve(r.result.filter((k) => k.endsWith('.png')).sort());
      });
      const afterWrite = await keys();
      FS.unlink('/data/mine.png');
      await sync();
      return { afterWrite, afterDelete: await keys() };
    });
    assert.deepEqual(kept.afterWrite, ['/data/from_elsewhere.png', '/data/mine.png']);
    assert.deepEqual(kept.afterDelete, ['/data/from_elsewhere.png']);
  } finally {
    await close();
  }
});

test('on a phone at pixel ratio 3: a touch starts the sound, the drawing buffer is at ratio 2', async () => {
  const { context, close } = await openBrowser({
    viewport: { width: 360, height: 640 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
  });
  try {
    const page = await context.newPage();
    // Headless Chromium lets any page start sound; a phone's browser lets it start only in or
    // after an event that is the player's gesture (touchend, pointerup, a click or a key; not
    // touchstart). That rule, here (Playwright's own calls count as gestures, so the page's
    // navigator.userActivation cannot tell).
    await page.addInitScript(() => {
      let gesture = false;
      for (const type of ['touchend', 'pointerup', 'mousedown', 'click', 'keydown']) {
        window.addEventListener(type, (e) => { if (e.isTrusted) gesture = true; }, true);
      }
      const resume = AudioContext.prototype.resume;
      AudioContext.prototype.resume = function () {
        return gesture ? resume.call(this) : Promise.resolve();
      };
      window.AudioContext = class extends AudioContext {
        constructor(...args) {
          super(...args);
          if (!gesture) this.suspend();
        }
      };
    });
    await page.goto(base);
    await sceneReached(page, 'title');
    await frames(page, 10);
    const size = await page.evaluate(() => {
      const c = document.getElementById('canvas');
      return { width: c.width, css: c.getBoundingClientRect().width };
    });
    assert.equal(size.width, Math.floor(size.css * 2));
    const audio = () => page.evaluate(() => Module.SDL2?.audioContext?.state ?? 'none');
    assert.equal(await audio(), 'suspended', 'no sound before the player touches');
    const box = await page.locator('#canvas').boundingBox();
    await page.touchscreen.tap(box.x + kStartButton[0] * box.width, box.y + kStartButton[1] * box.height);
    await page.waitForFunction(() => Module.SDL2.audioContext.state === 'running', null, forever);
    assert.equal(await page.locator('#turn').isVisible(), false, 'no hint upright');
    await page.setViewportSize({ width: 640, height: 360 });
    assert.equal(await page.locator('#turn').isVisible(), true, 'sideways: turn the phone');
  } finally {
    await close();
  }
});

test('back goes back inside the game; Escape on the title leaves the game running', async () => {
  const { context, close } = await openBrowser({ hasTouch: true });
  try {
    const page = await context.newPage();
    await page.goto(base);
    await sceneReached(page, 'title');
    const tapStart = async () => {
      const box = await page.locator('#canvas').boundingBox();
      await page.touchscreen.tap(box.x + kStartButton[0] * box.width, box.y + kStartButton[1] * box.height);
    };
    const scenes = () => page.evaluate(() => history.state && history.state.ksScenes);
    await frames(page, 30);
    await tapStart();
    await sceneReached(page, '1');
    assert.deepEqual(await scenes(), ['title', '1']);
    await page.evaluate(() => history.back());
    await sceneReached(page, 'title');
    assert.deepEqual(await scenes(), ['title']);
    assert.equal(page.url(), base, 'still on the game\'s page');
    // Escape on the title: the game goes on (the start button still works).
    await page.keyboard.press('Escape');
    await frames(page, 30);
    assert.equal(await page.evaluate(() => document.body.dataset.scene), 'title');
    await tapStart();
    await sceneReached(page, '1');
    // Escape in the keyboard scene is the game's own way back: the history follows.
    await frames(page, 30);
    await page.keyboard.press('Escape');
    await sceneReached(page, 'title');
    await page.waitForFunction(() => history.state && history.state.ksScenes.length === 1, null, forever);
  } finally {
    await close();
  }
});

// ---- the progress file: a download and the file picker ----

// The title's progress menu, in fractions of the canvas.
const kMenuButton = [0.5, 0.945];
const kExportButton = [0.287, 0.51];
const kImportButton = [0.713, 0.51];

async function tapAt(page, [fx, fy]) {
  const box = await page.locator('#canvas').boundingBox();
  await page.touchscreen.tap(box.x + fx * box.width, box.y + fy * box.height);
}

// The game's log lines as they come, to wait for one.
function logLines(page) {
  const lines = [];
  page.on('console', (m) => lines.push(m.text()));
  return {
    lines,
    async waitFor(pattern) {
      while (!lines.some((l) => pattern.test(l))) await frames(page, 5);
      return lines.find((l) => pattern.test(l));
    },
  };
}

// The entries of a tar file, { name: Buffer }.
function untar(bytes) {
  const entries = {};
  for (let at = 0; at + 512 <= bytes.length;) {
    const header = bytes.subarray(at, at + 512);
    if (header.every((b) => b === 0)) break;
    const name = header.subarray(0, 100).toString('latin1').replace(/\0.*$/s, '');
    const size = parseInt(header.subarray(124, 136).toString('latin1'), 8);
    entries[name] = bytes.subarray(at + 512, at + 512 + size);
    at += 512 + Math.ceil(size / 512) * 512;
  }
  return entries;
}

// What IndexedDB holds for the data folder: its keys, and the files' bytes as base64.
async function mirrored(page) {
  return page.evaluate(async () => {
    const db = await new Promise((resolve, reject) => {
      const r = indexedDB.open('/data');
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    const store = db.transaction(['FILE_DATA']).objectStore('FILE_DATA');
    const all = (req) => new Promise((resolve) => { req.onsuccess = () => resolve(req.result); });
    const keys = await all(store.getAllKeys());
    const values = await all(store.getAll());
    db.close();
    const files = {};
    keys.forEach((k, i) => {
      const c = values[i].contents;
      if (!c) return;
      const bytes = c instanceof Uint8Array ? c : new Uint8Array(c.buffer || c);
      let text = '';
      for (const b of bytes) text += String.fromCharCode(b);
      files[k] = btoa(text);
    });
    return { keys: keys.map(String).sort(), files };
  });
}

// Every path under /data, folders too, as IndexedDB keys them.
async function dataPaths(page) {
  return page.evaluate(() => {
    const paths = [];
    const walk = (dir) => {
      for (const name of FS.readdir(dir)) {
        if (name === '.' || name === '..') continue;
        const p = dir + '/' + name;
        paths.push(p);
        if (FS.isDir(FS.stat(p).mode)) walk(p);
      }
    };
    walk('/data');
    return paths.sort();
  });
}

async function openProgressMenu(page) {
  await sceneReached(page, 'title');
  await frames(page, 30);
  await tapAt(page, kMenuButton);
  await frames(page, 10);
}

let exported = null;  // the download of the first test: { name, bytes, faces, prefs }

test('the progress menu exports a download: the store and the painted faces, in a progress file', async () => {
  const { context, close } = await openBrowser({ hasTouch: true });
  try {
    let page = await context.newPage();
    await page.goto(base + '?autoplay&seed=5');
    await sceneReached(page, '2');
    await page.waitForFunction(() => FS.readdir('/data').some((n) => /^[0-9]/.test(n)) &&
      !Module.ksSyncing, null, forever);
    await savedToBrowser(page);
    const files = await dataFiles(page);
    const prefs = await prefsDump(page);
    // (The dump's start-up script stays with its page: the menu is played in a new one.)
    await page.close();
    page = await context.newPage();
    const log = logLines(page);
    await page.goto(base);
    await openProgressMenu(page);
    const download = page.waitForEvent('download', forever);
    await tapAt(page, kExportButton);
    const got = await download;
    const name = got.suggestedFilename();
    assert.match(name, /^keyswarm-progress-[0-9]{8}\.tar$/);
    const bytes = readFileSync(await got.path());
    const line = await log.waitFor(/exported [0-9]+ store entries/);
    assert.match(line, new RegExp(`and [1-9][0-9]* painted faces to ${name.replace('.', '\\.')}$`));
    if (process.env.KS_SCREENSHOTS) await page.screenshot({ path: `${process.env.KS_SCREENSHOTS}/web-progress-export.png` });
    const entries = untar(bytes);
    const names = Object.keys(entries);
    assert.equal(names[0], 'keyswarm-progress.json');
    assert.equal(names[1], 'prefs.json');
    const manifest = JSON.parse(entries['keyswarm-progress.json'].toString());
    assert.equal(manifest.format, 'keyswarm-progress');
    assert.equal(manifest.version, 1);
    const faces = Object.keys(files).filter((p) => /^\/data\/[0-9]/.test(p)).map((p) => p.slice(6)).sort();
    assert.ok(faces.length >= 1);
    assert.deepEqual(names.slice(2).sort(), faces.map((f) => `faces/${f}`));
    for (const f of faces) assert.equal(entries[`faces/${f}`].toString('base64'), files[`/data/${f}`], f);
    assert.equal(manifest.faces, faces.length);
    const stored = JSON.parse(entries['prefs.json'].toString());
    assert.equal(manifest.entries, stored.length);
    assert.deepEqual(stored.find((e) => e.key === '0'), { key: '0', type: 'int', value: 1 });
    // Nothing is left in memory after the download.
    assert.deepEqual(await page.evaluate(() => FS.readdir('/tmp/keyswarm-exchange').filter((n) => n[0] !== '.')), []);
    exported = { name, bytes, faces, files, prefs };
  } finally {
    await close();
  }
});

test('the desktop\'s keyswarm import takes the downloaded file', async (t) => {
  const binary = process.env.KS_NATIVE_KEYSWARM ||
    path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../build/dev/src/keyswarm');
  if (!existsSync(binary)) {
    t.skip(`no desktop build at ${binary} (KS_NATIVE_KEYSWARM names another)`);
    return;
  }
  assert.ok(exported, 'the export test ran');
  const dir = mkdtempSync(path.join(tmpdir(), 'ks-import-'));
  try {
    const file = path.join(dir, exported.name);
    writeFileSync(file, exported.bytes);
    const data = path.join(dir, 'data');
    const run = (...args) => execFileSync(binary, ['--data-dir', data, ...args], {
      encoding: 'utf8', env: { ...process.env, SDL_VIDEODRIVER: 'offscreen', SDL_AUDIODRIVER: 'dummy' },
    });
    execFileSync(binary, ['--data-dir', data, 'import', file], { stdio: 'pipe' });
    const dump = Object.fromEntries(run('prefs', 'dump').split('\n').map((l) => l.split('\t'))
      .filter((f) => f.length === 3).map(([k, type, v]) => [k, `${type} ${v}`]));
    assert.equal(dump['0'], 'int 1');
    assert.equal(dump.already_collected_key_num, exported.prefs.already_collected_key_num);
    for (const f of exported.faces) {
      assert.equal(readFileSync(path.join(data, f)).toString('base64'), exported.files[`/data/${f}`], f);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a file chosen in the picker replaces the progress; IndexedDB then holds exactly it, after a reload too', async () => {
  assert.ok(exported, 'the export test ran');
  const { context, close } = await openBrowser({ hasTouch: true });
  try {
    const page = await context.newPage();
    await page.goto(base);
    await sceneReached(page, 'title');
    // This browser's own progress before: a face of a key the file does not have, kept in
    // IndexedDB.
    await page.evaluate(() => new Promise((resolve, reject) => {
      FS.writeFile('/data/40', new Uint8Array([137, 80, 78, 71]));
      FS.syncfs(false, (e) => (e ? reject(e) : resolve()));
    }));
    assert.ok((await mirrored(page)).keys.includes('/data/40'));
    // And one that reached IndexedDB without this tab (another tab, before the lock): an
    // ordinary copy out keeps it, the import's removes it.
    await page.evaluate(async () => {
      const db = await new Promise((resolve, reject) => {
        const r = indexedDB.open('/data');
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
      await new Promise((resolve, reject) => {
        const t = db.transaction(['FILE_DATA'], 'readwrite');
        t.objectStore('FILE_DATA').put({ timestamp: new Date(), mode: 33206, contents: new Uint8Array([1, 2]) }, '/data/41');
        t.oncomplete = resolve;
        t.onerror = () => reject(t.error);
      });
      db.close();
    });
    const log = logLines(page);
    await openProgressMenu(page);
    // A tap is over before the game sees the touch: the picker opens from the game's frame
    // (the tap's activation still holds).
    const chooser = page.waitForEvent('filechooser', forever);
    await tapAt(page, kImportButton);
    await (await chooser).setFiles({ name: exported.name, mimeType: 'application/x-tar', buffer: exported.bytes });
    const line = await log.waitFor(/imported [0-9]+ store entries/);
    assert.match(line, new RegExp(`painted faces from ${exported.name.replace('.', '\\.')}; ` +
      'the previous progress is kept in /data/\\.before-import-1$'));
    await page.waitForFunction(() => !Module.ksSyncing, null, forever);
    if (process.env.KS_SCREENSHOTS) await page.screenshot({ path: `${process.env.KS_SCREENSHOTS}/web-progress-import.png` });
    // Every copy out went well: the page still keeps the data, with no notice.
    assert.equal(await page.evaluate(() => Module.ksDataMounted), true);
    assert.equal(await page.locator('#notice').isVisible(), false);
    const paths = await dataPaths(page);
    const mirror = await mirrored(page);
    assert.deepEqual(mirror.keys, paths, 'IndexedDB holds the folder exactly');
    assert.ok(!paths.includes('/data/40'), 'the old face is no longer in the progress');
    assert.ok(!mirror.keys.includes('/data/41'), 'nor the one another tab left');
    assert.ok(paths.includes('/data/.before-import-1/40'), 'it is kept aside');
    assert.ok(!paths.some((p) => p.includes('.import-')), 'no staging folder is left');
    for (const f of exported.faces) assert.equal(mirror.files[`/data/${f}`], exported.files[`/data/${f}`], f);

    // After a reload the imported key and face are there, and nothing else came back.
    const prefs = await prefsDump(page);
    assert.equal(prefs['0'], 'int 1', 'key 0 of the first set is collected');
    assert.equal(prefs.already_collected_key_num, exported.prefs.already_collected_key_num);
    const files = await dataFiles(page);
    for (const f of exported.faces) assert.equal(files[`/data/${f}`], exported.files[`/data/${f}`], f);
    assert.equal(files['/data/40'], undefined);
    assert.equal(files['/data/41'], undefined);
  } finally {
    await close();
  }
});

test('a corrupt file chosen in the picker is refused with the reason, and nothing changes', async () => {
  const { context, close } = await openBrowser({ hasTouch: true });
  try {
    const page = await context.newPage();
    await page.goto(base);
    await sceneReached(page, 'title');
    await page.evaluate(() => new Promise((resolve, reject) => {
      FS.writeFile('/data/40', new Uint8Array([137, 80, 78, 71]));
      FS.syncfs(false, (e) => (e ? reject(e) : resolve()));
    }));
    const log = logLines(page);
    await openProgressMenu(page);
    const download = page.waitForEvent('download', forever);
    await tapAt(page, kExportButton);
    const good = readFileSync(await (await download).path());
    await log.waitFor(/exported/);
    const before = await dataFiles(page);
    const mirrorBefore = await mirrored(page);
    const cases = [
      { name: 'cut.tar', bytes: good.subarray(0, good.length - 1024 - 512), reason: /^cannot import cut\.tar: .*truncated.*; the progress is unchanged$/ },
      { name: 'photo.png', bytes: readFileSync(path.join(siteDir, 'icon-192.png')), reason: /^cannot import photo\.png: .+; the progress is unchanged$/ },
    ];
    const box = await page.locator('#canvas').boundingBox();
    for (const [i, c] of cases.entries()) {
      // A mouse held on the button: the picker opens in the handler of its release.
      const chooser = page.waitForEvent('filechooser', forever);
      await page.mouse.move(box.x + kImportButton[0] * box.width, box.y + kImportButton[1] * box.height);
      await page.mouse.down();
      await frames(page, 5);
      await page.mouse.up();
      await (await chooser).setFiles({ name: c.name, mimeType: 'application/x-tar', buffer: c.bytes });
      assert.equal(await page.evaluate(() => Module.ksPickerOpenedOnRelease), i + 1, 'opened on the release');
      assert.match(await log.waitFor(/cannot import/), c.reason, c.name);
      log.lines.length = 0;
      await frames(page, 10);
    }
    if (process.env.KS_SCREENSHOTS) await page.screenshot({ path: `${process.env.KS_SCREENSHOTS}/web-progress-refused.png` });
    assert.deepEqual(await dataFiles(page), before, 'the folder is unchanged');
    assert.deepEqual(await mirrored(page), mirrorBefore, 'IndexedDB is unchanged');
  } finally {
    await close();
  }
});

test('the game\'s LANG is the browser\'s language', async () => {
  const cases = [['en-US', 'en_US.UTF-8'], ['zh-CN', 'zh_CN.UTF-8'], ['zh-Hant-TW', 'zh_Hant_TW.UTF-8'], ['de', 'de.UTF-8']];
  for (const [locale, lang] of cases) {
    const { context, close } = await openBrowser({ locale });
    try {
      const page = await context.newPage();
      await page.goto(base);
      await sceneReached(page, 'title');
      // The environment the game's getenv() reads.
      const env = await page.evaluate(() => getEnvStrings());
      assert.ok(env.includes(`LANG=${lang}`), `${locale}: ${env}`);
    } finally {
      await close();
    }
  }
});
