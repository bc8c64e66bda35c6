'use strict';
// Start of the main page, the backend's events, streaming of game output into
// the console tab, dropped files and the quiet update check.

const THEME_REFRESH_MS = 5 * 60 * 1000;
const UPDATE_CHECK_DELAY_MS = 3000;

const SKIP_REASONS = {
  'not a file': 'keine Datei',
  'too large': 'zu groß',
  'Vanilla loads no mods': 'Vanilla lädt keine Mods',
  'create a world first': 'erstelle zuerst eine Welt',
  'not a resource pack, shader or data pack': 'kein Ressourcenpaket, Shader oder Datapack',
  'unsupported file type': 'Dateityp nicht unterstützt',
  'already there': 'schon vorhanden',
};

const CRASH_TEXT = {
  java_too_old: ['Java ist zu alt',
    'Dieses Modpack braucht ein neueres Java. Lösche in den Optionen den eigenen Java-Pfad, dann lädt der Launcher das richtige Java selbst.'],
  java_too_new: ['Java ist zu neu',
    'Dieses alte Spiel läuft nur mit Java 8. Lösche in den Optionen den eigenen Java-Pfad, dann nimmt der Launcher das passende Java.'],
  out_of_memory: ['Zu wenig Arbeitsspeicher',
    'Dem Spiel ging der Speicher aus. Gib dem Modpack in den Einstellungen mehr RAM.'],
  duplicate_mods: ['Ein Mod ist doppelt vorhanden',
    'Entferne die doppelte Datei im Mods-Tab. Meist ist es eine alte Version neben der neuen.'],
  missing_dependency: ['Ein benötigter Mod fehlt',
    'Ein Mod braucht einen anderen Mod, der nicht installiert ist. Suche ihn unter „Hinzufügen“.'],
  incompatible_mods: ['Mods vertragen sich nicht',
    'Mindestens zwei Mods passen nicht zusammen oder nicht zur Minecraft-Version. Prüfe im Mods-Tab, ob Updates da sind.'],
  mod_conflict: ['Ein Mod stört einen anderen',
    'Zwei Mods greifen in dieselbe Stelle im Spiel ein. Deaktiviere den zuletzt hinzugefügten Mod, oder suche nach Updates.'],
  graphics: ['Grafikproblem',
    'Das Spiel konnte kein Fenster mit der Grafikkarte öffnen. Aktualisiere den Grafiktreiber.'],
  killed: ['Das System hat das Spiel beendet',
    'Meist war der Arbeitsspeicher voll. Verringere den RAM des Modpacks oder schließe andere Programme.'],
};
// Crashes caused by mods lead to the content list, the others to the settings.
const CRASH_TO_CONTENT = new Set(['duplicate_mods', 'missing_dependency', 'incompatible_mods', 'mod_conflict']);

// Window drag-and-drop events of the shell.
const DRAG_ENTER = 'qm://drag-enter';
const DRAG_LEAVE = 'qm://drag-leave';
const DRAG_DROP = 'qm://drag-drop';

async function boot() {
  try {
    state.settings = await call('get_settings');
  } catch {
    return; // without settings the page cannot be shown
  }
  applySettings();
  document.body.append(dropZone());
  listenAll();

  try {
    await loadPlayer();
  } catch {
    state.player = null;
  }
  try {
    for (const id of await invoke('running_instances')) {
      state.busy.add(id);
      state.running.add(id);
    }
  } catch {
    // nothing known to run
  }

  renderNav();
  render();
  refreshSkin();
  loadVersions().catch(() => {});
  if (state.settings.version_pictures !== false) loadVersionImages().catch(() => {});

  // Quiet: a missing account list at start is no news for the player.
  listAccounts(true).then((list) => {
    for (const a of list || []) if (a.skin) skinImage(a.skin);
  }, () => {});
  skinImage(state.player && state.player.skin);

  if (state.settings.setup_done === false) showSetup();

  new ResizeObserver(() => movePills(true)).observe($('#nav'));
  document.fonts.ready.then(() => movePills(true));
  setInterval(applyTheme, THEME_REFRESH_MS);
  setTimeout(checkUpdate, UPDATE_CHECK_DELAY_MS);
}

// Every backend event the page handles, with its handler (which gets the
// event's payload). Nothing else on the page listens to the backend.
const BACKEND_EVENTS = {
  progress: onProgress, // shared.js
  'game-started': onGameStarted,
  'game-exited': onGameExited,
  'game-log': onGameLog,
  'game-crashed': onGameCrashed,
  'extra-started': onExtraStarted, // library.js
  'extra-exited': onExtraExited, // library.js
  [DRAG_ENTER]: onDragEnter,
  [DRAG_LEAVE]: onDragLeave,
  [DRAG_DROP]: onDragDrop,
};

function listenAll() {
  for (const [event, fn] of Object.entries(BACKEND_EVENTS)) listen(event, (e) => fn(e.payload));
}

function onDragEnter() {
  $('#dropzone').hidden = false;
}

function onDragLeave() {
  $('#dropzone').hidden = true;
}

function onDragDrop(p) {
  $('#dropzone').hidden = true;
  handleDrop((p && Array.isArray(p.paths) && p.paths) || []);
}

function dropZone() {
  return h('div', { id: 'dropzone', hidden: true },
    h('div', { class: 'drop-card' },
      icon('download'),
      h('b', {}, 'Zum Hinzufügen loslassen'),
      h('div', { class: 'small dim' }, '.jar, .zip oder .mrpack')));
}

// A game's start and end change its card at once; the list read afterwards
// (play time, last play) changes only the cards whose data changed.
function onGameStarted(id) {
  state.running.add(id);
  state.progress = null;
  cardChanged(id);
  refreshCards();
}

function onGameExited(payload) {
  const [id, code] = payload;
  state.busy.delete(id);
  state.running.delete(id);
  state.progress = null;
  if (code != null && code !== 0) toast('Spiel beendet mit Code ' + code, true);
  cardChanged(id);
  refreshCards();
}

// Game output for the console tab: queued between frames, appended once per
// frame as one text node, trimmed by whole nodes.
let logQueue = [];
let logQueued = false;
let logChunks = [];
let logChunksOf = null;

function onGameLog(payload) {
  const [id, lines] = payload;
  if (id !== state.logId || !Array.isArray(lines)) return;
  const batch = lines.length > LOG_MAX_LINES ? lines.slice(-LOG_MAX_LINES) : lines;
  const over = logQueue.length + batch.length - LOG_MAX_LINES;
  if (over > 0) logQueue.splice(0, over);
  for (const line of batch) logQueue.push(line);
  if (!logQueued) {
    logQueued = true;
    requestAnimationFrame(flushLog);
  }
}

function flushLog() {
  logQueued = false;
  const lines = logQueue;
  logQueue = [];
  const el = state.logEl;
  if (!lines.length || !el || !el.isConnected) return;
  if (logChunksOf !== el) {
    logChunks = [];
    logChunksOf = el;
  }
  appendLog(el, logChunks, lines);
  if (state.logEmpty) state.logEmpty.hidden = true;
}

function onGameCrashed(payload) {
  const [id, info] = payload;
  if (state.settings && state.settings.crash_help === false) return;
  if (!info || !Object.hasOwn(CRASH_TEXT, info.kind)) return;
  const [title, text] = CRASH_TEXT[info.kind];
  const openAt = (tab) => {
    closeModal();
    const list = instCache || state.instances || [];
    const inst = list.find((i) => i.id === id);
    if (inst) openInstance(inst, tab);
  };
  openModal(dialogShell({},
    h('h2', {}, title),
    h('p', { class: 'dim' }, text),
    info.subject ? h('p', {}, 'Genannt wird:', ' ', h('b', {}, info.subject)) : null,
    h('div', { class: 'actions' },
      h('button', { class: 'primary', type: 'button', onclick: () => openAt(CRASH_TO_CONTENT.has(info.kind) ? 'content' : 'settings') }, 'Zum Modpack'),
      h('button', { type: 'button', onclick: () => openAt('console') }, 'Konsole ansehen'),
      h('button', { type: 'button', onclick: closeModal }, 'Schließen'))));
}

async function handleDrop(paths) {
  if (!paths.length) return;
  if (state.route === 'instance' && state.instanceId) {
    await addDroppedFiles(state.instanceId, paths);
    return;
  }
  const packs = paths.filter((p) => /\.mrpack$/i.test(p));
  if (!packs.length) {
    toast('Öffne ein Modpack, um Dateien hinzuzufügen');
    return;
  }
  toast('Import läuft …');
  for (const path of packs) {
    try {
      const reply = await call('import_pack_file', { path });
      toast('„' + reply.instance.name + '“ importiert');
      manualDialog(reply.manual || []);
    } catch {
      // the toast told it; the next file follows
    }
  }
  await refresh();
}

async function addDroppedFiles(id, paths) {
  let reply;
  try {
    reply = await call('add_files', { id, paths });
  } catch {
    return;
  }
  const added = reply.added || [];
  const skipped = reply.skipped || [];
  if (added.length === 1) toast(added.length + ' Datei hinzugefügt');
  else if (added.length > 1) toast(added.length + ' Dateien hinzugefügt');
  if (skipped.length) {
    const parts = skipped.slice(0, 2).map(([name, reason]) =>
      name + ': ' + tr(Object.hasOwn(SKIP_REASONS, reason) ? SKIP_REASONS[reason] : reason));
    toast(parts.join(' · '), added.length === 0);
  }
  if (added.length) {
    if (added.some((a) => a && a.kind === 'mod')) state.identified.delete(id);
    if (state.tabRefresh) state.tabRefresh();
  }
}

// The quiet check at start: a banner in the toast stack, nothing on failure.
async function checkUpdate() {
  if (!state.settings || state.settings.auto_update_check === false) return;
  let info;
  try {
    info = await invoke('check_update');
  } catch {
    return;
  }
  if (!info) return;
  const banner = h('div', { class: 'toast banner', role: 'status' });
  const later = () => h('button', { type: 'button', class: 'ghost sm', onclick: () => banner.remove() }, 'Später');
  const buttons = [];
  if (info.can_apply) {
    const upd = h('button', { type: 'button', class: 'primary sm' }, 'Aktualisieren');
    upd.addEventListener('click', async () => {
      upd.disabled = true;
      upd.textContent = tr('Lädt …');
      try {
        await call('apply_update');
      } catch {
        upd.textContent = tr('Aktualisieren');
        upd.disabled = false;
        return;
      }
      banner.replaceChildren(h('div', {}, 'Aktualisiert.'), h('div', { class: 'actions' },
        h('button', { type: 'button', class: 'primary sm', onclick: () => call('restart_app').catch(() => {}) }, 'Jetzt neu starten')));
    });
    buttons.push(upd);
  } else if (info.download_url) {
    buttons.push(h('button', { type: 'button', class: 'sm', onclick: () => openUrl(info.download_url) }, 'Herunterladen'));
  }
  buttons.push(later());
  banner.append(h('div', {}, 'Version ' + info.version + ' ist verfügbar'), h('div', { class: 'actions' }, buttons));
  $('#toast').append(banner);
}

boot();
