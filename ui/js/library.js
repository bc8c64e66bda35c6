'use strict';
// Library view (route "library"), the launch flow every "Spielen" button
// uses, the further-window button and the export and delete dialogs.

const LOADERS = ['vanilla', 'fabric', 'quilt', 'forge', 'neoforge'];
// Smallest card sizes in pixels (the style sheet's grid and cards): width,
// gap, and the height of a line of cards with the gap below it, in the grid
// and in the compact one-column list (197 and 125 with the usual pixel size,
// 195 and 123 with the smallest; a little under those, so the cards built
// whole with the view always reach past its bottom edge).
const CARD_WIDTH = 270;
const CARD_GAP = 14;
const CARD_LINE = 193;
const CARD_LINE_COMPACT = 121;
// The view's top padding and the library's head with its margin, above the
// first card (84 pixels in one line; a little under, as above).
const CARD_LIST_TOP = 80;

// Names are the player's own: shown as they are, never translated.
const nameText = (name) => document.createTextNode(name == null ? '' : String(name));

function libraryHead() {
  return h('div', { class: 'view-head' },
    h('h1', {}, 'Bibliothek'),
    h('div', { class: 'view-head-actions' },
      h('button', { type: 'button', onclick: importFile }, icon('download'), 'Modpack importieren'),
      h('button', { type: 'button', class: 'primary', onclick: createDialog }, icon('plus'), 'Neues Modpack')));
}

// While a slow instance list loads: the head and card-shaped placeholders.
VIEW_LOADING.library = () => [libraryHead(), h('div', { class: 'lib-loading' }, skeleton(6, 150))];

async function viewLibrary(box) {
  box.append(libraryHead());
  const list = await listInstances();
  state.instances = list;
  if (!list.length) {
    box.append(h('div', { class: 'panel empty lib-empty' },
      h('p', {}, 'Noch keine Instanzen.'),
      h('div', { class: 'actions' },
        h('button', { type: 'button', class: 'primary', onclick: createDialog }, 'Neues Modpack'),
        h('button', { type: 'button', onclick: () => go('discover') }, 'Modpacks entdecken'))));
    return;
  }
  // The first frame holds the cards of the first screen's whole lines and
  // one block as high as the lines below; the other cards take its place
  // right after that frame, empty, and are filled once they come near
  // (fillList). So the view has its whole range from its first frame.
  const grid = h('div', { class: 'lib-grid' });
  box.append(grid);
  const across = cardsAcross();
  const first = Math.ceil(libraryScreenful() / across) * across;
  fillList(grid, list, (inst, later) => grid.append(instanceCard(inst, later)), first, (count) => {
    const rest = h('div', { class: 'lib-rest' });
    rest.style.setProperty('--lines', Math.ceil(count / across));
    grid.append(rest);
    return rest;
  });
}

// How many cards a line of the library holds: as many as the grid's columns
// (at least CARD_WIDTH pixels wide with CARD_GAP between) fit into the view's
// width inside its padding; one in the compact list.
function cardsAcross() {
  const view = $('#view');
  if (view.classList.contains('list-compact')) return 1;
  const style = getComputedStyle(view);
  const width = (view.clientWidth || innerWidth) - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  return Math.max(1, Math.floor((width + CARD_GAP) / (CARD_WIDTH + CARD_GAP)));
}

// How many cards fill the library's first screen (see screenful), from
// `top` or from where the library will be scrolled to.
function libraryScreenful(top = null) {
  return $('#view').classList.contains('list-compact')
    ? screenful(CARD_LINE_COMPACT, 0, 0, top, CARD_LIST_TOP)
    : screenful(CARD_LINE, CARD_WIDTH, CARD_GAP, top, CARD_LIST_TOP);
}

// A while after another view is shown, the pictures of the library's first
// screen are fetched and decoded, so that the library opened from there
// shows its first cards at once instead of waiting for their pictures' first
// load (see renderView). A few small pictures, each once per page.
const WARM_LIBRARY_MS = 400;
let warmLibraryTimer = 0;

function warmLibrary() {
  clearTimeout(warmLibraryTimer);
  warmLibraryTimer = setTimeout(() => {
    if (state.route === 'library' || !instCache) return;
    for (const inst of instCache.slice(0, libraryScreenful(0))) if (inst.icon) decodePicture(instIconUrl(inst));
  }, WARM_LIBRARY_MS);
}

// What a card shows: its instance and whether it is busy or running.
const cardKey = (inst, busy, running) => JSON.stringify([inst, busy, running]);

// An accessible name that tells the repeated buttons of the cards apart:
// the translated label and the instance's name.
function nameLabel(el, label, name) {
  el.setAttribute('aria-label', tr(label) + ': ' + (name == null ? '' : String(name)));
  return el;
}

// The empty card element, busy or not, copied for every card (a long
// library makes hundreds at once).
const cardShells = [];
function cardShell(busy) {
  return (cardShells[busy ? 1 : 0] ||= h('article', { class: busy ? 'card inst-card busy' : 'card inst-card', tabindex: 0, role: 'link' }));
}

// `later` (see fillList) may put off building the card's contents; a busy
// card is always built whole. A card left empty costs no more than its
// element: what it shows is kept on it, and filled in by fillCard.
function instanceCard(inst, later = null) {
  const busy = state.busy.has(inst.id);
  const card = cardShell(busy).cloneNode(false);
  card.setAttribute('data-id', inst.id);
  card.setAttribute('aria-label', inst.name);
  card.inst = inst;
  card.busy = busy;
  card.running = state.running.has(inst.id);
  if (later && !busy) later(card, fillCard);
  else fillCard(card);
  return card;
}

function fillCard(card) {
  const inst = card.inst;
  const busy = card.busy;
  const name = h('h3', { class: 'inst-name' }, nameText(inst.name));
  name.setAttribute('title', inst.name);
  card.append(instIcon(inst),
    h('div', { class: 'inst-body' },
      name,
      tags(inst),
      h('div', { class: 'small dim' }, ago(inst.last_played)),
      // Kept when empty, so every card is as high as the others.
      h('div', { class: 'small dim inst-time' }, fmtPlaytime(inst.playtime_secs)),
      busy ? statusLine(inst) : null),
    h('div', { class: 'inst-actions' },
      playBtn(inst, busy),
      nameLabel(h('button', { type: 'button', class: 'ghost del', title: 'Löschen', disabled: busy, onclick: () => confirmDelete(inst) }, '✕'), 'Löschen', inst.name)));
}

// The cards of every view have one pair of listeners on the view: a click
// on a card outside its buttons, or Enter on the focused card itself, opens
// its instance. (A long library builds hundreds of cards with its view.)
function cardOpening(e) {
  const card = e.target.closest('.inst-card');
  if (!card || !card.inst || e.target.closest('.inst-actions')) return;
  if (e.type === 'keydown' && (e.key !== 'Enter' || e.target !== card)) return;
  openInstance(card.inst, 'content');
}
$('#view').addEventListener('click', cardOpening);
$('#view').addEventListener('keydown', cardOpening);

// Builds the shown cards of one instance again (after its busy or running
// mark changed). The library changes only those cards; other views are
// rendered again. The focus stays on the card's button that had it.
function cardChanged(id) {
  // Another view, or a library still being built: render it (anew).
  if (state.route !== 'library' || $('#view').dataset.route !== 'library' || rendersRunning) {
    render();
    return;
  }
  for (const card of document.querySelectorAll('#view .inst-card')) {
    if (card.dataset.id === id) replaceCard(card, card.inst);
  }
}

function replaceCard(card, inst) {
  const focused = card.contains(document.activeElement) ? document.activeElement : null;
  const buttons = focused ? [...card.querySelectorAll('button')] : [];
  const fresh = instanceCard(inst);
  card.replaceWith(fresh);
  if (focused) {
    const at = buttons.indexOf(focused);
    const again = at >= 0 ? fresh.querySelectorAll('button')[at] : fresh;
    (again && !again.disabled ? again : fresh).focus();
  }
  if (state.progress) applyProgress();
}

// A newer list in the shown library: when it holds the same instances in the
// same order, only the cards whose data changed are built again.
function patchLibrary(list) {
  if ($('#view').dataset.route !== 'library') return false;
  const cards = [...document.querySelectorAll('#view .lib-grid > .inst-card')];
  if (!list.length || cards.length !== list.length || cards.some((c, i) => c.dataset.id !== list[i].id)) return false;
  state.instances = list;
  list.forEach((inst, i) => {
    const card = cards[i];
    if (cardKey(card.inst, card.busy, card.running) !== cardKey(inst, state.busy.has(inst.id), state.running.has(inst.id))) replaceCard(card, inst);
  });
  return true;
}

// The play button, or while starting or running the stop button. `wrap`
// lets a caller wrap the click (for instance to stop it opening a card).
function playBtn(inst, busy, size = '', wrap = null) {
  const on = (fn) => (wrap ? wrap(fn) : fn);
  if (busy) {
    const cls = ['danger', size && 'stop', size].filter(Boolean).join(' ');
    const label = state.running.has(inst.id) ? 'Beenden' : 'Abbrechen';
    return nameLabel(h('button', {
      type: 'button', class: cls + ' stop-btn', title: 'Abbrechen bzw. Spiel beenden',
      onclick: on(() => call('stop_instance', { id: inst.id }).catch(() => {})),
    }, label), label, inst.name);
  }
  return nameLabel(h('button', { type: 'button', class: ['primary play-btn', size].filter(Boolean).join(' '), onclick: on(() => play(inst)) },
    icon('play'), 'Spielen'), 'Spielen', inst.name);
}

async function play(inst, join = null) {
  if (!state.player || !state.player.signed_in) {
    loginPrompt();
    return;
  }
  state.busy.add(inst.id);
  state.progress = null;
  cardChanged(inst.id);
  let reply;
  try {
    reply = await invoke('launch_instance', { id: inst.id, join });
  } catch (e) {
    state.busy.delete(inst.id);
    const text = errText(e);
    if (text.includes('login required')) {
      try {
        await loadPlayer();
      } catch {
        // the toast told it
      }
      renderNav();
      loginPrompt();
    } else {
      toast(text, true);
    }
    cardChanged(inst.id);
    return;
  }
  if (reply === 'join-unsupported') {
    toast('Direktes Beitreten geht mit dieser Minecraft-Version nicht. Das Modpack startet normal.');
  }
}

function joinRecent(entry) {
  const list = instCache || state.instances || [];
  const inst = list.find((i) => i.id === entry.instance_id);
  if (!inst) return;
  openInstance(inst, 'content');
  if (state.busy.has(inst.id)) {
    toast('Das Modpack läuft schon');
    return;
  }
  play(inst, { kind: entry.kind, target: entry.target });
}

function extraBtn(inst) {
  if (!state.running.has(inst.id) || (state.settings && state.settings.multi_start === false)) return null;
  const n = state.extra.get(inst.id) || 0;
  const btn = h('button', { type: 'button', class: 'extra-btn', title: 'Startet das Modpack ein weiteres Mal, zum Beispiel für einen zweiten Spieler im LAN' },
    icon('plus'), n ? 'Weiteres Fenster (' + (n + 1) + ' offen)' : 'Weiteres Fenster');
  const start = async () => {
    closeModal();
    btn.disabled = true;
    try {
      await call('launch_instance', { id: inst.id, join: null, extra: true });
    } catch {
      // the toast told it
    }
    btn.disabled = false;
  };
  btn.addEventListener('click', () => openModal(dialogShell({},
    h('h2', {}, 'Weiteres Fenster starten?'),
    h('p', { class: 'dim' }, 'Beide Fenster nutzen denselben Modpack-Ordner. Öffne darin nicht dieselbe Welt zweimal, sonst kann sie beschädigt werden. Mehr als vier Fenster gehen nicht. „Beenden“ schließt alle Fenster.'),
    h('div', { class: 'actions' },
      h('button', { type: 'button', class: 'primary', onclick: start }, 'Fenster starten'),
      h('button', { type: 'button' }, 'Abbrechen')))));
  return btn;
}

// A further window of an instance started or ended (the "extra-started" and
// "extra-exited" events).
function onExtraStarted(id) {
  state.extra.set(id, (state.extra.get(id) || 0) + 1);
  refresh();
}

function onExtraExited(id) {
  state.extra.set(id, Math.max(0, (state.extra.get(id) || 0) - 1));
  refresh();
}

function exportChoice(inst) {
  const pick = async (format) => {
    closeModal();
    let path;
    try {
      path = await call('export_instance', { id: inst.id, format });
    } catch {
      return;
    }
    if (path) toast('Gespeichert: ' + path);
  };
  const option = (format, title, text) => h('button', { type: 'button', class: 'choice', 'data-format': format, onclick: () => pick(format) },
    h('b', {}, title), h('span', { class: 'small dim' }, text));
  openModal(dialogShell({},
    h('h2', {}, '„' + inst.name + '“ exportieren'),
    h('div', { class: 'choices' },
      option('mrpack', 'Modrinth-Modpack (.mrpack)', 'Zum Teilen. Mods von Modrinth werden verlinkt statt eingepackt, Einstellungen und andere Dateien sind dabei. Ohne Welten.'),
      option('zip', 'Sicherung (.zip)', 'Alles in einer Datei, auch Welten und Screenshots. Zum Sichern oder Umziehen.')),
    h('div', { class: 'actions' }, h('button', { type: 'button' }, 'Abbrechen'))));
}

function confirmDelete(inst) {
  const del = h('button', { type: 'button', class: 'danger' }, 'Endgültig löschen');
  del.addEventListener('click', async () => {
    del.disabled = true;
    try {
      await call('delete_instance', { id: inst.id });
    } catch {
      del.disabled = false;
      return; // the dialog stays open
    }
    closeModal();
    refresh();
  });
  openModal(dialogShell({},
    h('h2', {}, '„' + inst.name + '“ löschen?'),
    h('p', { class: 'dim' }, 'Welten, Mods und Einstellungen dieser Instanz werden von der Festplatte gelöscht.'),
    h('div', { class: 'actions' }, del, h('button', { type: 'button' }, 'Abbrechen'))));
}
