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

// An isometric block on a 32 by 32 grid: top, left and right face.
function cube(loader, size = '') {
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
