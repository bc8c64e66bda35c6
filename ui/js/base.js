'use strict';
// Page frame: the backend bridge, the element builder, toasts, dialogs,
// settings helpers, the instance and account caches and the render cycle.

// The shell injects window.__QM__ into every page of ours before any script
// runs. invoke resolves with the reply or rejects with the plain error text;
// listen hands the handler {event, payload}. Nothing else talks to it.
function invoke(cmd, args) {
  return window.__QM__.invoke(cmd, args || {});
}
function listen(event, handler) {
  return window.__QM__.listen(event, handler);
}

// The page's state, every field declared here; the other scripts only
// assign them.
const state = {
  settings: null, // the stored settings (get_settings), null until read
  route: 'home', // the view shown
  player: null, // the signed-in player (player_info), null when unknown
  instances: [], // the instance list last read
  busy: new Set(), // ids of instances launching or running
  running: new Set(), // ids of instances whose game runs
  extra: new Map(), // instance id → further windows running
  progress: null, // the last "progress" event: {stage, done, total}
  identified: new Set(), // ids of instances whose mods were looked up once
  instanceId: null, // the instance page's instance
  tab: null, // the instance page's tab
  tabRefresh: null, // builds the instance page's tab anew
  // The content tab's choices: kind, sort, search, filter, open groups.
  contentView: { kind: 'all', sort: 'name', search: '', filter: 'all', open: new Set() },
  missingSeen: new Set(), // ids of instances whose missing files were pointed out
  addKind: null, // the add tab's kind
  addWorld: null, // the add tab's world (for data packs)
  modSource: null, // the add tab's catalogue
  logId: null, // the instance whose console is shown
  logEl: null, // the console tab's log element
  logEmpty: null, // the console tab's "no output yet" hint
  project: null, // the project page's project: {source, id, hit, instanceId, kind, from}
  projectTab: null, // the project page's tab
  setupStep: 0, // the first-start wizard's step
};

const $ = (sel) => document.querySelector(sel);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A rejection from the bridge is a plain string; anything else thrown on the
// page (a bug) still shows something readable.
const errText = (e) => (typeof e === 'string' ? e : e && e.message ? e.message : String(e));

// Element builder. Text is only ever added as text nodes, never parsed as HTML.
const TR_ATTRS = new Set(['placeholder', 'title', 'aria-label', 'alt']);
const PROP_KEYS = new Set(['checked', 'value', 'disabled', 'hidden']);

function h(tag, props, ...kids) {
  const el = document.createElement(tag);
  setProps(el, props);
  addKids(el, kids);
  return el;
}

function setProps(el, props) {
  for (const [key, value] of Object.entries(props || {})) {
    if (value == null || value === false) continue;
    if (key.startsWith('on')) el.addEventListener(key.slice(2), value);
    else if (key === 'class') el.setAttribute('class', value);
    else if (PROP_KEYS.has(key)) el[key] = value;
    else if (value === true) el.setAttribute(key, '');
    else el.setAttribute(key, TR_ATTRS.has(key) ? tr(String(value)) : String(value));
  }
}

function addKids(el, kids) {
  for (const kid of kids.flat()) {
    if (kid == null || kid === false) continue;
    el.append(kid instanceof Node ? kid : document.createTextNode(tr(String(kid))));
  }
}

// Vector graphics need their own namespace; same rules as h, no texts.
const SVG_NS = 'http://www.w3.org/2000/svg';
function svg(tag, attrs, ...kids) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value != null && value !== false) el.setAttribute(key, String(value));
  }
  for (const kid of kids.flat()) if (kid) el.append(kid);
  return el;
}

// Local images (instance icons, screenshots) come through our own scheme.
// Web views on Windows only reach custom schemes through a loopback host.
function pUrl(path) {
  return /windows/i.test(navigator.userAgent) ? 'http://quillomere.localhost/' + path : 'quillomere://' + path;
}

// Stroked line icons on a 24 by 24 grid.
const ICONS = {
  home: 'M3 11.5 12 4l9 7.5M5.5 9.5V20h5v-5.5h3V20h5V9.5',
  library: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z',
  discover: 'M10.5 4a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13zM15.3 15.3 20.5 20.5',
  shots: 'M3.5 8h4l1.5-2.5h6L16.5 8h4v11.5h-17zM12 10.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7z',
  console: 'M3.5 5h17v14h-17zM7 9.5l3 2.5-3 2.5M12 15h5',
  worlds: 'M12 3.5a8.5 8.5 0 1 0 0 17 8.5 8.5 0 0 0 0-17zM3.5 12h17M12 3.5c2.4 2.3 3.6 5.1 3.6 8.5s-1.2 6.2-3.6 8.5c-2.4-2.3-3.6-5.1-3.6-8.5s1.2-6.2 3.6-8.5z',
  plus: 'M12 5v14M5 12h14',
  download: 'M12 4v10.5M7.5 10 12 14.5 16.5 10M4.5 16v3.5h15V16',
  heart: 'M12 19.5S4 14.6 4 9.3C4 6.9 5.9 5 8.2 5c1.6 0 3 .9 3.8 2.2C12.8 5.9 14.2 5 15.8 5 18.1 5 20 6.9 20 9.3c0 5.3-8 10.2-8 10.2z',
  check: 'M5 12.5 10 17.5 19 7',
  play: 'M8 5.5v13l10.5-6.5z',
  server: 'M4 4.5h16v6H4zM4 13.5h16v6H4zM7.5 7.5h.01M7.5 16.5h.01M11 7.5h5.5M11 16.5h5.5',
  close: 'M6 6l12 12M18 6 6 18',
  edit: 'M4.5 19.5 5.3 15.6 15.6 5.3a1.9 1.9 0 0 1 2.7 0l.4.4a1.9 1.9 0 0 1 0 2.7L8.4 18.7zM13.8 7.1l3.1 3.1',
  settings: 'M4 7h9M17 7h3M4 17h3M11 17h9M15 4.5v5M9 14.5v5',
};

// Each icon is drawn once per page; every call returns a copy of its own.
const iconDrawings = new Map();

function icon(name) {
  if (!iconDrawings.has(name)) iconDrawings.set(name, drawIcon(name));
  return iconDrawings.get(name).cloneNode(true);
}

function drawIcon(name) {
  return svg('svg', {
    class: 'ic', viewBox: '0 0 24 24', width: 20, height: 20, fill: 'none', stroke: 'currentColor',
    'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true', focusable: 'false',
  }, svg('path', { d: ICONS[name] || '' }));
}

// Toasts stack at the bottom right and go away on their own.
const TOAST_MS = 3500;
const TOAST_ERROR_MS = 7000;

function toast(msg, error = false) {
  const el = h('div', { class: error ? 'toast error' : 'toast' }, msg);
  $('#toast').append(el);
  setTimeout(() => {
    el.classList.add('out');
    setTimeout(() => el.remove(), 200);
  }, error ? TOAST_ERROR_MS : TOAST_MS);
  return el;
}

// A command call that tells the player when it fails, then rejects as well.
async function call(cmd, args) {
  try {
    return await invoke(cmd, args);
  } catch (e) {
    toast(errText(e), true);
    throw e;
  }
}

// Dialogs: one at a time. Buttons labelled "cancel" are replaced by the X in
// the corner, so every dialog closes the same way. Opening a dialog moves
// the focus into it, Tab stays inside while it is open, and closing returns
// the focus to where it was; each dialog is named by its heading.
let modalOnClose = null;
let modalReturn = null;
let dialogIds = 0;

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

function runModalOnClose() {
  const fn = modalOnClose;
  modalOnClose = null;
  if (fn) fn();
}

// The shell of every dialog (and of the first-start wizard's card): a modal
// dialog element of the given classes ("dialog" when none are given), named
// by `label` when it has no heading, and busy while its content loads.
// openModal names the others by their heading, adds the X and takes the
// focus to the first control.
function dialogShell({ class: cls = 'dialog', label = null, busy = false }, ...kids) {
  return h('div', { class: cls, role: 'dialog', 'aria-modal': 'true', 'aria-label': label, 'aria-busy': busy ? 'true' : null }, kids);
}

function openModal(...children) {
  runModalOnClose();
  const modal = $('#modal');
  // A dialog that replaces another one returns the focus to where the first
  // one was opened from.
  if (modal.hidden) modalReturn = document.activeElement;
  modal.replaceChildren();
  addKids(modal, children);
  modal.hidden = false;
  for (const dlg of modal.querySelectorAll('.dialog')) {
    for (const b of dlg.querySelectorAll('button')) {
      const t = b.textContent.trim();
      if (t === 'Abbrechen' || t === 'Cancel') b.remove();
    }
    if (!dlg.querySelector('.dlg-x')) {
      dlg.prepend(h('button', { class: 'dlg-x ghost', title: 'Schließen', 'aria-label': 'Schließen', onclick: closeModal }, icon('close')));
    }
    const heading = dlg.querySelector('h1, h2, h3');
    if (heading && !dlg.hasAttribute('aria-label') && !dlg.hasAttribute('aria-labelledby')) {
      if (!heading.id) heading.id = `dlg-title-${++dialogIds}`;
      dlg.setAttribute('aria-labelledby', heading.id);
    }
  }
  const controls = focusables(modal);
  const first = controls.find((el) => !el.classList.contains('dlg-x')) || controls[0];
  if (first) first.focus();
}

function closeModal() {
  const modal = $('#modal');
  if (modal.hidden) return;
  runModalOnClose();
  modal.hidden = true;
  modal.replaceChildren();
  const back = modalReturn;
  modalReturn = null;
  if (back && back.isConnected && typeof back.focus === 'function') back.focus();
}

// What holds the keyboard: the open dialog, else the first-start wizard
// (the page behind it is inert, so Tab would leave the page for the
// window around it).
function focusLayer() {
  const modal = $('#modal');
  if (!modal.hidden) return modal;
  return document.body.classList.contains('setup-open') ? $('#setup') : null;
}

// Tab and Shift+Tab go round the controls of the layer that holds the
// keyboard.
function trapTab(e) {
  const layer = focusLayer();
  if (!layer) return;
  const controls = focusables(layer);
  if (!controls.length) return;
  const at = controls.indexOf(document.activeElement);
  let to = null;
  if (at < 0) to = e.shiftKey ? controls.length - 1 : 0;
  else if (!e.shiftKey && at === controls.length - 1) to = 0;
  else if (e.shiftKey && at === 0) to = controls.length - 1;
  if (to == null) return;
  e.preventDefault();
  controls[to].focus();
}

// Frame-wide listeners: backdrop clicks and Escape close the dialog, and the
// browser never handles dropped files itself (it would navigate to them).
$('#modal').addEventListener('click', (e) => {
  if (e.target === e.currentTarget) closeModal();
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') closeModal();
  else if (e.key === 'Tab') trapTab(e);
});
for (const type of ['dragover', 'drop']) document.addEventListener(type, (e) => e.preventDefault());

// Settings
function applySettings() {
  const s = state.settings || {};
  LANG = s.language === 'en' ? 'en' : 'de';
  const root = document.documentElement;
  root.lang = LANG;
  const nav = $('#nav');
  if (nav) nav.setAttribute('aria-label', tr('Hauptmenü'));
  root.dataset.motion = s.animations === false ? 'off' : 'on';
  root.style.setProperty('--px', `${s.pixel_scale ?? 2}px`);
  $('#view').classList.toggle('list-compact', !!s.compact_lists);
  applyTheme();
}

async function saveSettings(patch) {
  const stored = await call('save_settings', { settings: { ...state.settings, ...patch } });
  state.settings = stored;
  applySettings();
  if (Object.hasOwn(patch, 'modules')) renderNav();
  return stored;
}

// Instance cache: served from memory, compared with the disk in the
// background once the list is INSTANCE_CACHE_MS old. The generation keeps a
// read that was overtaken by a change from storing its older result.
const INSTANCE_CACHE_MS = 2000;
let instCache = null;
let instRequest = null;
let instGeneration = 0;
let instCheckedAt = 0;

function readInstances(background) {
  if (instRequest) return instRequest;
  const generation = instGeneration;
  instCheckedAt = Date.now();
  const req = (background ? invoke : call)('list_instances', {}).then((list) => {
    if (generation === instGeneration) {
      instCache = list;
      instCheckedAt = Date.now();
    }
    return list;
  });
  instRequest = req;
  const clear = () => {
    if (instRequest === req) instRequest = null;
  };
  req.then(clear, clear);
  return req;
}

async function listInstances() {
  if (instCache) {
    if (Date.now() - instCheckedAt >= INSTANCE_CACHE_MS) revalidateInstances();
    return instCache;
  }
  return readInstances(false);
}

function revalidateInstances() {
  if (instRequest) return;
  const generation = instGeneration;
  // Compared when the answer comes, not now: the click that asked for the
  // list waits for nothing. The lists are never changed in place.
  const before = instCache;
  readInstances(true).then((list) => {
    if (generation !== instGeneration || JSON.stringify(list) === JSON.stringify(before)) return;
    if (['home', 'library', 'instance'].includes(state.route)) showInstances(list);
  }, () => {});
}

function forgetInstances() {
  instGeneration++;
  instCache = null;
  instRequest = null;
  instCheckedAt = 0;
}

function refresh() {
  forgetInstances();
  return render();
}

// Like refresh(), for changes that keep the list's members (a game started
// or ended): the shown library changes only the cards whose data changed.
async function refreshCards() {
  forgetInstances();
  // A render under way may still show an older list: let a new one win.
  if (state.route !== 'library' || rendersRunning) return render();
  const seq = renderSeq;
  let list;
  try {
    list = await readInstances(true);
  } catch {
    return render(); // the render's own read shows the error
  }
  if (seq === renderSeq) showInstances(list);
}

// Shows a newer instance list: card by card in the shown library when the
// same instances are listed in the same order, else by a new render.
function showInstances(list) {
  if (!(state.route === 'library' && patchLibrary(list))) render();
}

let appVersionText = null;
async function appVersion() {
  if (appVersionText == null) appVersionText = await call('app_version');
  return appVersionText;
}

// Account cache: the kept list answers at once, a background read keeps it current.
let accountCache = null;
let accountRequest = null;

// `quiet` reads without an error toast (the start of the page).
async function listAccounts(quiet = false) {
  if (!accountCache) {
    accountCache = await (quiet ? invoke : call)('list_accounts');
    return accountCache;
  }
  if (!accountRequest) {
    const before = JSON.stringify(accountCache);
    accountRequest = invoke('list_accounts')
      .then((list) => {
        if (JSON.stringify(list) !== before) {
          accountCache = list;
          if (state.route === 'settings') render();
        }
      }, () => {})
      .finally(() => {
        accountRequest = null;
      });
  }
  return accountCache;
}

function forgetAccounts() {
  accountCache = null;
}

// Views by route; each fills a detached container.
const VIEWS = {
  home: (box) => viewHome(box),
  library: (box) => viewLibrary(box),
  instance: (box) => viewInstance(box),
  discover: (box) => viewDiscover(box),
  project: (box) => viewProject(box),
  shots: (box) => viewShots(box),
  settings: (box) => viewSettings(box),
};
// Placeholders shown while a view's data is slow to come (after
// LOADING_MS), so the player sees the view's shape instead of a blank page.
const VIEW_LOADING = {};
const IMAGE_WAIT_MS = 150;
const LOADING_MS = 100;
let renderSeq = 0;
let rendersRunning = 0;

function go(route) {
  state.route = route;
  viewFocusWanted = true;
  setActiveNav();
  return render();
}

// A view the player goes to (through the top bar, a card, any button that
// leads somewhere) takes the focus when it is swapped in, and so does a view
// built again whose focused element went with the old one: the keys that
// scroll (Page Up and Down, Home, End, the arrows) move it at once, and the
// next Tab goes to its first control. The view itself shows no focus ring.
// An open dialog or the first-start wizard keeps the focus it holds.
let viewFocusWanted = false;

function focusView() {
  const wanted = viewFocusWanted;
  viewFocusWanted = false;
  if (focusLayer()) return;
  const at = document.activeElement;
  if (at && at !== document.body && !(wanted && $('#nav').contains(at))) return;
  $('#view').focus({ preventScroll: true });
}

// Decoding by picture address: a picture shared by many elements (the logo
// of every card without an icon, the loader logos) is decoded once per page.
const decodedPictures = new Map();

function decodePicture(src) {
  let p = decodedPictures.get(src);
  if (!p) {
    const img = new Image();
    img.src = src;
    p = img.decode().catch(() => {});
    decodedPictures.set(src, p);
  }
  return p;
}

// Long lists (the library, the content tab) put every item in its place
// with their view, so the view has its whole height from its first frame and
// the last item is where the scroll bar says. The items that fill the screen
// are built whole; every other one starts as its own element, empty and as
// high as a whole one, and gets its contents once it comes within a screen
// of the shown part (or takes the focus). So a list of hundreds costs little
// more than its first screen, and no work waits behind it.
const NEAR_VIEW = '100% 0px';

// How many list items cover the view down to its bottom edge, from `top`
// (by default where it will be scrolled to: a view built again keeps its
// place): items at least `lineHeight` pixels high, as many side by side as
// fit when at least `itemWidth` pixels wide with `gap` pixels between them
// (one when 0), the list starting at least `above` pixels below the top of
// the view's contents. Never too few; a few too many.
function screenful(lineHeight, itemWidth = 0, gap = 0, top = null, above = 0) {
  const view = $('#view');
  if (top == null) top = view.dataset.route === state.route ? view.scrollTop : 0;
  const width = view.clientWidth || innerWidth;
  const across = itemWidth ? Math.max(1, Math.floor((width + gap) / (itemWidth + gap))) : 1;
  return across * Math.ceil(Math.max(0, top + (view.clientHeight || innerHeight) - above) / lineHeight);
}

// `build(item, later)` puts the element of one of `items` in place, in
// order. It hands `later(el, fill)` an element it has put in place to be
// filled by `fill(el)`: the first `first` items' elements are filled at once,
// the others once they come near. A list filled anew forgets the items of its
// last filling. An element left waiting costs no more than itself: a long
// list makes hundreds of them with its view. Near means within a screen of
// the shown part of `root`, the box the list scrolls in (the view unless
// given). With `standIn(count)`, the
// list's first frame holds only the first `first` items and, in place of the
// `count` after them, the one element `standIn` puts in place, exactly as
// high as they will be; they replace it in the task after that frame.
function fillList(list, items, build, first, standIn = null, root = null) {
  if (list.nearView) {
    list.nearView.disconnect();
    list.itemSizes.disconnect();
  } else {
    list.addEventListener('focusin', (e) => fillItem(e.target));
  }
  const near = new IntersectionObserver((seen) => {
    for (const entry of seen) {
      if (!entry.isIntersecting) continue;
      near.unobserve(entry.target);
      fillItem(entry.target);
    }
  }, { root: root || $('#view'), rootMargin: NEAR_VIEW });
  list.nearView = near;
  list.itemSizes = itemSizes(list);
  const shown = [];
  const now = (el, fill) => {
    fill(el);
    el.style.contentVisibility = 'visible';
    shown.push(el);
    list.itemSizes.observe(el);
  };
  const waiting = [];
  const later = (el, fill) => {
    el.className += ' unfilled';
    el.fillLater = fill;
    waiting.push(el);
  };
  const built = standIn ? Math.min(first, items.length) : items.length;
  for (let i = 0; i < built; i++) build(items[i], i < first ? now : later);
  const stand = built < items.length ? standIn(items.length - built) : null;
  // The frame that first shows the list carries only its screen. The items
  // filled at once are laid out with it whole: as items that skip their
  // contents while off the screen they would first be laid out empty, found
  // on the screen, and laid out again in that frame. From the task after
  // that frame they skip like the others, and the waiting items are watched
  // (the first look at hundreds of them is no part of that frame either),
  // and the items a stand-in stood for are built in its place.
  requestAnimationFrame(() => setTimeout(() => {
    for (const el of shown) el.style.removeProperty('content-visibility');
    if (list.nearView !== near) return;
    if (stand) {
      stand.remove();
      for (let i = built; i < items.length; i++) build(items[i], later);
    }
    for (const el of waiting) if (el.fillLater) near.observe(el);
  }, 0));
}

// Gives an item still waiting for its contents (or nothing) its contents.
function fillItem(el) {
  const fill = el.fillLater;
  if (!fill) return;
  el.fillLater = null;
  el.classList.remove('unfilled');
  fill(el);
}

// The empty items take the height of the list's whole ones built with it:
// --item-h, the height of the contents of the lowest one (a card in a grid
// row stretches to the row's tallest), which the style sheets give every
// item that is skipped or empty. The sizes come with the frame's own layout,
// before it is painted; the style sheets' starting value is the usual one, so
// mostly nothing changes. Only items whose contents are laid out count: a
// whole one past the view's edge skips its contents and reports the height
// kept for it, not its own.
function itemSizes(list) {
  const heights = new Map();
  return new ResizeObserver((seen) => {
    for (const entry of seen) {
      const inner = entry.target.firstElementChild;
      heights.set(entry.target, inner && inner.checkVisibility({ contentVisibilityAuto: true }) ? entry.contentRect.height : 0);
    }
    const shown = [...heights.values()].filter((h) => h > 0);
    if (!shown.length) return;
    const height = Math.min(...shown);
    if (Math.abs(height - parseFloat(getComputedStyle(list).getPropertyValue('--item-h'))) > 0.2) list.style.setProperty('--item-h', `${height}px`);
  });
}

function showLoading(route) {
  const view = $('#view');
  view.replaceChildren(...VIEW_LOADING[route]());
  view.dataset.loading = route;
  view.setAttribute('aria-busy', 'true');
  view.scrollTop = 0;
}

// Builds the view off-screen and swaps it in whole once its images are
// decoded (waiting at most IMAGE_WAIT_MS), so nothing pops in after the swap.
// The last render started wins.
async function render() {
  rendersRunning++;
  try {
    await renderView(++renderSeq);
  } finally {
    rendersRunning--;
  }
}

async function renderView(seq) {
  const route = Object.hasOwn(VIEWS, state.route) ? state.route : 'home';
  const box = h('div');
  const view = $('#view');
  const building = (async () => VIEWS[route](box))().catch((e) => {
    // The view's own calls have shown their toasts; show what was built.
    console.error(e);
  });
  if (Object.hasOwn(VIEW_LOADING, route) && view.dataset.route !== route) {
    const slow = await Promise.race([building.then(() => false), sleep(LOADING_MS).then(() => true)]);
    if (slow && seq === renderSeq) showLoading(route);
  }
  await building;
  if (seq !== renderSeq) return;
  const sources = new Set();
  for (const img of box.querySelectorAll('img')) {
    const src = img.getAttribute('src');
    if (img.loading !== 'lazy' && src && !img.complete) sources.add(img.src);
  }
  if (sources.size) {
    await Promise.race([Promise.all([...sources].map(decodePicture)), sleep(IMAGE_WAIT_MS)]);
    if (seq !== renderSeq) return;
  }
  const top = view.dataset.route === route ? view.scrollTop : 0;
  view.replaceChildren(...box.childNodes);
  view.dataset.route = route;
  delete view.dataset.loading;
  view.removeAttribute('aria-busy');
  view.scrollTop = top;
  focusView();
  if (state.progress) applyProgress();
  if (route !== 'library') warmLibrary();
}
