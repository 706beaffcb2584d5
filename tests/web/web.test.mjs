// The browser build in headless Chromium (WebGL2 through SwiftShader): what the page shows,
// judged by its pixels, and what it keeps in IndexedDB across a reload.
//   cd tests/web && npm ci && node --test     (after bash tools/web.sh --build)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, openBrowser } from './harness.mjs';

let server;
let base;
before(async () => {
  server = await serve();
  base = `http://127.0.0.1:${server.address().port}/keyswarm.html`;
});
after(() => server.close());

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

test('the self-player reaches the choice; after a reload the chosen key is still collected', async () => {
  const { context, close } = await openBrowser();
  try {
    const page = await context.newPage();
    const lines = [];
    page.on('console', (m) => lines.push(m.text()));
    // After the choice the game goes on to the painting scene.
    await page.goto(base + '?autoplay&seed=5');
    await sceneReached(page, '2');
    // The collected key's write is kept in IndexedDB before the game goes on.
    await page.waitForFunction(() => !Module.ksSyncing && Module.ksSavedCount > 0, null, forever);
    lines.length = 0;  // the prefs dump's lines only
    const dumped = page.waitForEvent('console', {
      predicate: (m) => m.text().startsWith('now_key_num'), timeout: 0,
    });
    await page.goto(base + '?args=prefs+dump');
    await dumped;
    await page.waitForFunction(() => Module.ksMainReturned === true, null, forever);
    await frames(page, 5);
    const prefs = Object.fromEntries(lines.map((l) => l.split('\t')).filter((f) => f.length === 3)
      .map(([k, type, v]) => [k, `${type} ${v}`]));
    assert.equal(prefs['0'], 'int 1', 'key 0 of the first set is collected');
    assert.equal(prefs.already_collected_key_num, 'int 1');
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
