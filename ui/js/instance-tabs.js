'use strict';
// The instance page's tabs after the content list (instance-page.js): adding
// content (catalogue search with the question about required mods), worlds,
// the live console and the instance's settings.

const DEP_SLOTS = 3;
const CURSEFORGE_DOMAIN = 'curseforge.com';
const MEMORY_MIN_MB = 1024;
const MEMORY_STEP_MB = 512;
const MEMORY_UNKNOWN_MB = 32768;
const MEMORY_SHARE = 0.85;
const MEMORY_WARN_SHARE = 0.7;
const FOLDER_SHORTCUTS = [
  ['mods', 'Mods'],
  ['', 'Modpack-Ordner'],
  ['resourcepacks', 'Ressourcenpakete'],
  ['shaderpacks', 'Shader'],
  ['saves', 'Welten'],
  ['config', 'Config'],
  ['logs', 'Logs'],
];

// Installed key of a catalogue hit, as the content list's project ids read.
const hitKey = (hit) => (hit.source === 'curseforge' ? 'cf:' + hit.id : hit.id);
const compactNumber = (n) => fmt('compact', n || 0);

// ---------------------------------------------------------------------------
// Dependency look-ups: one per instance, catalogue and project for the
// page's life, at most DEP_SLOTS at once; a failure counts as none.
const depCache = new Map();
const depWaiting = [];
let depRunning = 0;

function depSlot(work) {
  return new Promise((resolve) => {
    const run = () => {
      depRunning++;
      work().then(resolve, () => resolve([])).finally(() => {
        depRunning--;
        const next = depWaiting.shift();
        if (next) next();
      });
    };
    if (depRunning < DEP_SLOTS) run();
    else depWaiting.push(run);
  });
}

const depKey = (instId, source, project) => `${instId}|${source}|${project}`;

function loadDeps(inst, source, project) {
  const key = depKey(inst.id, source, project);
  if (!depCache.has(key)) {
    depCache.set(key, depSlot(() => invoke('mod_dependencies', { id: inst.id, project, source }))
      .then((list) => (Array.isArray(list) ? list : [])));
  }
  return depCache.get(key);
}

function openModProject(inst, hit, kind) {
  state.project = { source: hit.source, id: hit.id, hit, instanceId: inst.id, kind };
  state.projectTab = null;
  return go('project');
}

// ---------------------------------------------------------------------------
// Add tab

function modSources() {
  const s = state.settings || {};
  const list = [];
  if (s.modrinth_enabled !== false) list.push('modrinth');
  if (s.curseforge_enabled !== false && (s.curseforge_key || s.curseforge_proxy !== false)) list.push('curseforge');
  return list;
}

async function contentAdd(box, inst) {
  const kinds = KINDS.filter(([k]) => k !== 'mod' || inst.loader !== 'vanilla');
  const kind = kinds.some(([k]) => k === state.addKind) ? state.addKind : kinds[0][0];
  const panel = h('div', { class: 'add-panel' });
  const control = segmented(kinds.map(([k, label]) => [k, label]), kind, (k) => {
    state.addKind = k;
    addPanel(panel, inst, k);
  });
  control.classList.add('add-kinds');
  box.append(control, panel);
  await addPanel(panel, inst, kind);
}

let searchSeq = 0;

async function addPanel(panel, inst, kind) {
  const id = inst.id;
  const mods = kind === 'mod';
  const sources = modSources();
  const source = mods ? (sources.includes(state.modSource) ? state.modSource : sources[0] || 'modrinth') : 'modrinth';
  const [content, worlds] = await Promise.all([
    call('list_content', { id }).catch(() => []),
    kind === 'datapack' ? call('list_worlds', { id }).catch(() => []) : null,
  ]);
  const installed = new Set((content || []).map((it) => it.project_id).filter(Boolean));
  let world = null;
  let worldBox = null;
  if (kind === 'datapack' && worlds && worlds.length) {
    const folders = worlds.map((w) => w.folder);
    world = folders.includes(state.addWorld) ? state.addWorld : folders[0];
    worldBox = dropdown({ options: folders.map((f) => [f, f]), value: world, label: 'Welt', onChange: (v) => {
      world = v;
      state.addWorld = v;
    } });
  }
  const sourceSwitch = mods && sources.length === 2
    ? segmented([['modrinth', 'Modrinth'], ['curseforge', 'CurseForge']], source, (src) => {
      state.modSource = src;
      addPanel(panel, inst, kind);
    })
    : null;
  const query = h('input', { type: 'search', class: 'add-search', placeholder: mods ? 'Mods suchen …' : 'Suchen …', 'aria-label': 'Suchen' });
  query.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') search();
  });
  const results = h('div', { class: 'hits' });
  let hint = null;
  if (kind === 'datapack' && !worldBox) hint = 'Datapacks gehören zu einer Welt. Erstelle zuerst eine Welt, indem du das Modpack startest.';
  if (mods) hint = 'Zeigt nur Mods für Minecraft ' + inst.mc_version + ' mit ' + inst.loader + '. Beim Installieren fragen wir, ob benötigte Mods mitkommen sollen.';
  refill(panel,
    h('div', { class: 'add-row' }, sourceSwitch, worldBox, query,
      h('button', { type: 'button', class: 'primary', onclick: () => search() }, 'Suchen')),
    hint ? h('p', { class: 'small dim add-hint' }, hint) : null,
    results);

  async function search() {
    const seq = ++searchSeq;
    results.replaceChildren(skeleton(4));
    let hits;
    try {
      hits = mods
        ? await invoke('search_mods', { id, query: query.value, offset: 0, source })
        : await invoke('search_content', { id, kind, query: query.value, offset: 0 });
    } catch (e) {
      if (seq === searchSeq) results.replaceChildren(h('div', { class: 'panel empty' }, errText(e)));
      return;
    }
    if (seq !== searchSeq) return;
    if (!Array.isArray(hits) || !hits.length) {
      results.replaceChildren(h('div', { class: 'panel empty' },
        mods ? 'Nichts gefunden für ' + inst.mc_version + ' mit ' + inst.loader + '.' : 'Nichts gefunden.'));
      return;
    }
    results.replaceChildren(...hits.map((hit) => modHit(inst, hit, installed, kind, () => world)));
  }
  search();
}

function modHit(inst, hit, installed, kind, getWorld) {
  const isInstalled = installed.has(hitKey(hit));
  const btn = h('button', { type: 'button', class: isInstalled ? 'sm' : 'sm primary', disabled: isInstalled }, isInstalled ? 'Installiert' : 'Installieren');
  const depsSlot = h('div', { class: 'deps-slot' });
  const lookDeps = () => {
    if (kind !== 'mod') return;
    loadDeps(inst, hit.source, hit.id).then((deps) => paintDeps(depsSlot, inst, hit, deps, installed));
  };
  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    installMod(inst, hit, btn, installed, kind, getWorld(), lookDeps);
  });
  const open = () => openModProject(inst, hit, kind);
  const title = h('div', { class: 'hit-title' }, h('b', {}, nameText(hit.title)),
    hit.author ? h('span', { class: 'small dim' }, '  von ' + hit.author) : null);
  const el = h('div', {
    class: 'hit', tabindex: 0, role: 'link', 'data-id': hit.id,
    onclick: open,
    onkeydown: (e) => {
      if (e.key === 'Enter' && e.target === el) open();
    },
  },
  logo(hit.icon),
  h('div', { class: 'hit-body' },
    title,
    h('div', { class: 'small hit-desc' }, nameText(hit.description || '')),
    h('div', { class: 'small dim hit-dl' }, compactNumber(hit.downloads) + ' Downloads'),
    depsSlot),
  h('div', { class: 'hit-actions' }, btn));
  el.setAttribute('aria-label', hit.title);
  lookDeps();
  return el;
}

// The chip under a mod hit and its panel with the required mods.
function paintDeps(slot, inst, hit, deps, installed) {
  if (!deps.length) {
    slot.replaceChildren();
    return;
  }
  const n = deps.length;
  const have = deps.filter((d) => d.installed).length;
  const panel = h('div', { class: 'deps-panel', hidden: true });
  const chip = h('button', { type: 'button', class: 'chip deps-chip', 'aria-expanded': 'false' },
    h('span', { class: 'deps-arrow', 'aria-hidden': 'true' }, '▸'), ' ',
    n + (n === 1 ? ' Abhängigkeit' : ' Abhängigkeiten') + (have ? ' · ' + have + ' installiert' : ''));
  chip.addEventListener('click', (e) => {
    e.stopPropagation();
    panel.hidden = !panel.hidden;
    chip.setAttribute('aria-expanded', String(!panel.hidden));
    chip.querySelector('.deps-arrow').textContent = panel.hidden ? '▸' : '▾';
    if (!panel.hidden) panel.replaceChildren(depItems(inst, hit, deps));
  });
  panel.addEventListener('click', (e) => e.stopPropagation());
  panel.addEventListener('keydown', (e) => e.stopPropagation());
  slot.replaceChildren(chip, panel);
}

function depItems(inst, hit, deps) {
  const wrap = h('div', { class: 'dep-list' });
  const paint = () => wrap.replaceChildren(...deps.map((dep) => {
    const btn = h('button', { type: 'button', class: dep.installed ? 'sm' : 'sm primary', disabled: !!dep.installed }, dep.installed ? 'Installiert' : 'Installieren');
    btn.addEventListener('click', async () => {
      btn.disabled = true;
      btn.textContent = tr('Lädt …');
      let reply;
      try {
        reply = await call('install_mod', { id: inst.id, project: dep.id, source: hit.source, deps: false });
      } catch {
        btn.textContent = tr('Installieren');
        btn.disabled = false;
        return;
      }
      const names = (reply && reply.installed) || [];
      if (names.length) {
        dep.installed = true;
        toast(names[0] + ' installiert');
        paint();
      } else {
        btn.textContent = tr('Installieren');
        btn.disabled = false;
      }
    });
    return h('div', { class: 'dep-row' }, logo(dep.icon), h('span', { class: 'dep-title' }, nameText(dep.title)), btn);
  }));
  paint();
  return wrap;
}

async function installMod(inst, hit, btn, installed, kind, world, done) {
  if (kind === 'datapack' && !world) {
    toast('Wähle zuerst eine Welt', true);
    return;
  }
  const label = btn.textContent;
  const restore = () => {
    btn.textContent = label;
    btn.disabled = false;
  };
  btn.textContent = tr('Lädt …');
  btn.disabled = true;
  let deps = true;
  if (kind === 'mod') {
    const missing = (await loadDeps(inst, hit.source, hit.id)).filter((d) => !d.installed);
    if (missing.length) {
      const answer = await askDependencies(missing);
      if (answer == null) {
        restore();
        return;
      }
      deps = answer;
    }
  }
  let reply;
  try {
    reply = kind === 'mod'
      ? await call('install_mod', { id: inst.id, project: hit.id, source: hit.source, deps })
      : await call('install_content', { id: inst.id, kind, project: hit.id, world: world || null });
  } catch {
    restore();
    return;
  }
  const names = (reply && reply.installed) || [];
  if (names.length) {
    installed.add(hitKey(hit));
    btn.textContent = tr('Installiert');
    btn.className = 'sm';
    depCache.delete(depKey(inst.id, hit.source, hit.id));
    const last = names[names.length - 1];
    toast(names.length > 1 ? last + ' und ' + (names.length - 1) + ' benötigte Mods installiert' : last + ' installiert');
    if (done) done();
  } else {
    restore();
  }
  const manual = (reply && reply.manual) || [];
  if (manual.length) {
    openModal(dialogShell({},
      h('h2', {}, 'Manueller Download nötig'),
      h('p', { class: 'dim' },
        'Die Autoren erlauben für diese Mods keinen Download durch Launcher. Lade sie auf ',
        h('b', {}, nameText(CURSEFORGE_DOMAIN)),
        ' herunter und lege sie in den Mods-Ordner der Instanz:'),
      h('ul', { class: 'manual-list' }, manual.map((name) => h('li', {}, nameText(name)))),
      h('div', { class: 'actions' }, h('button', { type: 'button', onclick: closeModal }, 'Schließen'))));
  }
}

// Asks whether a mod's missing required mods come along: true, false, or
// null when the dialog was closed another way.
function askDependencies(missing) {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (value) => {
      if (answered) return;
      answered = true;
      resolve(value);
    };
    const n = missing.length;
    const pick = (value) => {
      answer(value);
      closeModal();
    };
    openModal(dialogShell({},
      h('h2', {}, 'Benötigte Mods installieren?'),
      h('p', { class: 'dim' }, 'Dieser Mod braucht ' + (n === 1 ? 'einen weiteren Mod' : n + ' weitere Mods') + ', damit er läuft:'),
      h('div', { class: 'dep-list scroll' }, missing.map((dep) => h('div', { class: 'dep-row' }, logo(dep.icon), h('span', { class: 'dep-title' }, nameText(dep.title))))),
      h('div', { class: 'actions' },
        h('button', { type: 'button', onclick: () => pick(false) }, 'Nur diesen Mod'),
        h('button', { type: 'button', class: 'primary', onclick: () => pick(true) }, 'Mit ' + (n === 1 ? 'Abhängigkeit' : 'Abhängigkeiten') + ' installieren'))));
    modalOnClose = () => answer(null);
  });
}

// ---------------------------------------------------------------------------
// Worlds tab

function fmtWorldSize(bytes) {
  if (bytes >= 1e9) return fmt('decimal', bytes / 1e9) + ' GB';
  return fmt('whole', Math.max(1, Math.round(bytes / 1e6))) + ' MB';
}

async function worldsTab(box, inst) {
  const worlds = await call('list_worlds', { id: inst.id });
  if (!Array.isArray(worlds) || !worlds.length) {
    box.append(h('div', { class: 'panel empty' }, 'Noch keine Welten. Sie erscheinen, sobald du in diesem Modpack gespielt hast.'));
    return;
  }
  box.append(h('div', { class: 'world-list' }, worlds.map((w) => h('div', { class: 'world-row' },
    cube('vanilla', 'sm'),
    h('div', { class: 'row-main' },
      h('div', { class: 'row-title' }, nameText(w.folder)),
      h('div', { class: 'small dim' }, nameText(fmtWorldSize(w.size || 0) + ' · ' + fmt('date', new Date((w.modified || 0) * 1000)))))))));
}

// ---------------------------------------------------------------------------
// Console tab: the kept output first, then live lines through the page's
// "game-log" stream (the page marks this instance as the one shown).

async function consoleTab(box, inst) {
  const id = inst.id;
  let lines;
  try {
    lines = await invoke('get_log', { id });
  } catch {
    lines = [];
  }
  const area = h('pre', { class: 'log', tabindex: 0, 'aria-live': 'off' });
  const hint = h('div', { class: 'small dim log-empty' }, 'Noch keine Ausgabe. Starte dieses Modpack.');
  logQueue = [];
  logChunks = [];
  logChunksOf = area;
  if (Array.isArray(lines) && lines.length) {
    appendLog(area, logChunks, lines);
    hint.hidden = true;
  }
  const clear = async () => {
    try {
      await call('clear_log', { id });
    } catch {
      return;
    }
    area.replaceChildren();
    logQueue = [];
    logChunks = [];
    hint.hidden = false;
  };
  box.classList.add('console-tab');
  box.append(
    h('div', { class: 'console-actions' },
      h('button', { type: 'button', class: 'sm', onclick: () => call('open_console', { id }).catch(() => {}) }, 'In eigenem Fenster öffnen'),
      h('button', { type: 'button', class: 'sm', onclick: clear }, 'Leeren')),
    hint,
    area);
  state.logEl = area;
  state.logEmpty = hint;
}

// ---------------------------------------------------------------------------
// Settings tab

const fmtGb = (mb) => {
  const gb = mb / 1024;
  return fmt(Number.isInteger(gb) ? 'whole' : 'decimal', gb) + ' GB';
};

function card(title, text, ...kids) {
  return h('section', { class: 'panel set-card' }, h('h2', {}, title), text ? h('p', { class: 'small dim' }, text) : null, kids);
}

async function memoryCard(inst) {
  let total;
  try {
    total = Number(await invoke('system_memory_mb')) || 0;
  } catch {
    total = 0;
  }
  const def = (state.settings && state.settings.default_memory_mb) || 4096;
  const max = Math.max(2048, Math.floor(((total || MEMORY_UNKNOWN_MB) * MEMORY_SHARE) / MEMORY_STEP_MB) * MEMORY_STEP_MB);
  const own = inst.memory_mb;
  const useDefault = h('input', { type: 'checkbox', checked: own == null });
  const slider = h('input', { type: 'range', min: MEMORY_MIN_MB, max, step: MEMORY_STEP_MB, 'aria-label': 'Arbeitsspeicher' });
  slider.value = String(Math.min(max, own ?? def));
  const value = h('div', { class: 'mem-value' });
  const warn = h('div', { class: 'small warn' }, 'Das ist viel im Verhältnis zu deinem Arbeitsspeicher. Zu viel kann das Spiel ausbremsen.');
  const paint = () => {
    slider.disabled = useDefault.checked;
    const shown = useDefault.checked ? def : Number(slider.value);
    value.textContent = fmtGb(shown);
    warn.hidden = !(total > 0 && shown > total * MEMORY_WARN_SHARE);
  };
  const save = async () => {
    paint();
    try {
      await call('set_instance_memory', { id: inst.id, mb: useDefault.checked ? null : Number(slider.value) });
    } catch {
      return;
    }
    toast('Gespeichert');
  };
  slider.addEventListener('input', paint);
  slider.addEventListener('change', save);
  useDefault.addEventListener('change', save);
  paint();
  return h('section', { class: 'panel set-card mem-card' },
    h('div', { class: 'mem-head' },
      h('div', {}, h('h2', {}, 'Arbeitsspeicher'),
        h('p', { class: 'small dim' }, 'Wie viel RAM dieses Modpack höchstens nutzen darf. Große Modpacks brauchen mehr, aber mehr ist nicht automatisch schneller.')),
      value),
    slider,
    h('div', { class: 'mem-row small' },
      h('label', { class: 'check' }, useDefault, h('span', {}, 'Standard verwenden'), ' ', h('span', { class: 'dim' }, fmtGb(def))),
      total > 0 ? h('span', { class: 'dim' }, 'Dein Rechner hat', ' ', h('b', {}, fmtGb(total))) : null),
    warn);
}

async function settingsTab(box, inst) {
  const id = inst.id;
  const s = state.settings || {};
  const dup = h('button', { type: 'button' }, 'Duplizieren');
  dup.addEventListener('click', async () => {
    dup.disabled = true;
    let copy;
    try {
      copy = await call('duplicate_instance', { id });
    } catch {
      dup.disabled = false;
      return;
    }
    toast('„' + copy.name + '“ erstellt');
    state.instanceId = copy.id;
    state.tab = 'content';
    state.route = 'instance';
    setActiveNav();
    refresh();
  });
  const sync = h('input', { type: 'checkbox', role: 'switch', 'aria-label': 'Einstellungen teilen', checked: inst.sync_settings !== false });
  sync.addEventListener('change', async () => {
    const on = sync.checked;
    sync.disabled = true;
    try {
      await call('set_instance_sync', { id, on });
      toast(on ? 'Einstellungen werden geteilt' : 'Dieses Modpack teilt keine Einstellungen mehr');
    } catch {
      sync.checked = !on;
    }
    sync.disabled = false;
  });
  const syncBtn = (direction, label, doneText) => {
    const btn = h('button', { type: 'button', class: 'sm' }, label);
    btn.addEventListener('click', async () => {
      btn.disabled = true;
      let changed;
      try {
        changed = await call('sync_now', { id, direction });
      } catch {
        btn.disabled = false;
        return;
      }
      btn.disabled = false;
      toast(Array.isArray(changed) && changed.length ? doneText : 'Schon aktuell');
    });
    return btn;
  };
  box.append(
    await memoryCard(inst),
    card('Kopieren und exportieren', 'Dupliziere das Modpack samt Mods, Welten und Einstellungen, oder speichere es als Datei zum Teilen oder Sichern.',
      h('div', { class: 'actions' }, dup, h('button', { type: 'button', onclick: () => exportChoice(inst) }, 'Exportieren …'))),
    card('Ordner öffnen', 'Öffnet den Ordner dieses Modpacks im Dateimanager, zum Beispiel um Mods von Hand hineinzulegen.',
      h('div', { class: 'actions' }, FOLDER_SHORTCUTS.map(([folder, label]) =>
        h('button', { type: 'button', class: 'sm', 'data-folder': folder, onclick: () => call('open_instance_folder', { id, folder }).catch(() => {}) }, label)))),
    card('Minecraft-Einstellungen teilen', null,
      h('div', { class: 'sync-row' },
        h('div', {},
          h('p', { class: 'small dim' }, 'Sichtfeld, Steuerung, Grafik und die Serverliste gelten für alle Modpacks, die mitmachen. Vor dem Start übernimmt dieses Modpack die gemeinsamen Werte, nach dem Beenden fließen seine Änderungen zurück.'),
          h('p', { class: 'small dim' }, 'Nicht geteilt werden die aktiven Ressourcenpakete, die Spielversion und der zuletzt besuchte Server. Alte Versionen (bis 1.12) teilen nur untereinander, weil ihre Steuerung anders gespeichert wird.')),
        h('label', { class: 'switch' }, sync, h('span', { class: 'knob', 'aria-hidden': 'true' }))),
      s.sync_options === false ? h('div', { class: 'small warn' }, 'In den Optionen ist das Teilen insgesamt ausgeschaltet.') : null,
      h('div', { class: 'actions' },
        syncBtn('save', 'Meine Einstellungen als gemeinsame speichern', 'Als gemeinsame Einstellungen gespeichert'),
        syncBtn('load', 'Gemeinsame Einstellungen hier anwenden', 'Gemeinsame Einstellungen übernommen'))));
}
