// Draws the banner landscapes and the seasonal effect pictures and writes
// them into ui/art/ as small SVG files:
//   hero-<season>-<day|dusk|night>.svg  (spring, summer, autumn, winter)
//   hero-<day|dusk|night>.svg            (no seasonal theme)
//   hero-halloween.svg, hero-christmas.svg, hero-newyear.svg
//   snow.svg (240 by 240 tile), cobweb.svg and cobweb-r.svg (96 by 96),
//   fw-gold.svg, fw-pink.svg, fw-cyan.svg, fw-green.svg (firework bursts)
// A landscape is a pixel grid of 120 by 40 units painted from plain shapes;
// everything random comes from a seed made of the scene's name, so a run
// always gives the same files.   node tools/make-scenes.mjs
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const ART = path.join(here, '..', 'ui', 'art');
const W = 120;
const H = 40;

function fnv1a(text) {
  let x = 0x811c9dc5;
  for (const ch of text) {
    x ^= ch.charCodeAt(0);
    x = Math.imul(x, 0x01000193) >>> 0;
  }
  return x;
}

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const hex = (n) => Math.max(0, Math.min(255, Math.round(n))).toString(16).padStart(2, '0');
const rgb = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
function mix(a, b, t) {
  const [x, y] = [rgb(a), rgb(b)];
  return '#' + x.map((v, i) => hex(v + (y[i] - v) * t)).join('');
}
const darken = (c, f) => '#' + rgb(c).map((v) => hex(v * f)).join('');

// Land colours as painted by day, moved towards the light of dusk or night.
function lit(c, tod) {
  if (tod === 'dusk') return darken(mix(c, '#6a3c74', 0.3), 0.82);
  if (tod === 'night') return darken(mix(c, '#15204a', 0.55), 0.5);
  return c;
}

const SKIES = {
  day: ['#4686dc', '#5394e2', '#62a3e8', '#74b2ed', '#8bc2f1', '#a3d1f4'],
  dusk: ['#2c2a5c', '#4a3270', '#74407a', '#a8527a', '#d9705f', '#f2a463'],
  night: ['#060a1c', '#091029', '#0d1636', '#121d43', '#182550', '#1f2e5c'],
  halloween: ['#0b0614', '#140b24', '#201236', '#2f1947', '#432057', '#5c2a60'],
  christmas: ['#060e20', '#09152d', '#0e1d3b', '#13264a', '#1a3058', '#233b67'],
  newyear: ['#04051a', '#070923', '#0b0e2e', '#10143a', '#161b47', '#1e2455'],
};

// Day colours of the land per season.
const LANDS = {
  none: { far: '#7b9cc4', farHi: '#9db7d6', mid: '#4d9c42', midHi: '#62b152', grass: '#5cb544', grassHi: '#7fd05c', dirt: '#7a5232', dirtHi: '#8f643e', dirtLo: '#5f3f27' },
  spring: { far: '#86a8cf', farHi: '#dfe9f6', mid: '#5cb04a', midHi: '#78c75c', grass: '#6cc450', grassHi: '#92dc6c', dirt: '#7a5232', dirtHi: '#8f643e', dirtLo: '#5f3f27' },
  summer: { far: '#6f90bc', farHi: '#8eaacd', mid: '#3d8f36', midHi: '#4fa744', grass: '#47a83a', grassHi: '#66c24e', dirt: '#75502f', dirtHi: '#8a6139', dirtLo: '#5a3c24' },
  autumn: { far: '#8a86aa', farHi: '#a7a3c4', mid: '#9c7a36', midHi: '#b48f42', grass: '#a88a3c', grassHi: '#c6a54c', dirt: '#6e4a2c', dirtHi: '#835a36', dirtLo: '#553821' },
  winter: { far: '#a9bbd6', farHi: '#f4f8fd', mid: '#d6e2f0', midHi: '#eef4fb', grass: '#eef4fa', grassHi: '#ffffff', dirt: '#6a5a50', dirtHi: '#7c6a5e', dirtLo: '#4f433c' },
  halloween: { far: '#2a1f3c', farHi: '#3a2b50', mid: '#262a2a', midHi: '#333a36', grass: '#2f3a2c', grassHi: '#41503a', dirt: '#2a1f1a', dirtHi: '#372a22', dirtLo: '#1d1512' },
  christmas: { far: '#3e5278', farHi: '#c9d6ec', mid: '#8ea2c4', midHi: '#b7c7e2', grass: '#c9d6ec', grassHi: '#e6eef9', dirt: '#3b3440', dirtHi: '#4a4150', dirtLo: '#2c2632' },
  newyear: { far: '#1e2548', farHi: '#2c3560', mid: '#232b50', midHi: '#303a66', grass: '#9aa8cc', grassHi: '#c2cdea', dirt: '#2a2638', dirtHi: '#363048', dirtLo: '#1f1c2a' },
};

function grid(fill) {
  return Array.from({ length: H }, () => Array(W).fill(fill));
}

function painter(rnd) {
  const g = grid('#000000');
  const set = (x, y, c) => {
    x = Math.round(x);
    y = Math.round(y);
    if (x >= 0 && x < W && y >= 0 && y < H && c) g[y][x] = c;
  };
  const rect = (x, y, w, h, c) => {
    for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) set(x + i, y + j, c);
  };
  // A pixel map: one character per pixel, '.' stays as it is.
  const sprite = (x0, y0, rows, cols) => rows.forEach((row, y) => [...row].forEach((ch, x) => {
    if (cols[ch]) set(x0 + x, y0 + y, cols[ch]);
  }));
  // A height line: the sum of a few waves with random phases.
  const profile = (base, amp, waves) => {
    const ph = waves.map(() => rnd() * Math.PI * 2);
    return Array.from({ length: W }, (_, x) => Math.round(base - amp * waves.reduce((s, f, i) => s + Math.sin(x * f + ph[i]) / (i + 1), 0)));
  };
  return { g, set, rect, sprite, profile };
}

function sky(p, colors) {
  const band = 30 / colors.length;
  for (let y = 0; y < H; y++) {
    const i = Math.min(colors.length - 1, Math.floor(y / band));
    for (let x = 0; x < W; x++) {
      // A dithered seam between two bands.
      const edge = i > 0 && y === Math.floor(i * band) && (x + y) % 2 === 0;
      p.set(x, y, edge ? colors[i - 1] : colors[i]);
    }
  }
}

function stars(p, rnd, count, top) {
  for (let i = 0; i < count; i++) {
    const x = Math.floor(rnd() * W);
    const y = Math.floor(rnd() * top);
    p.set(x, y, rnd() < 0.3 ? '#ffffff' : '#b9c4f0');
    if (rnd() < 0.12) {
      p.set(x - 1, y, '#7f8cc8');
      p.set(x + 1, y, '#7f8cc8');
      p.set(x, y - 1, '#7f8cc8');
      p.set(x, y + 1, '#7f8cc8');
    }
  }
}

function disc(p, cx, cy, r, c) {
  for (let y = -r; y <= r; y++) for (let x = -r; x <= r; x++) if (x * x + y * y <= r * r + r * 0.6) p.set(cx + x, cy + y, c);
}

function sun(p, tod, theme) {
  if (tod === 'day') {
    disc(p, 98, 7, 4, '#fff0a8');
    disc(p, 98, 7, 3, '#ffe066');
  } else if (tod === 'dusk') {
    disc(p, 28, 21, 6, '#f7b267');
    disc(p, 28, 21, 5, '#ffd08a');
  } else if (theme === 'halloween') {
    disc(p, 92, 10, 7, '#ffcf7a');
    disc(p, 92, 10, 6, '#ffe2a6');
    for (const [x, y] of [[89, 8], [95, 12], [93, 7], [90, 13]]) p.set(x, y, '#f2c27a');
  } else {
    disc(p, 96, 7, 3, '#f4f1de');
    disc(p, 97, 6, 2, p.g[3][118]); // the dark part of the crescent
    p.set(95, 8, '#f4f1de');
  }
}

function clouds(p, rnd, tod) {
  const c = tod === 'dusk' ? '#f6b9a0' : '#f4f8ff';
  const s = tod === 'dusk' ? '#c98a8e' : '#d4e2f4';
  for (const [x, y] of [[14 + Math.floor(rnd() * 8), 5], [52 + Math.floor(rnd() * 10), 9], [104 + Math.floor(rnd() * 6), 14]]) {
    p.sprite(x, y, ['..####....', '.#######..', '##########', '.ssssssss.'], { '#': c, s });
  }
}

function mountains(p, land, tod, snowLine) {
  const top = p.profile(19, 4.5, [0.045, 0.11, 0.23]);
  for (let x = 0; x < W; x++) {
    for (let y = top[x]; y < H; y++) {
      let c = lit(land.far, tod);
      if (y < snowLine && y - top[x] < 3) c = lit(land.farHi, tod);
      else if (y === top[x] || (x > 0 && top[x - 1] > top[x] && y - top[x] < 2)) c = lit(mix(land.far, '#ffffff', 0.18), tod);
      p.set(x, y, c);
    }
  }
}

function hills(p, land, tod) {
  const top = p.profile(27, 2.6, [0.06, 0.14]);
  for (let x = 0; x < W; x++) {
    for (let y = top[x]; y < H; y++) p.set(x, y, y === top[x] ? lit(land.midHi, tod) : lit(land.mid, tod));
  }
  return top;
}

function ground(p, rnd, land, tod) {
  const top = p.profile(34, 1.2, [0.05, 0.17]);
  for (let x = 0; x < W; x++) {
    for (let y = top[x]; y < H; y++) {
      let c;
      if (y === top[x]) c = land.grassHi;
      else if (y === top[x] + 1) c = land.grass;
      else c = rnd() < 0.2 ? (rnd() < 0.5 ? land.dirtHi : land.dirtLo) : land.dirt;
      if (y === top[x] + 2 && (x * 7) % 5 === 0) c = land.grass; // grass hanging over the dirt
      p.set(x, y, lit(c, tod));
    }
  }
  return top;
}

// Trees; (x, y) is the foot of the trunk.
function roundTree(p, x, y, leaf, leafHi, trunk, tod) {
  p.sprite(x - 3, y - 9, [
    '..aaa..',
    '.abbaa.',
    'abbaaaa',
    'abaaaac',
    'aaaaacc',
    '.aaacc.',
    '..ccc..',
  ], { a: lit(leaf, tod), b: lit(leafHi, tod), c: lit(darken(leaf, 0.78), tod) });
  p.rect(x, y - 2, 1, 3, lit(trunk, tod));
}

function smallTree(p, x, y, leaf, trunk, tod) {
  p.sprite(x - 1, y - 4, ['.a.', 'aaa', 'aaa'], { a: lit(leaf, tod) });
  p.set(x, y - 1, lit(trunk, tod));
}

function spruce(p, x, y, leaf, snow, tod) {
  p.sprite(x - 3, y - 11, [
    '...s...',
    '..sas..',
    '..aaa..',
    '.ssass.',
    '.aaaaa.',
    '..aaa..',
    '.saaas.',
    'aaaaaaa',
    '.aaaaa.',
    'saaaaas',
    'aaaaaaa',
  ], { a: lit(leaf, tod), s: snow ? lit(snow, tod) : lit(leaf, tod) });
  p.rect(x, y, 1, 1, lit('#4a3222', tod));
}

function bareTree(p, x, y, c) {
  p.sprite(x - 4, y - 11, [
    'b.......b',
    '.b..b..b.',
    '.b..b.b..',
    '..b.bb...',
    '...bb..bb',
    'bb..b.b..',
    '..b.bb...',
    '...bb....',
    '....b....',
    '....b....',
    '...bbb...',
  ], { b: c });
}

function flowers(p, rnd, top, colors, tod, chance) {
  for (let x = 0; x < W; x++) if (rnd() < chance) p.set(x, top[x] - 1, lit(colors[Math.floor(rnd() * colors.length)], tod));
}

function house(p, x, y, tod, snow) {
  const wall = lit('#9a6a44', tod);
  const roof = snow ? lit('#eef3fa', tod) : lit('#a33b32', tod);
  const win = tod === 'day' ? '#6fa0c8' : '#ffd36a';
  p.sprite(x, y - 8, [
    '...rrr...',
    '..rrrrr..',
    '.rrrrrrr.',
    'rrrrrrrrr',
    '.wwwwwww.',
    '.wgwwwgw.',
    '.wwwddww.',
    '.wwwddww.',
  ], { r: roof, w: wall, g: win, d: lit('#5a3a22', tod) });
  p.rect(x + 6, y - 11, 1, 3, lit('#6b6b6b', tod)); // chimney
}

function paintSeason(theme, tod) {
  const rnd = mulberry32(fnv1a(`${theme}-${tod}`));
  const p = painter(rnd);
  const land = LANDS[theme];
  sky(p, SKIES[tod]);
  if (tod !== 'day') stars(p, rnd, tod === 'night' ? 46 : 12, tod === 'night' ? 22 : 8);
  sun(p, tod, theme);
  if (tod !== 'night') clouds(p, rnd, tod);
  mountains(p, land, tod, theme === 'winter' ? 30 : theme === 'spring' || theme === 'none' ? 19 : 17);
  const hill = hills(p, land, tod);
  const near = ground(p, rnd, land, tod);

  // Small trees along the hills.
  for (let x = 3; x < W; x += 5 + Math.floor(rnd() * 6)) {
    if (x > 58 && x < 66) continue;
    if (theme === 'winter') spruce(p, x, hill[x] + 1, '#2f5a48', null, tod);
    else if (theme === 'autumn') smallTree(p, x, hill[x] + 1, ['#d0632b', '#e8a23a', '#b7432c'][x % 3], '#5a3b22', tod);
    else if (theme === 'spring') smallTree(p, x, hill[x] + 1, x % 3 ? '#4e9e3e' : '#f1a9c9', '#5a3b22', tod);
    else smallTree(p, x, hill[x] + 1, '#2f7a2c', '#5a3b22', tod);
  }
  house(p, 60, hill[64] + 1, tod, theme === 'winter');

  // Big trees at both edges, where the banner text does not sit.
  const big = [6, 18, 100, 112];
  for (const x of big) {
    const y = near[x] - 1;
    if (theme === 'winter') spruce(p, x, y, '#24503e', '#f4f8fd', tod);
    else if (theme === 'autumn') roundTree(p, x, y, x % 2 ? '#d9622b' : '#e8a030', x % 2 ? '#f0a050' : '#f6c860', '#5a3b22', tod);
    else if (theme === 'spring') roundTree(p, x, y, '#f2a6c8', '#ffd2e6', '#5a3b22', tod);
    else roundTree(p, x, y, '#2e7d32', '#4caf50', '#5a3b22', tod);
  }
  if (theme === 'spring') flowers(p, rnd, near, ['#ffe66b', '#ff8fb8', '#ffffff', '#b58cff'], tod, 0.22);
  if (theme === 'summer') flowers(p, rnd, near, ['#ffe66b', '#e84a4a', '#ffffff'], tod, 0.12);
  if (theme === 'autumn') flowers(p, rnd, near, ['#d9622b', '#e8a030', '#b7432c'], tod, 0.3);
  if (theme === 'none') flowers(p, rnd, near, ['#ffe66b', '#ffffff'], tod, 0.06);
  return p.g;
}

function paintEvent(theme) {
  const rnd = mulberry32(fnv1a(theme));
  const p = painter(rnd);
  const land = LANDS[theme];
  const tod = 'day'; // the event palettes are drawn as they look, at night
  sky(p, SKIES[theme]);
  stars(p, rnd, theme === 'halloween' ? 26 : 56, 22);
  if (theme === 'halloween') sun(p, 'night', 'halloween');
  else {
    disc(p, 96, 7, 3, '#f4f1de');
    disc(p, 97, 6, 2, SKIES[theme][1]);
    p.set(95, 8, '#f4f1de');
  }
  mountains(p, land, tod, theme === 'christmas' ? 30 : 0);
  const hill = hills(p, land, tod);

  if (theme === 'newyear') {
    // A town on the hills with lit windows.
    for (let x = 30; x < 92; x += 4 + Math.floor(rnd() * 3)) {
      const hgt = 4 + Math.floor(rnd() * 7);
      const y0 = hill[x] - hgt;
      p.rect(x, y0, 4, hgt + 2, '#141a36');
      for (let wy = y0 + 1; wy < hill[x]; wy += 2) for (let wx = x + 1; wx < x + 3; wx += 1) if (rnd() < 0.45) p.set(wx, wy, rnd() < 0.5 ? '#ffd36a' : '#ffe9a8');
    }
    p.rect(58, hill[59] - 16, 3, 6, '#141a36'); // the church tower
    p.set(59, hill[59] - 17, '#141a36');
    p.set(59, hill[59] - 13, '#ffd36a');
  } else {
    for (let x = 4; x < W; x += 6 + Math.floor(rnd() * 5)) {
      if (theme === 'christmas') spruce(p, x, hill[x] + 1, '#1f4a3a', '#dfe8f4', tod);
      else bareTree(p, x, hill[x] + 1, '#171220');
    }
  }
  const near = ground(p, rnd, land, tod);

  if (theme === 'halloween') {
    bareTree(p, 8, near[8] - 1, '#0c0910');
    bareTree(p, 110, near[110] - 1, '#0c0910');
    // Grave stones and glowing pumpkins.
    for (const x of [22, 33, 96]) p.sprite(x, near[x] - 4, ['.gg.', 'gggg', 'gssg', 'gggg'], { g: '#55566a', s: '#3b3c4c' });
    for (const x of [15, 28, 44, 78, 90, 104]) {
      p.sprite(x, near[x] - 3, ['.s..', 'oooo', 'oyyo'], { s: '#3e6a2a', o: '#e07a1c', y: '#ffd23a' });
    }
    // Bats.
    for (const [x, y] of [[40, 8], [47, 12], [70, 6]]) p.sprite(x, y, ['b.b.b', '.bbb.'], { b: '#0a0710' });
  }
  if (theme === 'christmas') {
    spruce(p, 10, near[10] - 1, '#1f4a3a', '#eef3fa', tod);
    spruce(p, 108, near[108] - 1, '#1f4a3a', '#eef3fa', tod);
    house(p, 86, near[90] - 1, 'night', true);
    // The decorated tree with a star and lights.
    const x = 20;
    const y = near[x] - 1;
    spruce(p, x, y, '#1f5a40', null, tod);
    p.set(x, y - 12, '#ffe066');
    for (const [dx, dy, c] of [[-1, -9, '#ff5a5a'], [1, -7, '#ffe066'], [-2, -5, '#5ac8ff'], [2, -3, '#ff5a5a'], [0, -4, '#7fe070'], [-1, -2, '#ffe066']]) p.set(x + dx, y + dy, c);
    for (const [dx, c] of [[-5, '#e0453a'], [4, '#3f7ae0']]) p.sprite(x + dx, y - 1, ['yy', 'cc'], { y: '#ffe066', c });
  }
  if (theme === 'newyear') {
    for (const x of [8, 112]) spruce(p, x, near[x] - 1, '#1c2c3c', '#b9c6e4', tod);
  }
  return p.g;
}

// One path per colour, each pixel run of a row as a small rectangle.
function toSvg(g) {
  const byColor = new Map();
  for (let y = 0; y < H; y++) {
    let x = 0;
    while (x < W) {
      const c = g[y][x];
      let end = x + 1;
      while (end < W && g[y][end] === c) end++;
      if (!byColor.has(c)) byColor.set(c, []);
      byColor.get(c).push(`M${x} ${y}h${end - x}v1h-${end - x}z`);
      x = end;
    }
  }
  const paths = [...byColor].map(([c, d]) => `<path fill="${c}" d="${d.join('')}"/>`).join('\n');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}" shape-rendering="crispEdges">\n${paths}\n</svg>\n`;
}

// Snow: white flakes of one to three units on a transparent 240 by 240
// tile, kept away from the edges so that the tile repeats without cuts.
function snowSvg() {
  const rnd = mulberry32(fnv1a('snow'));
  const flakes = [];
  for (let i = 0; i < 64; i++) {
    const x = 4 + Math.floor(rnd() * 230);
    const y = 4 + Math.floor(rnd() * 230);
    const s = rnd() < 0.55 ? 2 : rnd() < 0.6 ? 3 : 4;
    const o = (0.55 + rnd() * 0.45).toFixed(2);
    flakes.push(`<rect x="${x}" y="${y}" width="${s}" height="${s}" fill="#ffffff" opacity="${o}"/>`);
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240" viewBox="0 0 240 240" shape-rendering="crispEdges">\n${flakes.join('\n')}\n</svg>\n`;
}

// A cobweb in the top-left corner: threads from the corner and sagging
// rings between them. The right one is its mirror image.
function cobwebSvg(mirror) {
  const angles = [0, 18, 36, 54, 72, 90].map((a) => (a * Math.PI) / 180);
  const lines = angles.map((a) => `M0 0L${(96 * Math.cos(a)).toFixed(1)} ${(96 * Math.sin(a)).toFixed(1)}`);
  for (const r of [18, 34, 52, 72]) {
    let d = '';
    angles.forEach((a, i) => {
      const x = r * Math.cos(a);
      const y = r * Math.sin(a);
      if (i === 0) d += `M${x.toFixed(1)} ${y.toFixed(1)}`;
      else {
        const m = (a + angles[i - 1]) / 2;
        const sag = r * 0.82;
        d += `Q${(sag * Math.cos(m)).toFixed(1)} ${(sag * Math.sin(m)).toFixed(1)} ${x.toFixed(1)} ${y.toFixed(1)}`;
      }
    });
    lines.push(d);
  }
  const body = `<path d="${lines.join('')}" fill="none" stroke="#e6e2f2" stroke-opacity=".7" stroke-width="1.2"/>`;
  const inner = mirror ? `<g transform="translate(96 0) scale(-1 1)">${body}</g>` : body;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">\n${inner}\n</svg>\n`;
}

// A burst: rays of squares that shrink towards the outside, a white core.
function burstSvg(color) {
  const light = mix(color, '#ffffff', 0.5);
  const parts = [];
  const rays = 14;
  for (let i = 0; i < rays; i++) {
    const a = (i / rays) * Math.PI * 2;
    [[14, 6, '#ffffff'], [24, 6, light], [34, 5, color], [42, 4, color], [48, 3, mix(color, '#000000', 0.15)]].forEach(([r, s, c]) => {
      const x = 60 + r * Math.cos(a) - s / 2;
      const y = 60 + r * Math.sin(a) - s / 2;
      parts.push(`<rect x="${x.toFixed(1)}" y="${y.toFixed(1)}" width="${s}" height="${s}" fill="${c}"/>`);
    });
  }
  parts.push(`<rect x="56" y="56" width="8" height="8" fill="#ffffff"/>`);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120" viewBox="0 0 120 120" shape-rendering="crispEdges">\n${parts.join('\n')}\n</svg>\n`;
}

const files = {};
for (const season of ['spring', 'summer', 'autumn', 'winter']) {
  for (const tod of ['day', 'dusk', 'night']) files[`hero-${season}-${tod}.svg`] = toSvg(paintSeason(season, tod));
}
for (const tod of ['day', 'dusk', 'night']) files[`hero-${tod}.svg`] = toSvg(paintSeason('none', tod));
for (const ev of ['halloween', 'christmas', 'newyear']) files[`hero-${ev}.svg`] = toSvg(paintEvent(ev));
files['snow.svg'] = snowSvg();
files['cobweb.svg'] = cobwebSvg(false);
files['cobweb-r.svg'] = cobwebSvg(true);
for (const [name, color] of [['gold', '#ffd35a'], ['pink', '#ff7ac8'], ['cyan', '#5ae0ff'], ['green', '#7fe070']]) files[`fw-${name}.svg`] = burstSvg(color);

for (const [name, text] of Object.entries(files)) writeFileSync(path.join(ART, name), text);
console.log(`${Object.keys(files).length} pictures in ${ART}`);
