'use strict';
// Game versions, version pictures, the "Neues Modpack" dialog (picture
// picker or simple form), the modpack file import and the dialog listing
// files that must be downloaded by hand.

const FAMILY_INFO = {
  '26.3': ['Minecraft 26.3', 'Das dritte Update 2026, im neuen Jahresschema von Mojang.', 'future'],
  '26.2': ['Minecraft 26.2', 'Das zweite Update 2026, im neuen Jahresschema von Mojang.', 'future'],
  '26.1': ['Minecraft 26.1', 'Das erste Update 2026 und der Start des neuen Jahresschemas.', 'future'],
  '1.21': ['Tricky Trials', 'Prüfungskammern, Windladungen und Kupfer in allen Formen.', 'trial'],
  '1.20': ['Trails & Tales', 'Kirschhaine, Bambus, Kamele und Archäologie.', 'cherry'],
  '1.19': ['The Wild', 'Mangrovensümpfe, die Tiefen Dunkelheit und der Warden.', 'wild'],
  '1.18': ['Caves & Cliffs II', 'Höhere Berge, tiefere Höhlen und eine neue Weltgenerierung.', 'mountain'],
  '1.17': ['Caves & Cliffs I', 'Amethyst, Kupfer, Axolotl und Ziegen.', 'amethyst'],
  '1.16': ['Nether Update', 'Karmesin- und Wirrwälder, Piglins und Netherit.', 'nether'],
  '1.15': ['Buzzy Bees', 'Bienen, Honig und Bienenstöcke.', 'honey'],
  '1.14': ['Village & Pillage', 'Neue Dörfer, Plünderer und Armbrüste.', 'village'],
  '1.13': ['Update Aquatic', 'Ozeane, Schildkröten, Delfine und Seetang.', 'ocean'],
  '1.12': ['World of Color', 'Beton, glasierte Keramik und Papageien.', 'color'],
  '1.11': ['Exploration Update', 'Waldanwesen, Totems und Shulkerkisten.', 'classic'],
  '1.10': ['Frostburn Update', 'Magmablöcke, Eisbären und Nether-Warzenblöcke.', 'classic'],
  '1.9': ['Combat Update', 'Schild, Elytren und das neue Kampfsystem.', 'classic'],
  '1.8': ['Bountiful Update', 'Der Klassiker für PvP und viele Server.', 'classic'],
  '1.7': ['The Update that Changed the World', 'Neue Biome und eine neue Weltgenerierung.', 'classic'],
  '1.6': ['Horse Update', 'Pferde, Esel, Namensschilder und Ressourcenpakete.', 'classic'],
  '1.5': ['Redstone Update', 'Trichter, Spender, Komparatoren und Redstone-Blöcke.', 'classic'],
  '1.4': ['Pretty Scary Update', 'Wither, Hexen, Fledermäuse und Kommandoblöcke.', 'classic'],
  '1.3': ['Minecraft 1.3', 'Dorfbewohner handeln mit Smaragden, dazu Einzelspieler im LAN.', 'classic'],
  '1.2': ['Minecraft 1.2', 'Dschungel, Ozelots und ein neues Weltformat.', 'classic'],
  '1.1': ['Minecraft 1.1', 'Superflache Welten und neue Sprachen.', 'classic'],
  '1.0': ['Adventure Update', 'Die erste Vollversion: Ende, Enderdrache und Brauen.', 'classic'],
};
const BUNDLED_FAMILIES = new Set(['1.6', '1.7', '1.8', '1.9', '1.10', '1.11', '1.12']);
const VERSION_GROUPS = [['release', 'Releases'], ['snapshot', 'Snapshots'], ['experimental', 'Experimentell'], ['aprilfools', 'Aprilscherze']];
const PICTURE_WAIT_MS = 1500;
// The small cards: at most this many side by side, and the smallest height
// of a line of them with the gap below it (the narrow dialog's), in pixels;
// so the cards filled with the grid always reach past its bottom edge.
const SMALL_CARDS_ACROSS = 4;
const SMALL_CARD_LINE = 74;
const SIMPLE_VERSIONS = 80;
// Pixels of one line when the wheel counts in lines.
const WHEEL_LINE = 40;

const noPictures = () => ({ byId: new Map(), byFamily: new Map() });

// Fetched once per page; a failed attempt is forgotten so the next call asks again.
// `versionsReady` and `imagesReady` tell whether the kept request has
// answered, so the dialog knows whether it has to show that it is loading.
let versionsRequest = null;
let versionsReady = false;
function loadVersions() {
  if (!versionsRequest) {
    const req = invoke('minecraft_versions');
    versionsRequest = req;
    versionsReady = false;
    req.then(() => {
      if (versionsRequest === req) versionsReady = true;
    }, () => {
      if (versionsRequest === req) versionsRequest = null;
    });
  }
  return versionsRequest;
}

let imagesRequest = null;
let imagesReady = false;
function loadVersionImages() {
  if (!imagesRequest) {
    imagesReady = false;
    imagesRequest = invoke('version_images').then(picturesFrom, () => {
      imagesRequest = null;
      return noPictures();
    });
    imagesRequest.then(() => {
      imagesReady = true;
    });
  }
  return imagesRequest;
}

// [version, url] pairs → a map by exact id and one by family; only plain
// release ids (1.21 or 1.21.4) stand for their family, the first one wins.
function picturesFrom(pairs) {
  const pics = noPictures();
  for (const pair of Array.isArray(pairs) ? pairs : []) {
    if (!Array.isArray(pair) || typeof pair[0] !== 'string' || typeof pair[1] !== 'string') continue;
    const [id, url] = pair;
    if (!pics.byId.has(id)) pics.byId.set(id, url);
    const family = familyOf(id);
    if (/^\d+\.\d+(\.\d+)?$/.test(id) && !pics.byFamily.has(family)) pics.byFamily.set(family, url);
  }
  return pics;
}

const familyOf = (id) => String(id).split('.').slice(0, 2).join('.');
const bundledImage = (family) => (BUNDLED_FAMILIES.has(family) ? `art/ver-${family}.webp` : null);
const familyInfo = (family) => FAMILY_INFO[family] || ['Minecraft ' + family, 'Neue Version von Mojang.', 'future'];

function pictureFor(v, pics) {
  if (v.category === 'aprilfools') return null;
  return pics.byId.get(v.id) || pics.byFamily.get(familyOf(v.id)) || null;
}

// A picture from a URL that falls back to the painted one when it fails;
// the painted one keeps the classes the caller gave the picture (a
// drop-down thumbnail stays one).
function versionPicture(url, family) {
  if (!url) return drawArt(family);
  const img = h('img', { class: 'vart photo', src: url, alt: '', loading: 'lazy', decoding: 'async', referrerpolicy: 'no-referrer' });
  return withFallback(img, () => drawArt(family), ['photo']);
}

function field(label, ...control) {
  return h('div', { class: 'field' }, h('div', { class: 'field-label small dim' }, label), control);
}

// The name field; Enter in it presses the dialog's create button.
function nameInput(create) {
  const input = h('input', {
    type: 'text', maxlength: 60, 'aria-label': 'Name',
    onkeydown: (e) => {
      if (e.key === 'Enter' && !create.disabled) {
        e.preventDefault();
        create.click();
      }
    },
  });
  input.value = tr('Mein Modpack');
  return input;
}

// Shown at once while the versions (and pictures) load: the dialog's
// heading over card-shaped placeholders. Closing it cancels the opening.
function creatingDialog(simple) {
  const state0 = { cancelled: false };
  openModal(dialogShell({ class: simple ? 'dialog picker-loading' : 'dialog picker-loading wide-load', busy: true },
    h('div', { class: 'picker-top' },
      h('div', {}, h('h2', {}, 'Neues Modpack'), h('p', { class: 'small dim' }, 'Lädt …'))),
    simple ? skeleton(3, 44) : h('div', { class: 'picker-skeleton' }, skeleton(6, 120))));
  modalOnClose = () => {
    state0.cancelled = true;
  };
  return state0;
}

async function createDialog() {
  const s = state.settings || {};
  const simple = s.version_picker === 'simple';
  const withPictures = s.version_pictures !== false;
  const loading = versionsReady && (simple || !withPictures || imagesReady) ? null : creatingDialog(simple);
  const stillWanted = () => {
    if (!loading) return true;
    if (loading.cancelled) return false;
    modalOnClose = null; // the real dialog takes the loading one's place
    return true;
  };
  let versions;
  try {
    versions = await loadVersions();
  } catch (e) {
    if (loading && !loading.cancelled) closeModal();
    toast(errText(e), true);
    return;
  }
  if (simple) {
    if (stillWanted()) createDialogSimple(versions);
    return;
  }
  let pics = noPictures();
  if (withPictures) {
    pics = await Promise.race([loadVersionImages(), sleep(PICTURE_WAIT_MS).then(noPictures)]);
  }
  if (stillWanted()) openPicker(versions, pics, withPictures);
}

function openPicker(versions, pics, withPictures) {
  const byGroup = new Map(VERSION_GROUPS.map(([g]) => [g, versions.filter((v) => v.category === g)]));
  const groups = VERSION_GROUPS.filter(([g]) => byGroup.get(g).length);
  const releases = byGroup.get('release');
  const families = [...new Set(releases.map((v) => familyOf(v.id)))];
  const pick = {
    group: groups.length ? groups[0][0] : 'release', loader: 'fabric', family: families[0] || null, version: null,
  };
  if (!byGroup.get(pick.group).length && groups.length) pick.group = groups[0][0];

  const infoTitle = h('h3', { class: 'picker-title' });
  const infoText = h('p', { class: 'small dim picker-desc' });
  const warn = h('p', { class: 'picker-warn small', hidden: true },
    'Snapshots, Experimente und Aprilscherze laufen nur ohne Loader und sind nicht für Spielstände gedacht, die du behalten willst.');
  const chips = h('div', { class: 'chips' });
  const chipField = field('Unterversion', chips);
  const loaderBtns = LOADERS.map((l) => h('button', {
    type: 'button', class: 'loader-btn', 'data-loader': l, 'aria-pressed': String(l === pick.loader),
    onclick: () => {
      pick.loader = l;
      update();
    },
  }, loaderLogo(l, 34), h('span', {}, LOADER_NAMES[l])));
  const loaderField = field('Loader', h('div', { class: 'loaders' }, loaderBtns));
  const count = h('span', { class: 'count' });
  const create = h('button', { type: 'button', class: 'primary create-btn' }, 'Erstellen', ' ', count);
  const input = nameInput(create);
  const grid = h('div', { class: 'picker-grid' });
  const built = new Map(); // group → its card container, built once per dialog

  const picture = (url, family) => (withPictures ? versionPicture(url, family) : drawArt(family));

  function releaseCards() {
    return h('div', { class: 'vcards' }, families.map((family) => {
      const [title] = familyInfo(family);
      const url = pics.byFamily.get(family) || bundledImage(family);
      return h('button', { type: 'button', class: 'vcard', 'data-family': family, onclick: () => chooseFamily(family) },
        picture(url, family),
        h('span', { class: 'vshade', 'aria-hidden': 'true' }),
        h('span', { class: 'vnum' }, family),
        h('span', { class: 'vtitle' }, title));
    }));
  }

  // Other groups: one small card per version, every one in place at once,
  // so the grid has its whole range and End shows the last; the cards past
  // the first screen get their pictures once they come near (fillList).
  function versionCards(list) {
    const box = h('div', { class: 'vcards small' });
    const card = (v, later) => {
      const el = h('button', { type: 'button', class: 'vcard small', 'data-version': v.id, onclick: () => chooseVersion(v.id) });
      box.append(el);
      later(el, () => el.append(
        withPictures ? versionPicture(pictureFor(v, pics), '1.8') : drawArt('1.8'),
        h('span', { class: 'vshade', 'aria-hidden': 'true' }),
        h('span', { class: 'vnum' }, document.createTextNode(v.id))));
    };
    fillList(box, list, card, SMALL_CARDS_ACROSS * Math.ceil(innerHeight / SMALL_CARD_LINE), null, grid);
    return box;
  }

  function showGroup() {
    if (!built.has(pick.group)) built.set(pick.group, pick.group === 'release' ? releaseCards() : versionCards(byGroup.get(pick.group)));
    const list = byGroup.get(pick.group);
    if (pick.group === 'release') {
      if (!families.includes(pick.family)) pick.family = families[0] || null;
      const inFamily = releases.filter((v) => familyOf(v.id) === pick.family);
      if (!inFamily.some((v) => v.id === pick.version)) pick.version = inFamily.length ? inFamily[0].id : null;
    } else if (!list.some((v) => v.id === pick.version)) {
      pick.version = list.length ? list[0].id : null;
    }
    grid.replaceChildren(built.get(pick.group));
    grid.scrollTop = 0;
    update();
  }

  function chooseFamily(family) {
    pick.family = family;
    const first = releases.find((v) => familyOf(v.id) === family);
    pick.version = first ? first.id : null;
    update();
  }

  function chooseVersion(id) {
    pick.version = id;
    update();
  }

  function markCards() {
    const box = built.get(pick.group);
    if (!box) return;
    for (const c of box.children) {
      const on = pick.group === 'release' ? c.dataset.family === pick.family : c.dataset.version === pick.version;
      c.setAttribute('aria-pressed', String(on));
    }
  }

  function update() {
    const release = pick.group === 'release';
    markCards();
    if (release && pick.family) {
      const [title, text] = familyInfo(pick.family);
      infoTitle.replaceChildren(title);
      infoText.replaceChildren(tr(text));
      infoText.hidden = false;
      chips.replaceChildren(...releases.filter((v) => familyOf(v.id) === pick.family).map((v) => h('button', {
        type: 'button', class: 'chip', 'data-version': v.id, 'aria-pressed': String(v.id === pick.version), onclick: () => chooseVersion(v.id),
      }, document.createTextNode(v.id))));
    } else {
      infoTitle.replaceChildren('Minecraft ' + (pick.version || ''));
      infoText.hidden = true;
    }
    warn.hidden = release;
    chipField.hidden = !release;
    loaderField.hidden = !release;
    for (const b of loaderBtns) b.setAttribute('aria-pressed', String(b.dataset.loader === pick.loader));
    count.textContent = (pick.version || '') + (release ? ' · ' + LOADER_NAMES[pick.loader] : '');
    create.disabled = !pick.version;
  }

  create.addEventListener('click', async () => {
    create.disabled = true;
    try {
      await call('create_instance', {
        name: input.value, mcVersion: pick.version, loader: pick.group === 'release' ? pick.loader : 'vanilla',
      });
    } catch {
      create.disabled = false;
      return;
    }
    closeModal();
    refresh();
  });

  const top = h('div', { class: 'picker-top' },
    h('div', {}, h('h2', {}, 'Neues Modpack'), h('p', { class: 'small dim' }, 'Wähle eine Minecraft-Version')),
    groups.length > 1 ? segmented(groups, pick.group, (g) => {
      pick.group = g;
      showGroup();
    }) : null);
  const side = h('div', { class: 'picker-side' },
    h('div', { class: 'picker-info' }, infoTitle, infoText),
    warn, chipField, loaderField);
  const body = h('div', { class: 'picker-body' }, grid, side);
  // In a narrow dialog the body scrolls when the choices do not fit under
  // the cards: the wheel turned down over the cards moves the body first, so
  // it reaches the chips and loaders from anywhere above them; then the
  // cards scroll. (In a wide one the body does not scroll.)
  grid.addEventListener('wheel', (e) => {
    const room = body.scrollHeight - body.clientHeight - body.scrollTop;
    if (e.deltaY <= 0 || e.ctrlKey || room < 1) return;
    e.preventDefault();
    body.scrollTop += e.deltaY * [1, WHEEL_LINE, body.clientHeight][e.deltaMode];
  }, { passive: false });
  // The name and "Erstellen": above and below the choices in a wide dialog;
  // in a narrow one a row under the body that stays in view while it scrolls.
  const foot = h('div', { class: 'picker-foot' }, field('Name', input), create);
  openModal(dialogShell({ class: 'dialog picker' }, top, body, foot));
  showGroup();
  // Selecting the name must not scroll the cards away.
  input.focus({ preventScroll: true });
  input.select();
  body.scrollTop = 0;
}

function createDialogSimple(versions) {
  const list = versions.slice(0, SIMPLE_VERSIONS);
  const version = dropdown({ options: list.map((v) => [v.id, v.id]), value: list.length ? list[0].id : '', label: 'Minecraft-Version' });
  const loader = dropdown({ options: LOADERS.map((l) => [l, l]), value: 'vanilla', label: 'Loader' });
  const create = h('button', { type: 'button', class: 'primary' }, 'Erstellen');
  const input = nameInput(create);
  create.addEventListener('click', async () => {
    create.disabled = true;
    try {
      await call('create_instance', { name: input.value, mcVersion: version.value, loader: loader.value });
    } catch {
      create.disabled = false;
      return;
    }
    closeModal();
    refresh();
  });
  openModal(dialogShell({ class: 'dialog simple-create' },
    h('h2', {}, 'Neues Modpack'),
    field('Name', input),
    field('Minecraft-Version', version),
    field('Loader', loader),
    h('div', { class: 'actions' }, create, h('button', { type: 'button' }, 'Abbrechen'))));
  input.focus();
  input.select();
}

async function importFile() {
  let path;
  try {
    path = await call('pick_pack_file');
  } catch {
    return;
  }
  if (!path) return;
  toast('Import läuft …');
  let reply;
  try {
    reply = await call('import_pack_file', { path });
  } catch {
    return;
  }
  toast('„' + reply.instance.name + '“ importiert');
  manualDialog(reply.manual || []);
  refresh();
}

// Files of an imported pack that CurseForge does not let launchers download.
function manualDialog(manual) {
  if (!Array.isArray(manual) || !manual.length) return;
  openModal(dialogShell({},
    h('h2', {}, 'Manuelle Downloads nötig'),
    h('p', { class: 'dim' },
      'CurseForge erlaubt für diese Dateien keinen Download durch Launcher. Lade sie auf ',
      h('b', {}, document.createTextNode('curseforge.com')),
      ' herunter und lege sie in den Mods-Ordner der Instanz:'),
    h('ul', { class: 'manual-list' }, manual.map((m) => h('li', {}, document.createTextNode(m.name)))),
    h('div', { class: 'actions' }, h('button', { type: 'button', onclick: closeModal }, 'Schließen'))));
}
