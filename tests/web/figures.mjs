// Figures of the browser build in headless Chromium, printed (not tested): the sizes of the
// page's files (and of their gzip copies), the time from the page's start to the first title
// frame, frames per second while the swarm flies in scene 1 (with the self-player), and a
// screenshot of each; then the swarm's frames per second on a phone-sized page at pixel
// ratio 1 and at ratio 3 (whose drawing buffer the page holds at ratio 2), one after the other.
//   node figures.mjs [SCREENSHOT_DIR]
import { statSync } from 'node:fs';
import path from 'node:path';
import { serve, openBrowser, siteDir } from './harness.mjs';

const out = process.argv[2];
const kb = (f) => (statSync(path.join(siteDir, f)).size / 1024).toFixed(0) + ' KiB';
console.log(`keyswarm.wasm ${kb('keyswarm.wasm')}, keyswarm.js ${kb('keyswarm.js')}, ` +
  `packed assets keyswarm.data ${kb('keyswarm.data')}; gzip copies ${kb('keyswarm.wasm.gz')}, ` +
  `${kb('keyswarm.js.gz')}, ${kb('keyswarm.data.gz')}`);

// Frames per second over 5 s, from 8 s after scene 1 starts (the first rolls).
async function swarmFps(page) {
  await page.waitForFunction(() => document.body.dataset.scene === '1', null, { timeout: 0 });
  await page.waitForTimeout(8000);
  return page.evaluate(() => new Promise((resolve) => {
    let n = 0;
    const t0 = performance.now();
    const tick = () => {
      ++n;
      if (performance.now() - t0 < 5000) requestAnimationFrame(tick);
      else resolve(n / ((performance.now() - t0) / 1000));
    };
    requestAnimationFrame(tick);
  }));
}

const server = await serve();
const base = `http://127.0.0.1:${server.address().port}/keyswarm.html`;
const { context, close } = await openBrowser();
try {
  const page = await context.newPage();
  await page.goto(base);
  await page.waitForFunction(() => document.body.dataset.scene === 'title', null, { timeout: 0 });
  const ms = await page.evaluate(() => performance.now());
  console.log(`first title frame ${ms.toFixed(0)} ms after the page started`);
  await page.waitForTimeout(1500);
  if (out) await page.locator('#canvas').screenshot({ path: path.join(out, 'web-title.png') });

  await page.goto(base + '?autoplay&seed=5');
  const fps = await swarmFps(page);
  console.log(`scene 1 with the self-player: ${fps.toFixed(1)} frames per second`);
  if (out) await page.locator('#canvas').screenshot({ path: path.join(out, 'web-run.png') });
} finally {
  await close();
}
try {
  for (const ratio of [1, 3]) {
    const phone = await openBrowser({ viewport: { width: 360, height: 640 }, deviceScaleFactor: ratio, isMobile: true, hasTouch: true });
    try {
      const page = await phone.context.newPage();
      await page.goto(base + '?autoplay&seed=5');
      const fps = await swarmFps(page);
      const canvas = await page.evaluate(() => [Module.canvas.width, Module.canvas.height]);
      console.log(`phone page at pixel ratio ${ratio}: canvas ${canvas.join(' x ')}, ` +
        `${fps.toFixed(1)} frames per second in scene 1`);
    } finally {
      await phone.close();
    }
  }
} finally {
  server.close();
}
