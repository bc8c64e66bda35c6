'use strict';
// Small pieces several views share: time texts, tags, progress bars, the
// drop-down list, the segmented control, placeholders, icons and sizes.

const LOADER_NAMES = { vanilla: 'Vanilla', fabric: 'Fabric', quilt: 'Quilt', forge: 'Forge', neoforge: 'NeoForge' };

// German text for when an instance was last played (Unix seconds).
function ago(ts) {
  if (!ts) return 'Noch nie gespielt';
  const m = Math.max(0, Math.round((Date.now() / 1000 - ts) / 60));
  if (m < 1) return 'Gerade eben gespielt';
  if (m < 60) return `Zuletzt vor ${m} Min.`;
  if (m < 1440) return `Zuletzt vor ${Math.round(m / 60)} Std.`;
  return `Zuletzt vor ${Math.round(m / 1440)} Tagen`;
}

// German play-time text, or "" when there is none or the player hides it.
function fmtPlaytime(secs) {
  if (!secs || (state.settings && state.settings.show_playtime === false)) return '';
  if (secs < 60) return 'unter 1 Min. gespielt';
  const m = Math.floor(secs / 60);
  if (m < 60) return `${m} Min. gespielt`;
  const hours = Math.floor(secs / 3600);
  if (hours >= 100) return `${hours} Std.` + ' gespielt';
  return `${hours} Std. ${m % 60} Min.` + ' gespielt';
}

function metaLine(inst) {
  return [ago(inst.last_played), fmtPlaytime(inst.playtime_secs)].filter(Boolean).map(tr).join(' · ');
}

function loaderLogo(loader, size = 14) {
  if (loader === 'vanilla') {
    const c = cube('vanilla');
    c.classList.add('loader-logo');
    c.style.width = c.style.height = `${size}px`;
    return c;
  }
  const ext = loader === 'forge' ? '.jpg' : '.png';
  return h('img', { class: 'loader-logo', src: `art/loader-${loader}${ext}`, width: size, height: size, alt: '' });
}

function tags(inst) {
  return h('div', { class: 'tags' },
    h('span', { class: 'tag' }, inst.mc_version),
    h('span', { class: 'tag accent' }, loaderLogo(inst.loader), LOADER_NAMES[inst.loader] || inst.loader));
}

function statusLine(inst) {
  if (state.running.has(inst.id)) return h('div', { class: 'small status-run' }, 'Minecraft läuft');
  return progressBar();
}

function progressBar() {
  return h('div', { class: 'progress' },
    h('div', { class: 'small dim', 'data-progress-text': true }, 'Bereite vor …'),
    h('div', { class: 'bar', 'data-progress-bar': true }, h('div', { class: 'fill', style: 'width: 0%' })));
}

// One progress value for the whole page; bars are patched at most once a frame.
let progressQueued = false;

function onProgress(value) {
  state.progress = value;
  if (progressQueued) return;
  progressQueued = true;
  requestAnimationFrame(() => {
    progressQueued = false;
    applyProgress();
  });
}

function applyProgress() {
  const p = state.progress;
  if (!p) return;
  const pct = p.total ? Math.round((100 * p.done) / p.total) : 0;
  for (const el of document.querySelectorAll('[data-progress-text]')) el.textContent = `${p.stage} ${p.done}/${p.total}`;
  for (const el of document.querySelectorAll('[data-progress-bar] .fill')) el.style.width = `${pct}%`;
}

// The launcher's own drop-down list. Options are [key, label, thumbnail
// maker]; a label is a text of ours (translated) or a maker of the node to
// show (an outside name, shown as it is).
const optionLabel = (label) => (typeof label === 'function' ? label() : label);

let openDropdown = null;

function dropdown({ options, value, onChange, label }) {
  let current = value;
  let menu = null;
  const btn = h('button', { type: 'button', class: 'dropdown', 'aria-haspopup': 'listbox', 'aria-expanded': 'false', 'aria-label': label });
  const shown = () => options.find((o) => o[0] === current) || options[0];
  const paint = () => {
    const o = shown();
    btn.replaceChildren();
    addKids(btn, [o && o[2] ? o[2]() : null, h('span', { class: 'dd-label' }, o ? optionLabel(o[1]) : ''), h('span', { class: 'dd-arrow', 'aria-hidden': 'true' })]);
  };
  const api = { close };
  const items = () => [...menu.querySelectorAll('.dd-item')];

  function close(refocus) {
    if (!menu) return;
    menu.remove();
    menu = null;
    btn.setAttribute('aria-expanded', 'false');
    document.removeEventListener('pointerdown', outside, true);
    window.removeEventListener('resize', onResize);
    if (openDropdown === api) openDropdown = null;
    if (refocus) btn.focus();
  }
  function outside(e) {
    if (menu && !menu.contains(e.target) && !btn.contains(e.target)) close(false);
  }
  function onResize() {
    close(false);
  }
  function choose(key) {
    close(true);
    if (key === current) return;
    current = key;
    paint();
    if (onChange) onChange(key);
  }
  function keys(e) {
    const list = items();
    const at = list.indexOf(document.activeElement);
    let to = null;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close(true);
      return;
    }
    if (e.key === 'ArrowDown') to = Math.min(list.length - 1, at + 1);
    else if (e.key === 'ArrowUp') to = Math.max(0, at - 1);
    else if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = list.length - 1;
    if (to == null) return;
    e.preventDefault();
    list[to].focus();
  }
  function place() {
    const r = btn.getBoundingClientRect();
    const below = innerHeight - r.bottom - 12;
    const above = r.top - 20;
    menu.style.minWidth = `${r.width}px`;
    menu.style.maxHeight = `${Math.max(160, Math.max(below, above))}px`;
    const mw = menu.offsetWidth;
    const mh = menu.offsetHeight;
    menu.style.left = `${Math.max(8, Math.min(r.left, innerWidth - mw - 8))}px`;
    menu.style.top = below >= Math.min(mh, 220) ? `${r.bottom + 6}px` : `${Math.max(8, r.top - 6 - mh)}px`;
  }
  function open() {
    if (openDropdown) openDropdown.close(false);
    menu = h('div', { class: 'dd-menu', role: 'listbox', onkeydown: keys },
      options.map(([key, lbl, thumb]) => {
        const on = key === current;
        return h('button', { type: 'button', role: 'option', class: on ? 'dd-item on' : 'dd-item', 'aria-selected': on ? 'true' : 'false', onclick: () => choose(key) },
          thumb ? thumb() : null, h('span', { class: 'dd-label' }, optionLabel(lbl)), on ? icon('check') : null);
      }));
    document.body.append(menu);
    openDropdown = api;
    btn.setAttribute('aria-expanded', 'true');
    place();
    const target = menu.querySelector('.dd-item.on') || menu.querySelector('.dd-item');
    if (target) {
      target.focus();
      target.scrollIntoView({ block: 'nearest' });
    }
    document.addEventListener('pointerdown', outside, true);
    window.addEventListener('resize', onResize);
  }

  btn.addEventListener('click', () => (menu ? close(true) : open()));
  Object.defineProperty(btn, 'value', {
    get: () => current,
    set: (v) => {
      current = v;
      paint();
    },
  });
  paint();
  return btn;
}

// Buttons of which one is pressed, with a pill gliding under the pressed one.
function segmented(items, current, onPick) {
  const pill = h('span', { class: 'seg-pill', 'aria-hidden': 'true' });
  const buttons = items.map(([id, label]) => h('button', {
    type: 'button', class: 'seg-btn', 'aria-pressed': String(id === current),
    onclick: () => {
      if (id === current) return;
      press(id, false);
      onPick(id);
    },
  }, label));
  const el = h('div', { class: 'segmented', role: 'group' }, pill, buttons);

  function press(id, instant) {
    current = id;
    items.forEach(([bid], i) => buttons[i].setAttribute('aria-pressed', String(bid === id)));
    place(instant);
  }
  function place(instant) {
    const i = items.findIndex(([bid]) => bid === current);
    if (i < 0) {
      pill.style.opacity = '0';
      return;
    }
    const b = buttons[i];
    if (instant) pill.classList.add('instant');
    pill.style.width = `${b.offsetWidth}px`;
    pill.style.transform = `translateX(${b.offsetLeft}px)`;
    pill.style.opacity = '1';
    if (instant) {
      void pill.offsetWidth;
      pill.classList.remove('instant');
    }
  }
  new ResizeObserver(() => place(true)).observe(el);
  el.set = (id) => press(id, false);
  return el;
}

function skeleton(count = 4, height = 84) {
  return h('div', { class: 'skeleton-list', 'aria-hidden': 'true' },
    Array.from({ length: count }, () => h('div', { class: 'skeleton', style: `height: ${height}px` })));
}

// The address of an instance's own icon (`inst.icon` set).
function instIconUrl(inst) {
  return pUrl(`icon/${encodeURIComponent(inst.id)}/${inst.icon}`);
}

// An instance's own icon, or the launcher logo for one without an icon or
// whose icon file cannot be shown (gone, unreadable, not a picture).
function instIcon(inst, big = false) {
  const box = h('div', { class: big ? 'inst-icon big' : 'inst-icon' });
  const launcherLogo = () => h('img', { src: 'logo.png', alt: '', decoding: 'async' });
  if (!inst.icon) {
    box.append(launcherLogo());
    return box;
  }
  box.classList.add('custom');
  const img = h('img', { src: instIconUrl(inst), alt: '', decoding: 'async' });
  img.addEventListener('error', () => box.classList.remove('custom'), { once: true });
  box.append(withFallback(img, launcherLogo));
  return box;
}

// A picture that gives way to a stand-in when it fails to load (offline, a
// blocked host, a refused certificate). The stand-in takes the picture's
// place with the picture's classes, size attributes and inline style, so it
// sits where the picture sat and is exactly as large: a thumbnail stays a
// thumbnail. `own` names classes that describe the picture itself and do not
// carry over. Returns the picture.
function withFallback(img, standIn, own = []) {
  img.addEventListener('error', () => {
    const other = standIn();
    for (const c of img.classList) if (!own.includes(c)) other.classList.add(c);
    if (other.tagName === 'IMG') {
      for (const a of ['width', 'height']) if (img.hasAttribute(a)) other.setAttribute(a, img.getAttribute(a));
    }
    if (img.style.cssText) other.style.cssText = img.style.cssText + other.style.cssText;
    img.replaceWith(other);
  }, { once: true });
  return img;
}

// The stand-in of a missing or failed outside picture: a box with a stone
// block of the given size class, for withFallback or in the picture's place.
const stoneBox = (cls = '', size = '') => h('div', { class: cls ? cls + ' ph' : 'ph' }, cube('stone', size));

// A project logo; without a URL, or when the picture fails, a box with a
// small stone block.
function logo(url) {
  const placeholder = () => stoneBox('logo', 'sm');
  if (!url) return placeholder();
  return withFallback(h('img', { class: 'logo', src: url, width: 52, height: 52, alt: '', loading: 'lazy', referrerpolicy: 'no-referrer' }), placeholder);
}

// Sizes in decimal units; the smallest size shown is 1 KB.
function fmtMb(bytes) {
  if (bytes >= 1000000) return fmt('decimal', bytes / 1000000) + ' MB';
  return fmt('whole', Math.max(1, Math.round(bytes / 1000))) + ' KB';
}

// Every date, size and number with decimals or in compact notation that the
// page shows is written here, in the UI's language and never in the
// machine's: German "15.12.2026", "23,5 GB" and "1,2 Mio.", English
// "12/15/2026", "23.5 GB" and "1.2M". Kinds: 'whole' (rounded to a whole
// number), 'decimal' (one decimal), 'compact' (a count in short form) and
// 'date' (the day of a Date in the local time zone).
const FORMAT_LOCALES = { de: 'de-DE', en: 'en-US' };
const FORMAT_OPTIONS = {
  whole: { maximumFractionDigits: 0 },
  decimal: { minimumFractionDigits: 1, maximumFractionDigits: 1 },
  compact: { notation: 'compact' },
};
const formatters = new Map();
function fmt(kind, value, lang = LANG) {
  const locale = FORMAT_LOCALES[lang] || FORMAT_LOCALES.de;
  const key = locale + ' ' + kind;
  let f = formatters.get(key);
  if (!f) {
    f = kind === 'date' ? new Intl.DateTimeFormat(locale) : new Intl.NumberFormat(locale, FORMAT_OPTIONS[kind]);
    formatters.set(key, f);
  }
  return f.format(value);
}

function openUrl(url) {
  return call('open_url', { url }).catch(() => {});
}
