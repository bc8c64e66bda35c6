'use strict';
// Who plays: the signed-in player, the account button and menu of the top
// bar, the sign-in prompt, skin heads and the turnable skin figure. An
// account switch shows the new player at once; the saving catches up.

const DEFAULT_SKIN = 'art/default-skin.png';
const SKIN_CACHE_MAX = 12;

async function loadPlayer() {
  state.player = await call('player_info');
  return state.player;
}

const samePlayer = (a, b) => !!a && !!b && a.skin === b.skin && a.name === b.name && a.signed_in === b.signed_in;

// Fetches the active account's skin again; quiet on failure, and a reply
// for an account that is no longer active is dropped.
async function refreshSkin() {
  const shown = state.player;
  if (!shown || !shown.signed_in) return;
  const active = state.settings && state.settings.active_account;
  let reply;
  try {
    reply = await invoke('refresh_skin');
  } catch {
    return;
  }
  if ((state.settings && state.settings.active_account) !== active || !reply) return;
  const cur = state.player || {};
  if (samePlayer(reply, cur) && reply.skin_error === cur.skin_error) return;
  state.player = reply;
  updateAccountButton();
  if (state.route === 'home') patchHome();
}

// Decoded skins by URL, oldest dropped beyond SKIN_CACHE_MAX, so heads draw
// in the frame they are made in. A skin that fails to load shows the default.
const skinCache = new Map();

function skinImage(url) {
  const key = url || DEFAULT_SKIN;
  let img = skinCache.get(key);
  if (img) return img;
  img = new Image();
  if (key !== DEFAULT_SKIN) {
    img.addEventListener('error', () => {
      img.src = DEFAULT_SKIN;
    }, { once: true });
  }
  img.src = key;
  skinCache.set(key, img);
  while (skinCache.size > SKIN_CACHE_MAX) skinCache.delete(skinCache.keys().next().value);
  return img;
}

const decoded = (img) => img.complete && img.naturalWidth > 0;

function whenDecoded(img, fn) {
  if (decoded(img)) fn();
  else img.addEventListener('load', fn, { once: true });
}

// The face of a skin on an 8 by 8 canvas, the hat drawn over it; the style
// sheet scales it up without smoothing.
function headCanvas(url) {
  const c = h('canvas', { class: 'avatar', width: 8, height: 8, 'aria-hidden': 'true' });
  const img = skinImage(url);
  whenDecoded(img, () => {
    const g = c.getContext('2d');
    g.imageSmoothingEnabled = false;
    g.clearRect(0, 0, 8, 8);
    g.drawImage(img, 8, 8, 8, 8, 0, 0, 8, 8);
    g.drawImage(img, 40, 8, 8, 8, 0, 0, 8, 8);
  });
  return c;
}

// Player names are names, not texts of ours: they never go through tr.
function nameNode(name) {
  return h('span', { class: 'nav-label' }, document.createTextNode(name));
}

function acctButton() {
  const p = state.player;
  if (p && p.signed_in) {
    return h('button', {
      class: 'nav-item acct', type: 'button', title: 'Konto: ' + p.name, 'aria-label': 'Konto wechseln, angemeldet als ' + p.name,
      'aria-haspopup': 'menu', 'aria-expanded': 'false', onclick: openAccountMenu,
    }, headCanvas(p.skin), nameNode(p.name));
  }
  return h('button', { class: 'nav-item acct signin', type: 'button', onclick: addAccount },
    h('span', { class: 'nav-label' }, 'Anmelden'));
}

function updateAccountButton() {
  const btn = document.querySelector('#nav .acct');
  if (!btn) {
    renderNav();
    return;
  }
  const p = state.player;
  if (p && p.signed_in && !btn.classList.contains('signin')) {
    btn.querySelector('.avatar').replaceWith(headCanvas(p.skin));
    btn.querySelector('.nav-label').replaceWith(nameNode(p.name));
    btn.setAttribute('title', tr('Konto: ' + p.name));
    btn.setAttribute('aria-label', tr('Konto wechseln, angemeldet als ' + p.name));
    return;
  }
  closeMenu();
  btn.replaceWith(acctButton());
  movePills(true);
}

// Home banner: only the name and the figure change; anything else about the
// player (a skin error line to show or drop) builds the view again.
function patchHome() {
  if (state.route !== 'home') return;
  const banner = document.querySelector('#view .hero');
  const p = state.player;
  if (!banner || !p || p.skin_error || banner.querySelector('.skin-error')) {
    render();
    return;
  }
  const heading = banner.querySelector('h1');
  if (heading) heading.textContent = p.signed_in ? p.name : tr('Quillomere Launcher');
  const fig = banner.querySelector('.skinwrap');
  if (fig && fig.figKey !== figureKey(p.skin, p.slim)) fig.replaceWith(skinFigure(p.skin, p.slim));
}

async function switchAccount(acc) {
  closeMenu();
  const shown = { signed_in: true, name: acc.name, skin: acc.skin || null, slim: false, skin_error: null };
  state.player = shown;
  if (state.settings) state.settings.active_account = acc.uuid;
  await skinImage(acc.skin).decode().catch(() => {});
  updateAccountButton();
  if (state.route === 'home') patchHome();
  let loaded;
  try {
    await saveSettings({ active_account: acc.uuid });
    loaded = await loadPlayer();
  } catch {
    return; // the toast told it; the display stays until the next refresh
  }
  if (!samePlayer(loaded, shown)) {
    updateAccountButton();
    if (state.route === 'home') patchHome();
  }
  refreshSkin();
}

async function addAccount() {
  closeMenu();
  let acc;
  try {
    acc = await call('ms_login');
  } catch {
    return;
  }
  forgetAccounts();
  try {
    state.settings = await call('get_settings');
    applySettings();
  } catch {
    // keep the page's settings
  }
  toast('Angemeldet als ' + acc.name);
  try {
    await loadPlayer();
  } catch {
    // the toast told it
  }
  updateAccountButton();
  render();
  refreshSkin();
  if (!$('#setup').hidden && typeof renderSetup === 'function') renderSetup();
}

// Account menu under the account button.
let acctMenu = null;
let acctMenuBuilding = false;
let acctMenuKey = '';

function closeMenu() {
  if (!acctMenu) return;
  acctMenu.remove();
  acctMenu = null;
  acctMenuKey = '';
  document.removeEventListener('pointerdown', menuOutside, true);
  document.removeEventListener('keydown', menuKeys, true);
  const btn = document.querySelector('#nav .acct');
  if (btn) btn.setAttribute('aria-expanded', 'false');
}

function menuOutside(e) {
  const btn = document.querySelector('#nav .acct');
  if (acctMenu && !acctMenu.contains(e.target) && !(btn && btn.contains(e.target))) closeMenu();
}

// Keys while the menu is open: arrows, Home and End move between its items
// (round at the ends), Escape closes it and returns to the account button,
// Tab closes it and moves on.
function menuKeys(e) {
  if (!acctMenu) return;
  if (e.key === 'Escape') {
    e.stopPropagation();
    closeMenu();
    const btn = document.querySelector('#nav .acct');
    if (btn) btn.focus();
    return;
  }
  if (e.key === 'Tab') {
    closeMenu();
    return;
  }
  const items = [...acctMenu.querySelectorAll('.menu-item')];
  if (!items.length) return;
  const at = items.indexOf(document.activeElement);
  let to = null;
  if (e.key === 'ArrowDown') to = at < 0 ? 0 : (at + 1) % items.length;
  else if (e.key === 'ArrowUp') to = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
  else if (e.key === 'Home') to = 0;
  else if (e.key === 'End') to = items.length - 1;
  if (to == null) return;
  e.preventDefault();
  e.stopPropagation();
  items[to].focus();
}

function focusMenu() {
  if (!acctMenu) return;
  const item = acctMenu.querySelector('.menu-item.on') || acctMenu.querySelector('.menu-item');
  if (item) item.focus();
}

// Refills the menu only when what it shows changes.
function fillMenu(list) {
  const active = state.settings && state.settings.active_account;
  const key = JSON.stringify([active, list.map((a) => [a.uuid, a.name, !!a.skin])]);
  if (!acctMenu || key === acctMenuKey) return;
  acctMenuKey = key;
  const focused = acctMenu.contains(document.activeElement) ? document.activeElement : null;
  const focusedUuid = focused && focused.dataset.uuid;
  acctMenu.replaceChildren(
    h('div', { class: 'menu-head small dim' }, 'Konto wechseln'),
    ...list.map((a) => {
      const on = a.uuid === active;
      return h('button', {
        type: 'button', role: 'menuitemradio', class: on ? 'menu-item on' : 'menu-item', 'aria-checked': on ? 'true' : 'false',
        'data-uuid': a.uuid, onclick: () => switchAccount(a),
      }, headCanvas(a.skin), h('span', { class: 'menu-label' }, document.createTextNode(a.name)), on ? icon('check') : null);
    }),
    h('div', { class: 'menu-sep', role: 'separator' }),
    h('button', { type: 'button', role: 'menuitem', class: 'menu-item add', onclick: addAccount },
      h('span', { class: 'menu-plus', 'aria-hidden': 'true' }, '+'), h('span', { class: 'menu-label' }, 'Konto hinzufügen')));
  // A refill keeps the keyboard where it was.
  if (focused) {
    const same = focusedUuid && [...acctMenu.querySelectorAll('.menu-item')].find((b) => b.dataset.uuid === focusedUuid);
    if (same) same.focus();
    else focusMenu();
  }
}

async function openAccountMenu() {
  if (acctMenu) {
    closeMenu();
    return;
  }
  if (acctMenuBuilding) return;
  acctMenuBuilding = true;
  let list;
  try {
    list = await listAccounts();
  } catch {
    return;
  } finally {
    acctMenuBuilding = false;
  }
  const btn = document.querySelector('#nav .acct');
  if (!btn) return;
  acctMenu = h('div', { class: 'menu acct-menu', role: 'menu', 'aria-label': 'Konto wechseln' });
  fillMenu(list || []);
  document.body.append(acctMenu);
  const r = btn.getBoundingClientRect();
  acctMenu.style.top = `${r.bottom + 6}px`;
  acctMenu.style.left = `${Math.max(8, Math.min(r.right - acctMenu.offsetWidth, innerWidth - acctMenu.offsetWidth - 8))}px`;
  btn.setAttribute('aria-expanded', 'true');
  // A kept list answers at once; when its background read brings changes,
  // the open menu follows.
  if (accountRequest) {
    accountRequest.then(() => {
      if (acctMenu && accountCache) fillMenu(accountCache);
    });
  }
  document.addEventListener('pointerdown', menuOutside, true);
  document.addEventListener('keydown', menuKeys, true);
  focusMenu();
  if ((list || []).some((a) => !a.skin)) {
    invoke('refresh_account_skins').then((fresh) => {
      if (!Array.isArray(fresh)) return;
      accountCache = fresh;
      for (const a of fresh) if (a.skin) skinImage(a.skin);
      fillMenu(fresh);
    }, () => {});
  }
}

function loginPrompt() {
  openModal(dialogShell({},
    h('h2', {}, 'Anmeldung nötig'),
    h('p', { class: 'dim' }, 'Zum Spielen brauchst du ein Microsoft-Konto mit Minecraft: Java Edition.'),
    h('div', { class: 'actions' },
      h('button', { type: 'button', class: 'primary', onclick: () => {
        closeModal();
        addAccount();
      } }, 'Mit Microsoft anmelden'),
      h('button', { type: 'button' }, 'Abbrechen'))));
}

// ---------------------------------------------------------------------------
// Skin figure: the skin as boxes on a plain 2D canvas, each face an affine
// copy of its texture region from one of five pre-shaded copies.

const FIG_W = 230;
const FIG_H = 310;
const FIG_SCALE = 8.4; // page pixels per skin pixel
const FIG_SHADES = [1, 0.9, 0.8, 0.7, 0.6];
const FIG_LIGHT = (() => {
  const v = [-0.3, -0.75, 0.6];
  const n = Math.hypot(...v);
  return v.map((c) => c / n);
})();
const FIG_FACES = {
  // top-left, top-right, bottom-left corners and the normal, in half sizes
  front: [[-1, -1, 1], [1, -1, 1], [-1, 1, 1], [0, 0, 1]],
  back: [[1, -1, -1], [-1, -1, -1], [1, 1, -1], [0, 0, -1]],
  right: [[-1, -1, -1], [-1, -1, 1], [-1, 1, -1], [-1, 0, 0]],
  left: [[1, -1, 1], [1, -1, -1], [1, 1, 1], [1, 0, 0]],
  top: [[-1, -1, -1], [1, -1, -1], [-1, -1, 1], [0, -1, 0]],
  bottom: [[-1, 1, 1], [1, 1, 1], [-1, 1, -1], [0, 1, 0]],
};

function headRegions(x, y) {
  return { right: [x, y + 8, 8, 8], front: [x + 8, y + 8, 8, 8], left: [x + 16, y + 8, 8, 8], back: [x + 24, y + 8, 8, 8],
    top: [x + 8, y, 8, 8], bottom: [x + 16, y, 8, 8] };
}
function bodyRegions(x, y) {
  return { right: [x, y + 4, 4, 12], front: [x + 4, y + 4, 8, 12], left: [x + 12, y + 4, 4, 12], back: [x + 16, y + 4, 8, 12],
    top: [x + 4, y, 8, 4], bottom: [x + 12, y, 8, 4] };
}
function armRegions(x, y, aw) {
  return { right: [x, y + 4, 4, 12], front: [x + 4, y + 4, aw, 12], left: [x + 4 + aw, y + 4, 4, 12], back: [x + 8 + aw, y + 4, aw, 12],
    top: [x + 4, y, aw, 4], bottom: [x + 4 + aw, y, aw, 4] };
}
function legRegions(x, y) {
  return { right: [x, y + 4, 4, 12], front: [x + 4, y + 4, 4, 12], left: [x + 8, y + 4, 4, 12], back: [x + 12, y + 4, 4, 12],
    top: [x + 4, y, 4, 4], bottom: [x + 8, y, 4, 4] };
}

// The boxes of a skin in drawing order (first layer, then the second one),
// each with its centre and size in skin pixels around the figure's middle
// and its texture regions per face. Old 64 by 32 skins repeat the right
// limbs for the left ones and have only the hat as second layer.
function skinBoxes(slim, old) {
  const aw = slim ? 3 : 4;
  const box = (name, unit, size, regions, grow = 1, layer = 1) => ({
    name, layer, center: [unit[0] / 8, unit[1] / 8 + 16 - 16, 0], size: size.map((s) => s * grow), regions,
  });
  const lArm = old ? [40, 16] : [32, 48];
  const lLeg = old ? [0, 16] : [16, 48];
  const boxes = [
    box('head', [0, -96], [8, 8, 8], headRegions(0, 0)),
    box('body', [0, -16], [8, 12, 4], bodyRegions(16, 16)),
    box('rightArm', [-32 - 4 * aw, -16], [aw, 12, 4], armRegions(40, 16, aw)),
    box('leftArm', [32 + 4 * aw, -16], [aw, 12, 4], armRegions(lArm[0], lArm[1], aw)),
    box('rightLeg', [-16, 80], [4, 12, 4], legRegions(0, 16)),
    box('leftLeg', [16, 80], [4, 12, 4], legRegions(lLeg[0], lLeg[1])),
  ];
  const second = [box('hat', [0, -96], [8, 8, 8], headRegions(32, 0), 1.07, 2)];
  if (!old) {
    second.push(
      box('jacket', [0, -16], [8, 12, 4], bodyRegions(16, 32), 1.05, 2),
      box('rightSleeve', [-32 - 4 * aw, -16], [aw, 12, 4], armRegions(40, 32, aw), 1.05, 2),
      box('leftSleeve', [32 + 4 * aw, -16], [aw, 12, 4], armRegions(48, 48, aw), 1.05, 2),
      box('rightTrousers', [-16, 80], [4, 12, 4], legRegions(0, 32), 1.05, 2),
      box('leftTrousers', [16, 80], [4, 12, 4], legRegions(0, 48), 1.05, 2));
  }
  return boxes.concat(second);
}

function shadedCopies(img) {
  return FIG_SHADES.map((b) => {
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    if (b < 1) {
      g.globalCompositeOperation = 'source-atop';
      g.fillStyle = `rgba(0, 0, 0, ${(1 - b).toFixed(2)})`;
      g.fillRect(0, 0, c.width, c.height);
    }
    return c;
  });
}

// Yaw turns around the vertical axis, then pitch around the horizontal one.
function rotate(p, yaw, pitch) {
  const cy = Math.cos(yaw);
  const sy = Math.sin(yaw);
  const cp = Math.cos(pitch);
  const sp = Math.sin(pitch);
  const x = p[0] * cy + p[2] * sy;
  const z1 = -p[0] * sy + p[2] * cy;
  return [x, p[1] * cp - z1 * sp, p[1] * sp + z1 * cp];
}

// The faces to draw for one pose, farthest first, each with its screen
// corners (skin pixels), its texture region and its shade index.
function figureFaces(boxes, yawDeg, pitchDeg) {
  const yaw = (yawDeg * Math.PI) / 180;
  const pitch = (pitchDeg * Math.PI) / 180;
  const faces = [];
  for (const b of boxes) {
    const half = b.size.map((s) => s / 2);
    for (const [name, [tl, tr, bl, n]] of Object.entries(FIG_FACES)) {
      const normal = rotate(n, yaw, pitch);
      if (normal[2] <= 0.001) continue;
      const at = (c) => rotate([b.center[0] + c[0] * half[0], b.center[1] + c[1] * half[1], b.center[2] + c[2] * half[2]], yaw, pitch);
      const mid = rotate([b.center[0] + n[0] * half[0], b.center[1] + n[1] * half[1], b.center[2] + n[2] * half[2]], yaw, pitch);
      const lit = Math.max(0, normal[0] * FIG_LIGHT[0] + normal[1] * FIG_LIGHT[1] + normal[2] * FIG_LIGHT[2]);
      const shadeIndex = Math.min(4, Math.max(0, Math.round((1 - lit) * 3.2)));
      faces.push({ box: b.name, face: name, tl: at(tl), tr: at(tr), bl: at(bl), depth: mid[2], region: b.regions[name], shade: shadeIndex });
    }
  }
  faces.sort((a, b) => a.depth - b.depth);
  return faces;
}

const figureKey = (url, slim) => (url || DEFAULT_SKIN) + '|' + (slim ? 'slim' : 'wide');
let figureSlot = null;

function skinFigure(url, slim) {
  const key = figureKey(url, slim);
  if (figureSlot && figureSlot.figKey === key) return figureSlot;
  const wrap = h('div', { class: 'skinwrap', 'aria-hidden': 'true' });
  wrap.figKey = key;
  figureSlot = wrap;
  const img = skinImage(url);
  whenDecoded(img, () => buildFigure(wrap, img, !!slim));
  return wrap;
}

function buildFigure(wrap, img, slim) {
  const dpr = Math.min(2, window.devicePixelRatio || 1);
  const canvas = h('canvas', { width: Math.round(FIG_W * dpr), height: Math.round(FIG_H * dpr) });
  canvas.style.width = `${FIG_W}px`;
  canvas.style.height = `${FIG_H}px`;
  const g = canvas.getContext('2d');
  const shades = shadedCopies(img);
  const boxes = skinBoxes(slim, img.naturalHeight <= 32);
  const fig = { yaw: -24, pitch: 0, hop: 0, vYaw: 0, vPitch: 0, mode: 'rest', frames: 0 };
  wrap.figure = fig;

  function draw() {
    fig.frames++;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, canvas.width, canvas.height);
    g.imageSmoothingEnabled = false;
    const cx = FIG_W / 2;
    const cy = FIG_H / 2 - 4;
    // A soft oval shadow on the ground; it stays while the figure hops.
    const gy = cy + 16 * FIG_SCALE + 6;
    g.setTransform(dpr, 0, 0, dpr * 0.22, 0, 0);
    const grad = g.createRadialGradient(cx, gy / 0.22, 0, cx, gy / 0.22, 70);
    grad.addColorStop(0, 'rgba(0, 0, 0, .45)');
    grad.addColorStop(1, 'rgba(0, 0, 0, 0)');
    g.fillStyle = grad;
    g.fillRect(cx - 80, gy / 0.22 - 80, 160, 160);
    const oy = cy - fig.hop;
    for (const f of figureFaces(boxes, fig.yaw, fig.pitch)) {
      const [sx, sy, sw, sh] = f.region;
      const a = ((f.tr[0] - f.tl[0]) * FIG_SCALE) / sw;
      const b = ((f.tr[1] - f.tl[1]) * FIG_SCALE) / sw;
      const c = ((f.bl[0] - f.tl[0]) * FIG_SCALE) / sh;
      const d = ((f.bl[1] - f.tl[1]) * FIG_SCALE) / sh;
      const e = cx + f.tl[0] * FIG_SCALE - a * sx - c * sy;
      const ff = oy + f.tl[1] * FIG_SCALE - b * sx - d * sy;
      g.setTransform(a * dpr, b * dpr, c * dpr, d * dpr, e * dpr, ff * dpr);
      g.drawImage(shades[f.shade], sx, sy, sw + 0.1, sh + 0.1, sx, sy, sw + 0.1, sh + 0.1);
    }
  }

  // Frames run only while the figure moves.
  let frameQueued = false;
  function tick() {
    frameQueued = false;
    if (fig.mode === 'spin') {
      const p = Math.max(0, Math.min(1, (performance.now() - fig.t0) / 750));
      fig.yaw = fig.yaw0 + 360 * (1 - (1 - p) ** 3);
      fig.hop = Math.sin(Math.PI * p) * 22;
      fig.pitch *= 0.88;
      if (p >= 1) {
        fig.hop = 0;
        fig.mode = 'rest';
      }
    } else if (fig.mode === 'coast') {
      fig.yaw += fig.vYaw;
      fig.pitch = clampPitch(fig.pitch + fig.vPitch);
      fig.vYaw *= 0.93;
      fig.vPitch *= 0.9;
      if (Math.abs(fig.vYaw) < 0.03 && Math.abs(fig.vPitch) < 0.03) fig.mode = 'rest';
    }
    draw();
    if (fig.mode === 'spin' || fig.mode === 'coast') queue();
  }
  function queue() {
    if (frameQueued) return;
    frameQueued = true;
    requestAnimationFrame(tick);
  }

  let press = null;
  canvas.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    canvas.setPointerCapture(e.pointerId);
    wrap.classList.add('grabbing');
    fig.mode = 'drag';
    fig.vYaw = 0;
    fig.vPitch = 0;
    press = { x: e.clientX, y: e.clientY, moved: 0, t: performance.now() };
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!press) return;
    const dx = e.clientX - press.x;
    const dy = e.clientY - press.y;
    press.x = e.clientX;
    press.y = e.clientY;
    press.moved += Math.hypot(dx, dy);
    fig.vYaw = 0.8 * dx;
    const pitch = clampPitch(fig.pitch - 0.4 * dy);
    fig.vPitch = pitch - fig.pitch;
    fig.yaw += fig.vYaw;
    fig.pitch = pitch;
    queue();
  });
  const release = (e) => {
    if (!press) return;
    if (canvas.hasPointerCapture(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
    wrap.classList.remove('grabbing');
    const click = press.moved < 6 && performance.now() - press.t < 350;
    press = null;
    if (click) {
      fig.mode = 'spin';
      fig.yaw0 = fig.yaw;
      fig.t0 = performance.now();
    } else {
      fig.mode = 'coast';
    }
    queue();
  };
  canvas.addEventListener('pointerup', release);
  canvas.addEventListener('pointercancel', release);

  wrap.replaceChildren(canvas);
  draw();
}

const clampPitch = (p) => Math.max(-35, Math.min(25, p));
