// Finishes the browser build's folder after the link (run by CMake with Node.js, which
// Debian's emscripten needs anyway):
//   node make_site.mjs OUT_DIR KEY_FACE.png SW_TEMPLATE
// - the page's icons (icon-32.png as its favicon, icon-192.png and icon-512.png for the home
//   screen): the stock face of the K key on the title's navy;
// - manifest.webmanifest, which makes the page an installable app;
// - sw.js, the service worker, with the build's version (a hash of every file it keeps) and
//   the list of those files;
// - the page's download size in keyswarm.html (for its loading bar), and index.html;
// - beside each file that gzip makes at least a tenth smaller, FILE.gz, for servers that send
//   precompressed files.
import { readFileSync, writeFileSync, rmSync, statSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { inflateSync, deflateSync, gzipSync, constants } from 'node:zlib';
import path from 'node:path';

const [outDir, faceFile, swTemplate] = process.argv.slice(2);
if (!outDir || !faceFile || !swTemplate) {
  console.error('usage: node make_site.mjs OUT_DIR KEY_FACE.png SW_TEMPLATE');
  process.exit(2);
}
const out = (f) => path.join(outDir, f);

const kNavy = [0x21, 0x26, 0x38];  // the title's background, (0.13, 0.15, 0.22)
const kThemeColour = '#212638';

// ---- PNG ----

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// An 8-bit RGB or RGBA PNG without interlacing, as { width, height, rgba }.
function decodePng(file) {
  const bytes = readFileSync(file);
  const fail = (why) => {
    throw new Error(`${file}: ${why}`);
  };
  if (bytes.length < 8 || bytes.readUInt32BE(0) !== 0x89504e47) fail('not a PNG file');
  let width = 0, height = 0, channels = 0;
  const idat = [];
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      if (depth !== 8 || (colour !== 6 && colour !== 2) || interlace !== 0)
        fail('only 8-bit RGB or RGBA images without interlacing are read here');
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      idat.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (!channels || width < 1 || height < 1 || width > 4096 || height > 4096) fail('bad header');
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  if (raw.length < height * (stride + 1)) fail('image data too short');
  const px = new Uint8Array(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? px[y * stride + x - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? px[(y - 1) * stride + x - channels] : 0;
      let p;
      switch (filter) {
        case 0: p = 0; break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: {
          const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: fail(`unknown row filter ${filter}`);
      }
      px[y * stride + x] = (line[x] + p) & 0xff;
    }
  }
  const rgba = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    for (let k = 0; k < 3; ++k) rgba[i * 4 + k] = px[i * channels + k];
    rgba[i * 4 + 3] = channels === 4 ? px[i * channels + 3] : 255;
  }
  return { width, height, rgba };
}

function encodePng(width, height, rgba) {
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; ++y) {
    raw[y * (width * 4 + 1)] = 0;
    raw.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- the icons ----

// The face, scaled to `fraction` of a `size` square of navy, centred; each pixel the average
// of 4 x 4 bilinear samples of the face (the face is shrunk as well as grown).
function icon(face, size, fraction) {
  const rgba = new Uint8Array(size * size * 4);
  const side = size * fraction, x0 = (size - side) / 2;
  const sample = (u, v, k) => {
    const fx = Math.min(Math.max(u * face.width - 0.5, 0), face.width - 1);
    const fy = Math.min(Math.max(v * face.height - 0.5, 0), face.height - 1);
    const ix = Math.min(Math.floor(fx), face.width - 2), iy = Math.min(Math.floor(fy), face.height - 2);
    const tx = fx - ix, ty = fy - iy;
    const at = (x, y) => face.rgba[(y * face.width + x) * 4 + k];
    return (at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx) * (1 - ty) +
      (at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx) * ty;
  };
  for (let y = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x) {
      const sum = [0, 0, 0];
      for (let sy = 0; sy < 4; ++sy) {
        for (let sx = 0; sx < 4; ++sx) {
          const u = (x + (sx + 0.5) / 4 - x0) / side, v = (y + (sy + 0.5) / 4 - x0) / side;
          if (u < 0 || u >= 1 || v < 0 || v >= 1) {
            for (let k = 0; k < 3; ++k) sum[k] += kNavy[k];
            continue;
          }
          const alpha = sample(u, v, 3) / 255;
          for (let k = 0; k < 3; ++k) sum[k] += sample(u, v, k) * alpha + kNavy[k] * (1 - alpha);
        }
      }
      const i = (y * size + x) * 4;
      for (let k = 0; k < 3; ++k) rgba[i + k] = Math.round(sum[k] / 16);
      rgba[i + 3] = 255;
    }
  }
  return encodePng(size, size, rgba);
}

const face = decodePng(faceFile);
const icons = [[32, 0.94], [192, 0.8], [512, 0.8]];
for (const [size, fraction] of icons) writeFileSync(out(`icon-${size}.png`), icon(face, size, fraction));

// ---- the manifest ----

const manifest = {
  name: 'Keyswarm',
  short_name: 'Keyswarm',
  description: 'Collect the keys of a 3D keyboard and paint their faces.',
  lang: 'zh',
  start_url: './',
  scope: './',
  display: 'fullscreen',
  display_override: ['fullscreen', 'standalone'],
  orientation: 'portrait',
  background_color: kThemeColour,
  theme_color: kThemeColour,
  icons: icons.map(([size]) => ({ src: `icon-${size}.png`, sizes: `${size}x${size}`, type: 'image/png', purpose: 'any' })),
};
writeFileSync(out('manifest.webmanifest'), JSON.stringify(manifest, null, 2) + '\n');

// ---- the page ----

const downloadBytes = statSync(out('keyswarm.wasm')).size + statSync(out('keyswarm.data')).size;
const page = readFileSync(out('keyswarm.html'), 'utf8');
if (!page.includes('@KS_DOWNLOAD_BYTES@') && !/data-bytes="\d+"/.test(page))
  throw new Error('keyswarm.html: no data-bytes for the loading bar');
const finished = page.replace(/data-bytes="(@KS_DOWNLOAD_BYTES@|\d+)"/, `data-bytes="${downloadBytes}"`);
writeFileSync(out('keyswarm.html'), finished);
writeFileSync(out('index.html'), finished);

// ---- the service worker ----

const kept = ['keyswarm.html', 'index.html', 'keyswarm.js', 'keyswarm.wasm', 'keyswarm.data',
  'manifest.webmanifest', ...icons.map(([size]) => `icon-${size}.png`)];
const hash = createHash('sha256');
for (const f of kept) hash.update(f).update(readFileSync(out(f)));
const version = hash.digest('hex').slice(0, 16);
const worker = readFileSync(swTemplate, 'utf8').replace('@KS_VERSION@', version)
  .replace('@KS_FILES@', JSON.stringify(['./', ...kept]));
writeFileSync(out('sw.js'), worker);

// ---- precompressed files ----

const compressed = [];
for (const f of [...kept, 'sw.js'].filter((name) => !name.endsWith('.png'))) {
  const body = readFileSync(out(f));
  const gz = gzipSync(body, { level: constants.Z_BEST_COMPRESSION });
  if (gz.length <= body.length * 0.9) {
    writeFileSync(out(f + '.gz'), gz);
    compressed.push(`${f} ${(body.length / 1024).toFixed(0)} -> ${(gz.length / 1024).toFixed(0)} KiB`);
  } else {
    rmSync(out(f + '.gz'), { force: true });
  }
}
console.log(`make_site: version ${version}; gzip: ${compressed.join(', ')}`);
