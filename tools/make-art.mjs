// Draws the front end's raster pictures (the logo badge and the loader
// marks) from the pixel maps below and writes them into ui/. Run it after
// changing a drawing:  node tools/make-art.mjs
// It renders through Chromium with playwright-core from tests/ui.
import { createRequire } from 'node:module';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, '..');
const require = createRequire(path.join(root, 'tests/ui/package.json'));
const { chromium } = require('playwright-core');

// Pixel maps: one character per pixel, '.' is empty; colours per drawing.
const GLYPHS = {
  Q: ['.####.', '##..##', '##..##', '##..##', '##.###', '##..##', '.###.#'],
  L: ['##....', '##....', '##....', '##....', '##....', '##....', '######'],
};

const LOADERS = {
  // A woven patch: fabric.
  fabric: {
    colors: { a: '#e3d3a1', b: '#c9b47a', c: '#7a6a45' },
    rows: ['cccccccccccccccc', 'caaaaaaaaaaaaaac', 'cabababababababc', 'caaaaaaaaaaaaaac', 'cbababababababac',
      'caaaaaaaaaaaaaac', 'cabababababababc', 'caaaaaaaaaaaaaac', 'cbababababababac', 'caaaaaaaaaaaaaac',
      'cabababababababc', 'caaaaaaaaaaaaaac', 'cbababababababac', 'caaaaaaaaaaaaaac', 'caaaaaaaaaaaaaac', 'cccccccccccccccc'],
  },
  // Four quilted squares: quilt.
  quilt: {
    colors: { a: '#a46fe0', b: '#7c4cc0', c: '#3a2160', d: '#d0b0ff' },
    rows: ['cccccccccccccccc', 'cddddddccaaaaaac', 'cdaaaaacbabbbbbc', 'cdaaaaacbabbbbbc', 'cdaaaaacbabbbbbc',
      'cdaaaaacbabbbbbc', 'cdaaaaacbabbbbbc', 'cccccccccccccccc', 'cccccccccccccccc', 'cbbbbbbccdddddcc',
      'cbaaaaacddaaaadc', 'cbaaaaacdaaaaadc', 'cbaaaaacdaaaaadc', 'cbaaaaacdaaaaadc', 'cbbbbbbccddddddc', 'cccccccccccccccc'],
  },
  // An anvil on a dark tile: forge.
  forge: {
    colors: { a: '#e08a5c', b: '#a85a34', c: '#2a1a12', d: '#f5b48e' },
    rows: ['cccccccccccccccc', 'cccccccccccccccc', 'cccccccccccccccc', 'cddddddddddddccc', 'caaaaaaaaaaaaaac',
      'ccbaaaaaaaaaaacc', 'cccbbaaaaaabbccc', 'ccccccaaaabccccc', 'ccccccaaaabccccc', 'ccccccaaaabccccc',
      'cccccaaaaaabcccc', 'ccccaaaaaaaabccc', 'cccbbbbbbbbbbbcc', 'cccccccccccccccc', 'cccccccccccccccc', 'cccccccccccccccc'],
  },
  // An anvil with a spark: neoforge.
  neoforge: {
    colors: { a: '#f2c94c', b: '#b08a1c', c: '#1e1a10', d: '#fff3b0' },
    rows: ['cccccccccccccccc', 'cccccccccccdcccc', 'ccccccccccdddccc', 'cddddddddddd.ccc', 'caaaaaaaaaaaaaac',
      'ccbaaaaaaaaaaacc', 'cccbbaaaaaabbccc', 'ccccccaaaabccccc', 'ccccccaaaabccccc', 'ccccccaaaabccccc',
      'cccccaaaaaabcccc', 'ccccaaaaaaaabccc', 'cccbbbbbbbbbbbcc', 'cccccccccccccccc', 'cccccccccccccccc', 'cccccccccccccccc'],
  },
};

function pixels(rows, colors, scale, ox = 0, oy = 0) {
  let out = '';
  rows.forEach((row, y) => [...row].forEach((ch, x) => {
    if (colors[ch]) out += `<rect x="${ox + x * scale}" y="${oy + y * scale}" width="${scale}" height="${scale}" fill="${colors[ch]}"/>`;
  }));
  return out;
}

// The logo: the product's initials on a rounded badge, 160 by 108.
function logoSvg() {
  const s = 8;
  const glyphW = 6 * s;
  const gap = s * 2;
  const ox = (160 - (glyphW * 2 + gap)) / 2;
  const oy = (108 - 7 * s) / 2;
  const letter = (g, x, color) => pixels(GLYPHS[g], { '#': color }, s, x, oy);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="108" viewBox="0 0 160 108" shape-rendering="crispEdges">
<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#4d88ee"/><stop offset="1" stop-color="#234fa0"/></linearGradient></defs>
<rect x="4" y="4" width="152" height="100" rx="22" fill="#07090d"/>
<rect x="8" y="8" width="144" height="92" rx="18" fill="url(#g)"/>
<rect x="8" y="8" width="144" height="8" rx="4" fill="#7aa6ff" opacity=".55"/>
${letter('Q', ox + 4, '#07090d')}${letter('L', ox + glyphW + gap + 4, '#07090d')}
${letter('Q', ox, '#ffffff')}${letter('L', ox + glyphW + gap, '#ffffff')}
</svg>`;
}

function loaderSvg(name) {
  const { rows, colors } = LOADERS[name];
  return `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32" shape-rendering="crispEdges">${pixels(rows, colors, 2)}</svg>`;
}

async function render(page, svgText, w, h, type) {
  const url = await page.evaluate(async ({ svgText, w, h, type }) => {
    const img = new Image();
    img.src = 'data:image/svg+xml;base64,' + btoa(svgText);
    await img.decode();
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    if (type === 'image/jpeg') {
      g.fillStyle = '#2a1a12';
      g.fillRect(0, 0, w, h);
    }
    g.imageSmoothingEnabled = false;
    g.drawImage(img, 0, 0, w, h);
    return c.toDataURL(type, 0.95);
  }, { svgText, w, h, type });
  return Buffer.from(url.split(',')[1], 'base64');
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const page = await browser.newPage();
writeFileSync(path.join(root, 'ui/logo.png'), await render(page, logoSvg(), 160, 108, 'image/png'));
for (const name of Object.keys(LOADERS)) {
  const type = name === 'forge' ? 'image/jpeg' : 'image/png';
  const file = `ui/art/loader-${name}.${name === 'forge' ? 'jpg' : 'png'}`;
  writeFileSync(path.join(root, file), await render(page, loaderSvg(name), 32, 32, type));
}
await browser.close();
