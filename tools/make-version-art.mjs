// Draws the default skin (ui/art/default-skin.png, 64 by 64, the game's
// skin layout) and the seven built-in version pictures of the families 1.6
// to 1.12 (ui/art/ver-<family>.webp, pixel scenes of 80 by 45 shown at
// 320 by 180). Everything is painted here from plain shapes; the random
// speckles come from a fixed seed, so a run always gives the same files.
//   node tools/make-version-art.mjs
// It renders through Chromium with playwright-core from tests/ui.
import { createRequire } from 'node:module';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, '..');
const require = createRequire(path.join(root, 'tests/ui/package.json'));
const { chromium } = require('playwright-core');

// Runs in the browser: paints one picture and returns it as a data URL.
function paint(kind, name) {
  let seed = 20250614;
  const rnd = () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return seed / 4294967296;
  };
  const c = document.createElement('canvas');
  const g = c.getContext('2d');
  const rect = (x, y, w, h, col) => {
    g.fillStyle = col;
    g.fillRect(x, y, w, h);
  };
  const speckle = (x0, y0, w, h, chance, cols) => {
    for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) if (rnd() < chance) rect(x, y, 1, 1, cols[Math.floor(rnd() * cols.length)]);
  };
  const sky = (top, bottom, h) => {
    const grad = g.createLinearGradient(0, 0, 0, h);
    grad.addColorStop(0, top);
    grad.addColorStop(1, bottom);
    g.fillStyle = grad;
    g.fillRect(0, 0, c.width, h);
  };
  const ground = (y) => {
    rect(0, y, 80, 3, '#5aa040');
    speckle(0, y, 80, 3, 0.25, ['#4a8a30', '#6ab850']);
    rect(0, y + 3, 80, 45 - y - 3, '#8b5a34');
    speckle(0, y + 3, 80, 45 - y - 3, 0.25, ['#7a4c2a', '#9a6a40', '#707070']);
  };
  // Pixel maps: one character per pixel, '.' stays empty.
  const sprite = (x0, y0, rows, cols) => rows.forEach((row, y) => [...row].forEach((ch, x) => {
    if (cols[ch]) rect(x0 + x, y0 + y, 1, 1, cols[ch]);
  }));

  if (kind === 'skin') {
    c.width = 64;
    c.height = 64;
    const skin = '#c98e6a';
    const hair = '#3a2616';
    const shirt = '#2f8f86';
    const trousers = '#34407a';
    const shoes = '#2a2a30';
    const region = (x, y, w, h, col, grain = 0.12) => {
      rect(x, y, w, h, col);
      speckle(x, y, w, h, grain, ['rgba(0,0,0,.08)', 'rgba(255,255,255,.06)']);
    };
    // Head: hair on top and at the back, the face in front.
    region(0, 8, 32, 8, skin);
    region(8, 0, 8, 8, hair);
    region(16, 0, 8, 8, skin);
    region(24, 8, 8, 8, hair);
    region(0, 8, 8, 3, hair);
    region(16, 8, 8, 3, hair);
    region(8, 8, 8, 2, hair);
    rect(8, 10, 1, 1, hair);
    rect(15, 10, 1, 1, hair);
    rect(9, 12, 2, 1, '#ffffff');
    rect(10, 12, 1, 1, '#2a4a8a');
    rect(13, 12, 2, 1, '#ffffff');
    rect(13, 12, 1, 1, '#2a4a8a');
    rect(11, 13, 2, 1, '#b07a58');
    rect(10, 14, 4, 1, '#8a4a3a');
    // Body, arms and legs in the classic layout, left limbs at the bottom.
    region(16, 16, 24, 16, shirt);
    rect(20, 20, 8, 1, '#267a72');
    for (const [x, y] of [[40, 16], [32, 48]]) {
      region(x, y, 16, 16, skin);
      region(x, y + 4, 16, 4, shirt);
      region(x + 4, y, 4, 4, shirt);
    }
    for (const [x, y] of [[0, 16], [16, 48]]) {
      region(x, y, 16, 16, trousers);
      region(x, y + 14, 16, 2, shoes);
      region(x + 8, y, 4, 4, shoes);
    }
    return c.toDataURL('image/png');
  }

  c.width = 80;
  c.height = 45;
  const scenes = {
    // Horses on a meadow.
    '1.6'() {
      sky('#7ab8f0', '#d8ecff', 32);
      ground(32);
      const horse = ['.......bb', '......bbbb', '......bbk.', 'bbbbbbbb..', 'bbbbbbbb..', 'b.bbbbbb..', 'b.b..b.b..', '..b..b.b..', '..d..d.d..'];
      sprite(20, 23, horse, { b: '#8a5a34', k: '#2a1a10', d: '#3a2616' });
      sprite(48, 24, horse, { b: '#e8e0d0', k: '#2a1a10', d: '#5a5040' });
      rect(54, 5, 8, 8, '#fff3a0');
    },
    // Biome stripes: mesa, flower forest and taiga side by side.
    '1.7'() {
      sky('#6fa8ff', '#e0f0ff', 30);
      const mesa = ['#c9683a', '#e0a060', '#b85a3a', '#f0d0a0', '#a04a2a'];
      for (let y = 14; y < 45; y++) rect(0, y, 26, 1, mesa[Math.floor((y - 14) / 3) % mesa.length]);
      ground(30);
      speckle(26, 27, 28, 3, 0.3, ['#ff5a5a', '#ffd35a', '#c496ff', '#ffffff']);
      for (const x of [58, 66, 74]) {
        rect(x, 22, 2, 8, '#4a2e1e');
        for (let i = 0; i < 4; i++) rect(x - 3 + i, 10 + i * 3, 8 - 2 * i, 3, '#1f5a3a');
      }
    },
    // Two crossed swords over a dusky arena.
    '1.8'() {
      sky('#2a2f48', '#8a5a7a', 45);
      rect(0, 36, 80, 9, '#3a3038');
      speckle(0, 36, 80, 9, 0.2, ['#2a2228', '#4a4048']);
      for (let i = 0; i < 22; i++) {
        rect(29 + i, 8 + i, 2, 2, '#d8e4f0');
        rect(49 - i, 8 + i, 2, 2, '#d8e4f0');
      }
      for (let i = 0; i < 5; i++) {
        rect(50 + i, 29 + i, 2, 2, '#5a3a22');
        rect(28 - i, 29 + i, 2, 2, '#5a3a22');
      }
      rect(46, 26, 8, 2, '#8a6a2a');
      rect(26, 26, 8, 2, '#8a6a2a');
    },
    // A shield and spread wings.
    '1.9'() {
      sky('#3f6ab0', '#a8c8f0', 45);
      ground(36);
      sprite(32, 10, ['bbbbbbbbbbbbbbbb', 'bwwwwwwwwwwwwwwb', 'bwwwwwwrrwwwwwwb', 'bwwwwwwrrwwwwwwb', 'bwwwwrrrrrrwwwwb',
        'bwwwwrrrrrrwwwwb', 'bwwwwwwrrwwwwwwb', 'bwwwwwwrrwwwwwwb', 'bwwwwwwrrwwwwwwb', 'bbwwwwwwwwwwwwbb', '.bbwwwwwwwwwwbb.',
        '..bbwwwwwwwwbb..', '...bbbwwwwbbb...', '.....bbbbbb.....'], { b: '#5a3a22', w: '#c8b89a', r: '#8e2a22' });
      for (let i = 0; i < 10; i++) {
        rect(20 - i, 12 + i, 10, 1, '#9a9ab8');
        rect(50 + i, 12 + i, 10, 1, '#9a9ab8');
      }
    },
    // A polar bear on ice, magma glowing below.
    '1.10'() {
      sky('#9ac8f0', '#f0f8ff', 30);
      rect(0, 30, 80, 8, '#c8e0f8');
      speckle(0, 30, 80, 8, 0.2, ['#a8c8e8', '#e8f4ff']);
      rect(0, 38, 80, 7, '#8a2a10');
      speckle(0, 38, 80, 7, 0.5, ['#f08a1c', '#ffd35a', '#5a1a08']);
      sprite(26, 19, ['.......ww.ww....', '..wwwwwwwwwwwww.', '.wwwwwwwwwwwwwkw', 'wwwwwwwwwwwwwwww', 'wwwwwwwwwwwwwww.',
        'wwwwwwwwwwwww...', '.ww..ww..ww.ww..', '.ww..ww..ww.ww..', '.gg..gg..gg.gg..'], { w: '#f4f4f0', k: '#1a1a1a', g: '#b8b8b0' });
    },
    // A dark mansion at dusk and a golden totem.
    '1.11'() {
      sky('#2a1f3a', '#7a4a5a', 32);
      ground(32);
      rect(14, 14, 40, 18, '#5a3a26');
      rect(10, 10, 48, 5, '#3a2616');
      rect(20, 6, 28, 4, '#3a2616');
      for (let x = 17; x < 52; x += 6) {
        rect(x, 18, 3, 3, '#ffd35a');
        rect(x, 25, 3, 3, '#ffd35a');
      }
      sprite(62, 14, ['.yyyy.', 'yykkyy', 'yyyyyy', '.yggy.', 'yyyyyy', 'y.yy.y', '..yy..', '.y..y.'], { y: '#f2c94c', k: '#2a1a10', g: '#4fb948' });
    },
    // Concrete blocks in many colours and a parrot.
    '1.12'() {
      sky('#4f9ae0', '#c8e8ff', 45);
      const concrete = ['#cfd5d6', '#e06101', '#a9309f', '#2489c7', '#f1af15', '#5ea918', '#d5658f', '#36393d', '#157788', '#64209c', '#8e2121', '#7d7d73'];
      let i = 0;
      for (let y = 29; y < 45; y += 8) for (let x = 0; x < 80; x += 8) rect(x, y, 8, 8, concrete[(i++ * 5) % concrete.length]);
      rect(36, 20, 2, 9, '#5a3a22');
      sprite(30, 8, ['..rrr..', '.rrkrr.', '.rryyr.', '..rrr..', '.rrbrr.', '.rrbbr.', '..rbb..', '...b...', '..y.y..'],
        { r: '#e0302a', k: '#111111', y: '#f2c94c', b: '#2f6ad0' });
    },
  };
  scenes[name]();
  const out = document.createElement('canvas');
  out.width = 320;
  out.height = 180;
  const o = out.getContext('2d');
  o.imageSmoothingEnabled = false;
  o.drawImage(c, 0, 0, 320, 180);
  return out.toDataURL('image/webp', 0.9);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const page = await browser.newPage();
await page.addScriptTag({ content: `window.paint = ${paint};` });
const save = async (file, kind, name) => {
  const url = await page.evaluate(([k, n]) => window.paint(k, n), [kind, name]);
  writeFileSync(path.join(root, file), Buffer.from(url.split(',')[1], 'base64'));
};
await save('ui/art/default-skin.png', 'skin', '');
for (const family of ['1.6', '1.7', '1.8', '1.9', '1.10', '1.11', '1.12']) await save(`ui/art/ver-${family}.webp`, 'picture', family);
await browser.close();
