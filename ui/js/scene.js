'use strict';
// Colour and scenery switches on the root element, read by the style sheet:
// the landscape follows the local clock (day, dusk, night) and the calendar
// (four seasons and the three events with their own palettes and effects).

const EVENT_THEMES = new Set(['halloween', 'christmas', 'newyear']);
const LIGHTNING_MIN_MS = 25000;
const LIGHTNING_SPREAD_MS = 35000;
const FIREWORK_EDGE_NEAR_MS = 6 * 60 * 1000;
const FIREWORK_EDGE_AFTER_MS = 100;

function timeOfDay(date = new Date()) {
  const hour = date.getHours() + date.getMinutes() / 60;
  if (hour >= 7.5 && hour < 17.5) return 'day';
  if ((hour >= 5 && hour < 7.5) || (hour >= 17.5 && hour < 20)) return 'dusk';
  return 'night';
}

function themeFor(date = new Date()) {
  const m = date.getMonth() + 1;
  const d = date.getDate();
  if ((m === 10 && d >= 24) || (m === 11 && d === 1)) return 'halloween';
  if (m === 12 && d <= 26) return 'christmas';
  if ((m === 12 && d >= 27) || (m === 1 && d <= 2)) return 'newyear';
  if (m >= 3 && m <= 5) return 'spring';
  if (m >= 6 && m <= 8) return 'summer';
  if (m >= 9 && m <= 11) return 'autumn';
  return 'winter';
}

function colorFor(theme, pref) {
  if (pref && pref !== 'auto') return pref;
  return EVENT_THEMES.has(theme) ? theme : 'blue';
}

function sceneFile(theme, tod) {
  if (EVENT_THEMES.has(theme)) return `hero-${theme}.svg`;
  if (theme === 'none') return `hero-${tod}.svg`;
  return `hero-${theme}-${tod}.svg`;
}

// The fireworks run on 1 January from 00:00 to 00:29 local time.
function fireworksAt(date = new Date()) {
  return date.getMonth() === 0 && date.getDate() === 1 && date.getHours() === 0 && date.getMinutes() < 30;
}

function nextFireworkEdge(date = new Date()) {
  const y = date.getFullYear();
  const edges = [new Date(y, 0, 1, 0, 0), new Date(y, 0, 1, 0, 30), new Date(y + 1, 0, 1, 0, 0)];
  return Math.min(...edges.map((e) => e - date).filter((ms) => ms > 0));
}

const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;

let shownScene = null;
let scenePicture = null;
let lightningTimer = null;
let edgeTimer = null;

function applyTheme() {
  const s = state.settings || {};
  const now = new Date();
  const theme = s.seasonal === false ? 'none' : themeFor(now);
  const tod = timeOfDay(now);
  const effects = s.effects !== false;
  const root = document.documentElement;
  root.dataset.theme = theme;
  root.dataset.color = colorFor(theme, s.color);
  root.dataset.effects = effects ? 'on' : 'off';
  root.dataset.fireworks = fireworksAt(now) ? 'on' : 'off';

  const scene = 'art/' + sceneFile(theme, tod);
  if (scene !== shownScene) {
    // Decoded before it is shown, so the banner never flashes empty.
    shownScene = scene;
    scenePicture = new Image();
    scenePicture.src = scene;
    scenePicture.decode().catch(() => {});
  }
  root.style.setProperty('--scene', s.scene === false ? 'none' : `url("${scene}")`);

  clearTimeout(lightningTimer);
  lightningTimer = null;
  if (theme === 'halloween' && effects) scheduleLightning();

  clearTimeout(edgeTimer);
  edgeTimer = null;
  if (theme === 'newyear') {
    const edge = nextFireworkEdge(now);
    if (edge < FIREWORK_EDGE_NEAR_MS) edgeTimer = setTimeout(applyTheme, edge + FIREWORK_EDGE_AFTER_MS);
  }
}

function scheduleLightning() {
  clearTimeout(lightningTimer);
  lightningTimer = setTimeout(() => {
    const s = state.settings || {};
    if (document.visibilityState === 'visible' && !reducedMotion() && s.animations !== false) {
      const layer = document.querySelector('.hero .fx-lightning, .inst-hero .fx-lightning');
      if (layer) {
        layer.classList.remove('flash');
        void layer.offsetWidth; // restart the animation
        layer.classList.add('flash');
      }
    }
    scheduleLightning();
  }, LIGHTNING_MIN_MS + Math.random() * LIGHTNING_SPREAD_MS);
}

// The banner's effect layers: the lightning glow and the falling layer with
// its five items (snow on the layer itself, firework bursts on the items).
function sceneLayers() {
  return [
    h('div', { class: 'fx-lightning', 'aria-hidden': 'true' }),
    h('div', { class: 'fx-fall', 'aria-hidden': 'true' }, Array.from({ length: 5 }, () => h('span'))),
  ];
}
