'use strict';
// Drawn pictures: the isometric block that stands for a mod loader.

const CUBE_COLORS = {
  vanilla: '#68c154',
  fabric: '#e3d3a1',
  quilt: '#a46fe0',
  forge: '#e08a5c',
  neoforge: '#f2c94c',
  stone: '#8d96a8',
};
const EARTH = '#8b5a34';

// Scales each channel of a "#rrggbb" colour, clamped to 0..255.
function shade(hex, factor) {
  const n = parseInt(hex.slice(1), 16);
  const ch = (v) => Math.max(0, Math.min(255, Math.round(v * factor)));
  const rgb = [ch((n >> 16) & 255), ch((n >> 8) & 255), ch(n & 255)];
  return '#' + rgb.map((v) => v.toString(16).padStart(2, '0')).join('');
}

// An isometric block on a 32 by 32 grid: top, left and right face. Each
// kind is drawn once per page; every call returns a copy of its own.
const cubeDrawings = new Map();

function cube(loader, size = '') {
  const key = `${loader}|${size}`;
  if (!cubeDrawings.has(key)) cubeDrawings.set(key, drawCube(loader, size));
  return cubeDrawings.get(key).cloneNode(true);
}

function drawCube(loader, size) {
  const base = Object.hasOwn(CUBE_COLORS, loader) ? CUBE_COLORS[loader] : CUBE_COLORS.stone;
  const grass = loader === 'vanilla';
  const side = grass ? EARTH : base;
  const top = 'M16 2 30 9 16 16 2 9Z';
  const left = 'M2 9 16 16 16 30 2 23Z';
  const right = 'M16 16 30 9 30 23 16 30Z';
  const outline = shade(base, 0.38);
  const parts = [
    svg('path', { d: left, fill: shade(side, 0.8) }),
    svg('path', { d: right, fill: shade(side, 0.62) }),
  ];
  if (grass) {
    // A band of darkened grass along the top of each side.
    parts.push(svg('path', { d: 'M2 9 16 16 16 20 2 13Z', fill: shade(base, 0.8) }));
    parts.push(svg('path', { d: 'M16 16 30 9 30 13 16 20Z', fill: shade(base, 0.62) }));
  }
  parts.push(
    svg('path', { d: top, fill: base }),
    svg('path', { d: 'M2.8 9 16 2.8 29.2 9', fill: 'none', stroke: shade(base, 1.22), 'stroke-width': 1 }),
    svg('path', { d: 'M16 2 30 9 30 23 16 30 2 23 2 9ZM2 9 16 16 30 9M16 16V30', fill: 'none', stroke: outline,
      'stroke-width': 1.2, 'stroke-linejoin': 'round' }));
  return svg('svg', {
    class: size ? `cube ${size}` : 'cube', viewBox: '0 0 32 32', 'shape-rendering': 'crispEdges',
    'aria-hidden': 'true', focusable: 'false',
  }, parts);
}

// ---------------------------------------------------------------------------
// Painted version pictures: a 64 by 36 pixel scene per version family, drawn
// from a generator seeded by the family's name, so a family always looks the
// same. Each family is painted once per page and kept as an image URL.

const ART_W = 64;
const ART_H = 36;

// 32-bit FNV-1a over the text's characters.
function fnv1a(text) {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return hash >>> 0;
}

// Mulberry32: a small, fast generator with a 32-bit state.
function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function mixHex(a, b, t) {
  const pa = parseInt(a.slice(1), 16);
  const pb = parseInt(b.slice(1), 16);
  const ch = (s) => Math.round(((pa >> s) & 255) * (1 - t) + ((pb >> s) & 255) * t);
  return '#' + [16, 8, 0].map((s) => ch(s).toString(16).padStart(2, '0')).join('');
}

function artPainter(g, rnd) {
  const p = {
    rnd,
    int: (n) => Math.floor(rnd() * n),
    pick: (list) => list[Math.floor(rnd() * list.length)],
    px(x, y, col) {
      g.fillStyle = col;
      g.fillRect(Math.round(x), Math.round(y), 1, 1);
    },
    rect(x, y, w, hh, col) {
      g.fillStyle = col;
      g.fillRect(Math.round(x), Math.round(y), Math.round(w), Math.round(hh));
    },
    // A vertical blend in six bands.
    sky(top, bottom, h0 = ART_H) {
      const band = h0 / 6;
      for (let i = 0; i < 6; i++) p.rect(0, Math.round(i * band), ART_W, Math.ceil(band), mixHex(top, bottom, i / 5));
    },
    disk(cx, cy, r, col) {
      for (let y = -r; y <= r; y++) {
        for (let x = -r; x <= r; x++) if (x * x + y * y <= r * r + r / 2) p.px(cx + x, cy + y, col);
      }
    },
    noise(x0, y0, w, hh, chance, cols) {
      for (let y = y0; y < y0 + hh; y++) {
        for (let x = x0; x < x0 + w; x++) if (rnd() < chance) p.px(x, y, p.pick(cols));
      }
    },
    // A filled triangle standing on y = base with its tip at (x, top).
    peak(x, top, base, half, col) {
      for (let y = top; y < base; y++) {
        const w = Math.round(((y - top) / (base - top)) * half);
        p.rect(x - w, y, 2 * w + 1, 1, col);
      }
    },
  };
  return p;
}

const ART_SCENES = {
  trial(p) {
    p.sky('#2f9c9a', '#e08a4c', 12);
    const tiles = ['#6f7478', '#7d8286', '#b8693f', '#c97c4b', '#9a5a36'];
    for (let y = 10; y < ART_H; y += 6) {
      for (let x = (y / 6) % 2 ? -3 : 0; x < ART_W; x += 6) {
        p.rect(x, y, 6, 6, p.rnd() < 0.12 ? '#3aa8a0' : p.pick(tiles));
        p.rect(x, y, 6, 1, '#4a4e52');
        p.rect(x, y, 1, 6, '#4a4e52');
      }
    }
    p.rect(25, 16, 14, 14, '#1c2026');
    p.rect(26, 17, 12, 12, '#2b3038');
    p.rect(28, 22, 8, 2, '#ffb347');
    p.rect(30, 22, 4, 2, '#fff0c0');
    p.noise(0, 0, ART_W, 12, 0.03, ['#fff6d8', '#9ff0e8']);
  },
  cherry(p) {
    p.sky('#f7b6d2', '#fde3ee', 28);
    p.rect(0, 28, ART_W, 2, '#6cbf4a');
    p.rect(0, 30, ART_W, 6, '#7a5234');
    p.noise(0, 30, ART_W, 6, 0.2, ['#6a452b', '#8a5e3c']);
    p.rect(30, 14, 3, 14, '#5a3a2a');
    p.rect(26, 18, 4, 2, '#5a3a2a');
    p.rect(33, 16, 5, 2, '#5a3a2a');
    for (const [x, y, r] of [[31, 10, 7], [22, 14, 5], [41, 13, 6], [28, 6, 4], [36, 7, 4]]) p.disk(x, y, r, '#f08cb8');
    p.noise(16, 2, 32, 20, 0.12, ['#ffc2dc', '#d8609a']);
    p.noise(0, 14, ART_W, 14, 0.02, ['#ff9cc8']);
  },
  wild(p) {
    p.sky('#0f2a1e', '#2f5a3a', 26);
    p.rect(0, 26, ART_W, 10, '#1a2418');
    p.noise(0, 26, ART_W, 10, 0.15, ['#243020', '#141c12']);
    for (const x of [10, 30, 50]) {
      p.rect(x, 10, 3, 12, '#5a3a2e');
      for (let r = -3; r <= 3; r += 2) {
        p.rect(x + 1 + r, 22, 1, 5, '#4a2e24');
        p.px(x + 1 + r * 1.3, 26, '#4a2e24');
      }
      p.disk(x + 1, 8, 6, '#2f6a30');
      p.noise(x - 5, 3, 12, 10, 0.2, ['#3f8a3c', '#1f4a22']);
    }
    p.noise(0, 28, ART_W, 8, 0.03, ['#3ff0e0', '#1fb0c0']);
  },
  mountain(p) {
    p.sky('#3f8ae0', '#b8dcff', 26);
    for (const [x, top, half, col] of [[14, 6, 16, '#6a7078'], [46, 3, 20, '#5a6068'], [30, 11, 14, '#7a8088']]) {
      p.peak(x, top, 28, half, col);
      p.peak(x, top, top + 5, Math.round((half * 5) / (28 - top)), '#f4f8ff');
    }
    p.rect(0, 28, ART_W, 8, '#70757c');
    p.noise(0, 28, ART_W, 8, 0.25, ['#5e6369', '#868b92']);
    p.disk(40, 33, 4, '#1e2126');
    p.rect(34, 33, 13, 3, '#1e2126');
  },
  amethyst(p) {
    p.sky('#2a1846', '#6a3fa0');
    p.rect(0, 30, ART_W, 6, '#3a2a4a');
    for (let i = 0; i < 7; i++) {
      const x = 4 + i * 9 + p.int(4);
      const hh = 8 + p.int(14);
      p.peak(x, 30 - hh, 31, 2 + p.int(2), p.pick(['#b98cf0', '#9a62e0', '#d8b8ff']));
      p.rect(x, 31 - hh + 2, 1, hh - 3, '#f0e0ff');
    }
    p.noise(0, 0, ART_W, 28, 0.025, ['#ffffff', '#e8d0ff']);
  },
  nether(p) {
    p.sky('#5a0a0a', '#b02a1a', 24);
    p.rect(0, 24, ART_W, 12, '#6a1e1e');
    p.noise(0, 24, ART_W, 12, 0.3, ['#7e2626', '#521414']);
    p.rect(0, 31, ART_W, 2, '#f08a1c');
    p.noise(0, 31, ART_W, 2, 0.3, ['#ffd35a']);
    for (const [x, cap, stem] of [[12, '#b02030', '#7a2a3a'], [48, '#16a09a', '#3a5a6a']]) {
      p.rect(x, 12, 2, 12, stem);
      p.rect(x - 5, 9, 12, 4, cap);
      p.rect(x - 3, 7, 8, 2, cap);
    }
    p.noise(0, 0, ART_W, 24, 0.03, ['#ffb347', '#ff6a2a']);
  },
  honey(p) {
    p.rect(0, 0, ART_W, ART_H, '#e0a91f');
    for (let y = 0; y < ART_H; y += 6) {
      for (let x = (y / 6) % 2 ? 4 : 0; x < ART_W; x += 8) {
        p.rect(x + 1, y + 1, 6, 4, '#f2c94c');
        p.rect(x + 2, y + 2, 3, 1, '#ffe08a');
      }
    }
    // The bee: a striped body, wings and a sting.
    p.rect(28, 14, 10, 7, '#f2d22c');
    p.rect(30, 14, 2, 7, '#2a1e10');
    p.rect(34, 14, 2, 7, '#2a1e10');
    p.rect(38, 16, 1, 2, '#2a1e10');
    p.rect(26, 15, 2, 5, '#2a1e10');
    p.rect(30, 10, 4, 4, '#e8f4ff');
    p.rect(34, 11, 3, 3, '#c8e0ff');
  },
  village(p) {
    p.sky('#f08a5c', '#ffd080', 26);
    p.disk(50, 10, 5, '#fff0a0');
    p.rect(0, 26, ART_W, 2, '#5aa040');
    p.rect(0, 28, ART_W, 8, '#7a5234');
    for (const [x, w] of [[6, 14], [25, 12], [42, 16]]) {
      p.rect(x, 17, w, 9, '#b8925a');
      p.peak(x + Math.floor(w / 2), 11, 17, Math.ceil(w / 2) + 1, '#7a3a2a');
      p.rect(x + 2, 20, 3, 3, '#ffd35a');
      p.rect(x + w - 5, 20, 3, 3, '#ffd35a');
      p.rect(x + Math.floor(w / 2) - 1, 22, 3, 4, '#4a2e1e');
    }
  },
  ocean(p) {
    p.sky('#1f6ab0', '#0a2a50');
    for (const x of [8, 24, 44]) {
      for (let y = 0; y < 28; y++) p.rect(x + Math.floor(y / 3), y, 3, 1, 'rgba(180, 230, 255, 0.18)');
    }
    p.rect(0, 31, ART_W, 5, '#d8c88a');
    p.noise(0, 31, ART_W, 5, 0.2, ['#c0ae70', '#e8dca0']);
    for (const x of [6, 14, 55]) {
      const top = 10 + p.int(10);
      for (let y = top; y < 31; y++) p.px(x + ((y >> 2) % 2), y, '#3a8a3a');
    }
    // A turtle.
    p.rect(30, 24, 10, 4, '#4a8a3a');
    p.rect(31, 23, 8, 1, '#3a6a2a');
    p.rect(40, 25, 3, 2, '#7ac06a');
    p.rect(29, 28, 2, 1, '#7ac06a');
    p.rect(38, 28, 2, 1, '#7ac06a');
    p.noise(0, 0, ART_W, 30, 0.015, ['#a8e0ff']);
  },
  color(p) {
    const concrete = ['#cfd5d6', '#e06101', '#a9309f', '#2489c7', '#f1af15', '#5ea918', '#d5658f', '#36393d',
      '#7d7d73', '#157788', '#64209c', '#8e2121'];
    for (let y = 0; y < ART_H; y += 4) {
      for (let x = 0; x < ART_W; x += 4) p.rect(x, y, 4, 4, p.pick(concrete));
    }
    for (let r = 9; r > 0; r -= 3) p.disk(48, 10, r, `rgba(255, 240, 200, ${0.25 + (9 - r) * 0.05})`);
  },
  classic(p, seed) {
    const skies = [['#6fa8ff', '#c8e0ff'], ['#5a9ae8', '#a8d4ff'], ['#7ab8f0', '#e0f0ff'], ['#4f88d8', '#b0d0f8']];
    const [top, bottom] = skies[seed % 4];
    p.sky(top, bottom, 26);
    p.rect(8 + p.int(40), 4, 6, 6, '#fff3a0');
    for (let i = 0; i < 3; i++) {
      const x = p.int(56);
      const y = 3 + p.int(12);
      p.rect(x, y, 10, 3, '#ffffff');
      p.rect(x + 2, y - 1, 5, 1, '#ffffff');
    }
    p.rect(0, 26, ART_W, 3, '#5aa040');
    p.noise(0, 26, ART_W, 3, 0.2, ['#4a8a30', '#6ab850']);
    p.rect(0, 29, ART_W, 7, '#8b5a34');
    p.noise(0, 29, ART_W, 7, 0.2, ['#7a4c2a', '#9a6a40', '#6a6a6a']);
  },
  future(p) {
    p.sky('#060814', '#1a1f3a', 28);
    p.noise(0, 0, ART_W, 22, 0.04, ['#ffffff', '#b8c8ff', '#fff3b0']);
    p.rect(0, 30, ART_W, 6, '#101420');
    for (let i = 0; i < 4; i++) {
      const x = 6 + i * 15 + p.int(4);
      const hh = 10 + p.int(12);
      const glow = p.pick(['#7aa6ff', '#c496ff', '#3ff0e0', '#ffd35a']);
      p.rect(x, 30 - hh, 5, hh, '#1e2438');
      p.rect(x + 2, 30 - hh - 2, 1, 2, glow);
      for (let y = 32 - hh; y < 29; y += 3) p.rect(x + 1, y, 3, 1, glow);
    }
  },
};

// The scene of a family on a fresh 64 by 36 canvas.
function paintArt(family) {
  const c = document.createElement('canvas');
  c.width = ART_W;
  c.height = ART_H;
  const g = c.getContext('2d');
  const seed = fnv1a(String(family));
  const info = typeof FAMILY_INFO !== 'undefined' && FAMILY_INFO[family];
  const scene = info ? info[2] : 'future';
  (ART_SCENES[scene] || ART_SCENES.future)(artPainter(g, mulberry32(seed)), seed);
  return c;
}

const artUrls = new Map();

function artUrl(family) {
  if (!artUrls.has(family)) {
    artUrls.set(family, new Promise((resolve) => paintArt(family).toBlob((blob) => resolve(URL.createObjectURL(blob)), 'image/png')));
  }
  return artUrls.get(family);
}

function drawArt(family) {
  const img = h('img', { class: 'vart', alt: '' });
  artUrl(String(family)).then((url) => {
    img.src = url;
  });
  return img;
}
