'use strict';
// Instance page (route "instance"): the header under the landscape with the
// editable icon and name, the play state and five tabs; and its first tab,
// the content list of every mod, resource pack, shader pack and data pack
// with search, kinds, filters, sorting, groups, multi-selection and updates.
// The other four tabs are in instance-tabs.js.

const INSTANCE_TABS = [
  ['content', 'Inhalt'],
  ['add', 'Hinzufügen'],
  ['worlds', 'Welten'],
  ['console', 'Konsole'],
  ['settings', 'Einstellungen'],
];
// Kinds in their order: chip label and row tag.
const KINDS = [
  ['mod', 'Mods', 'Mod'],
  ['resourcepack', 'Ressourcenpakete', 'Ressourcenpaket'],
  ['shader', 'Shader', 'Shader'],
  ['datapack', 'Datapacks', 'Datapack'],
];
const KIND_ORDER = new Map(KINDS.map(([k], i) => [k, i]));
const SORTS = [
  ['name', 'Name (A–Z)'],
  ['name-desc', 'Name (Z–A)'],
  ['size', 'Größe'],
  ['kind', 'Typ'],
  ['active', 'Aktive zuerst'],
];
const CURSEFORGE_SITE = 'https://www.curseforge.com';
// Smallest height of a content row in pixels (the style sheet's rows).
const ROW_LINE = 72;
const NAME_MAX = 60;
const GROUP_NAME_MAX = 40;

// Replaces an element's children the way h adds them: texts translated,
// null and false skipped.
function refill(el, ...kids) {
  el.replaceChildren();
  addKids(el, kids);
}

// A long run of commands (bulk actions) lets the page draw now and then, so
// a run over hundreds of items never blocks it for long.
const RUN_SLICE_MS = 25;
function slicer() {
  let start = performance.now();
  return async () => {
    if (performance.now() - start < RUN_SLICE_MS) return;
    await new Promise((r) => setTimeout(r, 0));
    start = performance.now();
  };
}

function openInstance(inst, tab = 'content') {
  state.instanceId = inst.id;
  state.tab = tab;
  return go('instance');
}

let tabSeq = 0;

async function viewInstance(box) {
  state.instances = await listInstances();
  const inst = state.instances.find((i) => i.id === state.instanceId);
  if (!inst) {
    state.route = 'library';
    setActiveNav();
    return viewLibrary(box);
  }
  const busy = state.busy.has(inst.id);
  const head = h('section', { class: 'inst-hero' },
    sceneLayers(),
    iconEditor(inst),
    h('div', { class: 'inst-hero-text' }, nameEditor(inst), tags(inst), h('div', { class: 'small meta' }, metaLine(inst))),
    h('div', { class: 'inst-hero-actions' }, extraBtn(inst), playBtn(inst, busy, 'lg')));
  if (!INSTANCE_TABS.some(([t]) => t === state.tab)) state.tab = 'content';
  const body = h('div', { class: 'tab-body' });
  const ctx = {
    go: (tab) => {
      control.set(tab);
      showTab(tab);
    },
    refresh: () => showTab(state.tab),
  };
  const control = segmented(INSTANCE_TABS, state.tab, (tab) => showTab(tab));
  control.classList.add('inst-tabs');
  state.tabRefresh = ctx.refresh;

  async function showTab(tab) {
    const seq = ++tabSeq;
    state.tab = tab;
    state.logId = tab === 'console' ? inst.id : null;
    const part = h('div', { class: `tab tab-${tab}` });
    try {
      await TAB_BUILDERS[tab](part, inst, ctx);
    } catch (e) {
      part.replaceChildren(h('div', { class: 'panel empty' }, errText(e)));
    }
    if (seq !== tabSeq) return;
    body.replaceChildren(part);
    if (tab === 'console' && state.logEl) requestAnimationFrame(() => {
      if (state.logEl) state.logEl.scrollTop = state.logEl.scrollHeight;
    });
  }

  addKids(box, [
    h('button', { type: 'button', class: 'ghost back', onclick: () => go('library') }, '← Bibliothek'),
    head,
    busy ? h('div', { class: 'inst-status' }, statusLine(inst)) : null,
    control,
    body]);
  await showTab(state.tab);
}

const TAB_BUILDERS = {
  content: (box, inst, ctx) => contentInstalled(box, inst, ctx),
  add: (box, inst, ctx) => contentAdd(box, inst, ctx),
  worlds: (box, inst, ctx) => worldsTab(box, inst, ctx),
  console: (box, inst, ctx) => consoleTab(box, inst, ctx),
  settings: (box, inst, ctx) => settingsTab(box, inst, ctx),
};

function iconEditor(inst) {
  const btn = h('button', { type: 'button', class: 'icon-edit', 'aria-label': 'Icon ändern', onclick: () => changeIcon(inst) },
    instIcon(inst, true), h('span', { class: 'icon-edit-hint', 'aria-hidden': 'true' }, 'Icon ändern'));
  const clear = inst.icon
    ? h('button', {
      type: 'button', class: 'icon-clear', title: 'Standard-Icon wiederherstellen', 'aria-label': 'Standard-Icon wiederherstellen',
      onclick: async () => {
        try {
          await call('clear_instance_icon', { id: inst.id });
        } catch {
          return;
        }
        refresh();
      },
    }, '×')
    : null;
  return h('div', { class: 'icon-editor' }, btn, clear);
}

async function changeIcon(inst) {
  let path;
  try {
    path = await call('pick_image');
  } catch {
    return;
  }
  if (!path) return;
  try {
    await call('set_instance_icon', { id: inst.id, path });
  } catch {
    return;
  }
  refresh();
}

function nameEditor(inst) {
  const wrap = h('div', { class: 'name-editor' });
  const show = () => {
    const heading = h('h1', { class: 'inst-title' }, nameText(inst.name));
    heading.setAttribute('title', inst.name);
    wrap.replaceChildren(heading,
      h('button', { type: 'button', class: 'ghost sm rename', title: 'Umbenennen', 'aria-label': 'Umbenennen', onclick: edit }, icon('edit')));
  };
  function edit() {
    const input = h('input', { type: 'text', class: 'name-input', maxlength: NAME_MAX, 'aria-label': 'Name' });
    input.value = inst.name;
    let finished = false;
    const finish = async (save) => {
      if (finished) return;
      finished = true;
      const name = input.value.trim();
      if (save && name && name !== inst.name) {
        try {
          await call('rename_instance', { id: inst.id, name });
        } catch {
          // the toast told it
        }
      }
      if (!save) show();
      refresh();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        finish(true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish(false);
      }
    });
    input.addEventListener('blur', () => finish(true));
    wrap.replaceChildren(input);
    input.focus();
    input.select();
  }
  show();
  return wrap;
}

// ---------------------------------------------------------------------------
// Content tab

const baseFile = (file) => String(file).replace(/\.disabled$/, '');
const itemKey = (it) => `${it.kind}|${it.world || ''}|${baseFile(it.file)}`;
const shownTitle = (it) => it.title || baseFile(it.file).replace(/\.(jar|zip)$/i, '');
const kindTag = (kind) => (KINDS.find(([k]) => k === kind) || [kind, kind, kind])[2];
const modsFolder = (kind) => (kind === 'mod' ? 'mods' : kind === 'shader' ? 'shaderpacks' : 'resourcepacks');

const collators = new Map();
function sortItems(list, sort) {
  if (!collators.has(LANG)) collators.set(LANG, new Intl.Collator(LANG === 'en' ? 'en' : 'de'));
  const collator = collators.get(LANG);
  const names = new Map(list.map((it) => [it, shownTitle(it).toLowerCase()]));
  const byName = (a, b) => collator.compare(names.get(a), names.get(b));
  const cmp = {
    name: byName,
    'name-desc': (a, b) => byName(b, a),
    size: (a, b) => (b.size || 0) - (a.size || 0) || byName(a, b),
    kind: (a, b) => (KIND_ORDER.get(a.kind) ?? 9) - (KIND_ORDER.get(b.kind) ?? 9) || byName(a, b),
    active: (a, b) => Number(!!b.enabled) - Number(!!a.enabled) || byName(a, b),
  }[sort] || byName;
  return list.slice().sort(cmp);
}

async function contentInstalled(box, inst, ctx) {
  const s = state.settings || {};
  const id = inst.id;
  let items = await call('list_content', { id });
  if (!Array.isArray(items) || !items.length) {
    box.append(h('div', { class: 'panel empty content-empty' },
      h('p', {}, 'Noch kein Inhalt in diesem Modpack.'),
      h('p', { class: 'small' }, 'Füge Mods, Ressourcenpakete, Shader oder Datapacks hinzu, oder ziehe Dateien einfach hierher.'),
      h('div', { class: 'actions' }, h('button', { type: 'button', class: 'primary', onclick: () => ctx.go('add') }, 'Inhalt hinzufügen'))));
    return;
  }
  const cv = state.contentView;
  const groupsOn = s.content_groups !== false;
  const hasMissing = () => items.some((it) => it.missing);
  const groupNames = () => [...new Set(items.filter((it) => it.group && !it.missing).map((it) => it.group))]
    .sort((a, b) => a.localeCompare(b));
  if (hasMissing() && !state.missingSeen.has(id)) {
    state.missingSeen.add(id);
    cv.filter = 'missing';
  }
  if (cv.filter === 'update' || (cv.filter === 'missing' && !hasMissing())) cv.filter = 'all';
  if (cv.filter.startsWith('g:') && (!groupsOn || !groupNames().includes(cv.filter.slice(2)))) cv.filter = 'all';
  if (cv.kind !== 'all' && !items.some((it) => it.kind === cv.kind)) cv.kind = 'all';

  const selection = new Set();
  const updates = new Map(); // base file -> new version
  const rows = new Map(); // item key -> row element

  const FILTERS = {
    all: () => true,
    missing: (it) => it.missing,
    manual: (it) => !!it.manual && !it.missing,
    pack: (it) => !it.manual && !it.missing,
    off: (it) => !it.missing && !it.enabled,
    update: (it) => updates.has(baseFile(it.file)),
  };
  const passes = (it) => {
    if (cv.kind !== 'all' && it.kind !== cv.kind) return false;
    const f = cv.filter.startsWith('g:') ? (x) => x.group === cv.filter.slice(2) : FILTERS[cv.filter] || FILTERS.all;
    if (!f(it)) return false;
    const q = cv.search.trim().toLowerCase();
    return !q || (shownTitle(it) + ' ' + baseFile(it.file)).toLowerCase().includes(q);
  };
  const visible = () => {
    const sorted = sortItems(items.filter(passes), cv.sort);
    const rank = (it) => (it.missing ? 0 : updates.has(baseFile(it.file)) ? 1 : 2);
    return sorted.sort((a, b) => rank(a) - rank(b));
  };

  // Toolbar
  const search = h('input', { type: 'search', class: 'content-search', placeholder: 'Inhalt durchsuchen …', 'aria-label': 'Inhalt durchsuchen' });
  search.value = cv.search;
  search.addEventListener('input', () => {
    cv.search = search.value;
    paint();
  });
  const sortBox = dropdown({ options: SORTS, value: cv.sort, label: 'Sortieren', onChange: (v) => {
    cv.sort = v;
    paint();
  } });
  const filterOptions = () => [
    ['all', 'Alle Quellen'],
    ...(hasMissing() ? [['missing', 'Fehlt']] : []),
    ['manual', 'Selbst installiert'],
    ['pack', 'Aus Modpack'],
    ['off', 'Deaktiviert'],
    ['update', 'Update verfügbar'],
    ...(groupsOn ? groupNames().map((g) => ['g:' + g, 'Gruppe: ' + g]) : []),
  ];
  const filterSlot = h('span', { class: 'filter-slot' });
  const setFilter = (f) => {
    cv.filter = f;
    filterSlot.replaceChildren(dropdown({ options: filterOptions(), value: cv.filter, label: 'Filtern', onChange: (v) => {
      cv.filter = v;
      paint();
    } }));
  };
  setFilter(cv.filter);
  const layoutBtn = h('button', { type: 'button', class: 'sm layout-btn', title: 'Gruppen als Ordner oder als einfache Liste zeigen' });
  const labelLayout = () => {
    layoutBtn.textContent = tr(state.settings && state.settings.groups_as_folders === false ? 'Als Ordner' : 'Als Liste');
  };
  labelLayout();
  // Only groups can be shown as folders or as a list.
  const showLayout = () => {
    layoutBtn.hidden = !groupNames().length;
  };
  showLayout();
  layoutBtn.addEventListener('click', async () => {
    const folders = !(state.settings && state.settings.groups_as_folders === false);
    try {
      await saveSettings({ groups_as_folders: !folders });
    } catch {
      return;
    }
    labelLayout();
    paint();
  });
  const mods = items.filter((it) => it.kind === 'mod' && !it.missing);
  const updateBtn = s.mod_updates === false || inst.loader === 'vanilla' || !mods.length
    ? null
    : h('button', { type: 'button', class: 'sm update-btn', onclick: checkUpdates }, 'Nach Updates suchen');
  const toolbar = h('div', { class: 'content-toolbar' }, search, sortBox, filterSlot, layoutBtn, updateBtn);

  // Second bar: select-all, kind chips, summary.
  const allBox = h('input', { type: 'checkbox', class: 'sel', 'aria-label': 'Alle auswählen' });
  allBox.addEventListener('change', () => {
    const vis = items.filter((it) => !it.missing && passes(it));
    const every = vis.length && vis.every((it) => selection.has(itemKey(it)));
    for (const it of vis) {
      if (every) selection.delete(itemKey(it));
      else selection.add(itemKey(it));
    }
    for (const it of vis) {
      // A row still without its contents shows the selection once filled.
      const box = rows.get(itemKey(it))?.querySelector('.sel');
      if (box) box.checked = selection.has(itemKey(it));
    }
    paintSelection();
  });
  const chips = h('div', { class: 'chips kind-chips' });
  const paintChips = () => {
    const present = KINDS.filter(([k]) => items.some((it) => it.kind === k));
    chips.replaceChildren(...[['all', 'Alle'], ...present].map(([k, label]) =>
      h('button', {
        type: 'button', class: 'chip', 'aria-pressed': String(cv.kind === k), 'data-kind': k,
        onclick: () => {
          cv.kind = k;
          paintChips();
          paint();
        },
      }, label, ' ', h('span', { class: 'count' }, String(k === 'all' ? items.length : items.filter((it) => it.kind === k).length)))));
  };
  paintChips();
  const summary = h('div', { class: 'small dim content-summary' });
  const paintSummary = () => {
    const present = items.filter((it) => !it.missing);
    const missing = items.length - present.length;
    refill(summary, 
      h('b', {}, `${present.filter((it) => it.enabled).length}/${present.length}`), ' ', 'aktiv',
      missing ? h('span', { class: 'missing-count' }, ' · ', h('b', {}, String(missing)), ' ', 'fehlen') : null);
  };
  paintSummary();
  const bar2 = h('div', { class: 'content-bar' }, allBox, chips, h('div', { class: 'spacer' }), summary);

  // Bulk bar and update bar.
  const bulk = h('div', { class: 'bulk-bar', hidden: true });
  const updateBar = h('div', { class: 'update-bar', hidden: true });
  const list = h('div', { class: 'content-list' });

  box.append(toolbar, bar2, updateBar, bulk, list);

  const selectedItems = () => items.filter((it) => !it.missing && selection.has(itemKey(it)));

  function paintSelection() {
    const vis = items.filter((it) => !it.missing && passes(it));
    const n = vis.filter((it) => selection.has(itemKey(it))).length;
    allBox.checked = vis.length > 0 && n === vis.length;
    allBox.indeterminate = n > 0 && n < vis.length;
    const count = selectedItems().length;
    bulk.hidden = count === 0;
    if (!count) {
      bulk.replaceChildren();
      return;
    }
    refill(bulk,
      h('span', {}, h('b', {}, String(count)), ' ', 'ausgewählt'),
      h('div', { class: 'spacer' }),
      h('button', { type: 'button', class: 'sm', onclick: () => bulkSwitch(true) }, 'Aktivieren'),
      h('button', { type: 'button', class: 'sm', onclick: () => bulkSwitch(false) }, 'Deaktivieren'),
      groupsOn ? h('button', { type: 'button', class: 'sm', onclick: groupDialog }, 'Gruppe …') : null,
      h('button', { type: 'button', class: 'sm danger', onclick: confirmBulkRemove }, 'Entfernen'),
      h('button', { type: 'button', class: 'sm ghost', onclick: () => {
        selection.clear();
        for (const row of rows.values()) {
          const b = row.querySelector('.sel');
          if (b) b.checked = false;
        }
        paintSelection();
      } }, 'Auswahl aufheben'));
  }

  function paintUpdateBar() {
    const n = updates.size;
    updateBar.hidden = n === 0;
    if (!n) {
      updateBar.replaceChildren();
      return;
    }
    const all = h('button', { type: 'button', class: 'sm primary' }, 'Alle aktualisieren');
    all.addEventListener('click', () => runUpdate(items.filter((it) => updates.has(baseFile(it.file))).map((it) => it.file), all));
    refill(updateBar, h('span', {}, h('b', {}, String(n)), ' ', n === 1 ? 'Update verfügbar' : 'Updates verfügbar'),
      h('div', { class: 'spacer' }), all);
  }

  // `later` (see fillList) may put off building the row's contents, which
  // then show the item's state at that time.
  function row(it, inFolder, later) {
    if (it.missing) return missingRow(it);
    const key = itemKey(it);
    const el = h('div', { class: it.enabled ? 'content-row' : 'content-row off', 'data-key': key });
    rows.set(key, el);
    later(el, () => el.append(...rowContents(it, inFolder)));
    return el;
  }

  function rowContents(it, inFolder) {
    const key = itemKey(it);
    const sel = h('input', { type: 'checkbox', class: 'sel', 'aria-label': 'Auswählen', checked: selection.has(key) });
    sel.addEventListener('change', () => {
      if (sel.checked) selection.add(key);
      else selection.delete(key);
      paintSelection();
    });
    const sw = h('input', { type: 'checkbox', role: 'switch', 'aria-label': 'Aktiv', checked: !!it.enabled });
    const swLabel = h('label', { class: 'switch', title: it.enabled ? 'Deaktivieren' : 'Aktivieren' }, sw, h('span', { class: 'knob', 'aria-hidden': 'true' }));
    sw.addEventListener('change', async () => {
      const on = sw.checked;
      sw.disabled = true;
      const ok = await switchItem(it, on);
      sw.disabled = false;
      if (!ok) sw.checked = !on;
    });
    const upd = updates.get(baseFile(it.file));
    let updBtn = null;
    if (upd) {
      updBtn = h('button', { type: 'button', class: 'sm primary' }, 'Aktualisieren');
      updBtn.setAttribute('title', 'Neue Version ' + upd);
      updBtn.addEventListener('click', () => runUpdate([it.file], updBtn));
    }
    const title = h('div', { class: 'row-title' }, nameText(shownTitle(it)));
    title.setAttribute('title', shownTitle(it));
    const meta = [baseFile(it.file), fmtMb(it.size || 0)];
    if (it.world) meta.unshift(it.world);
    return [
      sel,
      logo(it.icon),
      h('div', { class: 'row-main' }, title,
        h('div', { class: 'small dim row-meta' },
          h('span', { class: 'tag' }, kindTag(it.kind)),
          it.group && !inFolder ? h('span', { class: 'tag accent' }, nameText(it.group)) : null,
          h('span', { class: 'row-file' }, nameText(meta.join(' · '))))),
      h('div', { class: 'row-actions' },
        updBtn,
        swLabel,
        h('button', { type: 'button', class: 'sm danger', onclick: () => removeOne(it) }, 'Entfernen'))];
  }

  function missingRow(it) {
    const folder = modsFolder(it.kind);
    const hide = h('button', { type: 'button', class: 'sm ghost', title: 'Nicht mehr als fehlend anzeigen' }, 'Ausblenden');
    hide.addEventListener('click', async () => {
      try {
        await call('dismiss_missing', { id, name: it.file });
      } catch {
        return;
      }
      ctx.refresh();
    });
    return h('div', { class: 'content-row missing' },
      h('span', { class: 'sel-gap' }),
      logo(null),
      h('div', { class: 'row-main' },
        h('div', { class: 'row-title' }, nameText(it.file)),
        h('div', { class: 'small row-meta' }, h('span', { class: 'tag danger' }, 'Fehlt'),
          h('span', { class: 'dim' }, 'Lade die Datei herunter und lege sie in den Ordner oder hierher.'))),
      h('div', { class: 'row-actions' },
        it.cf_id != null && it.cf_id !== ''
          ? h('button', { type: 'button', class: 'sm primary', onclick: () => openUrl(`${CURSEFORGE_SITE}/projects/${encodeURIComponent(String(it.cf_id))}`) }, 'Auf CurseForge öffnen')
          : null,
        h('button', { type: 'button', class: 'sm', onclick: () => call('open_instance_folder', { id, folder }).catch(() => {}) }, 'Ordner öffnen'),
        hide));
  }

  // Every row is in place at once; those off the screen get their contents
  // once they come near (see fillList).
  function paint() {
    rows.clear();
    const vis = visible();
    const folders = !(state.settings && state.settings.groups_as_folders === false) && groupNames().length > 0 && !cv.filter.startsWith('g:');
    const builders = [];
    const put = (into, make) => builders.push((later) => into.append(make(later)));
    const putRow = (into, it, inFolder) => put(into, (later) => row(it, inFolder, later));
    if (!vis.length) {
      put(list, () => h('div', { class: 'panel empty' }, 'Nichts gefunden.'));
    } else if (folders) {
      const searching = cv.search.trim() !== '';
      for (const it of vis) if (it.missing) putRow(list, it, false);
      for (const g of groupNames()) {
        const members = vis.filter((it) => it.group === g && !it.missing);
        if (!members.length) continue;
        const open = cv.open.has(g) || searching;
        const body = open ? h('div', { class: 'folder-body' }) : null;
        put(list, () => h('div', { class: open ? 'folder open' : 'folder' },
          h('button', { type: 'button', class: 'folder-head', 'aria-expanded': String(open), onclick: () => {
            if (cv.open.has(g)) cv.open.delete(g);
            else cv.open.add(g);
            paint();
          } }, h('span', { class: 'folder-arrow', 'aria-hidden': 'true' }, open ? '▾' : '▸'), h('b', {}, nameText(g)), h('span', { class: 'small dim' }, String(members.length))),
          body));
        if (open) for (const it of members) putRow(body, it, true);
      }
      for (const it of vis) if (!it.group && !it.missing) putRow(list, it, false);
    } else {
      for (const it of vis) putRow(list, it, false);
    }
    list.replaceChildren();
    fillList(list, builders, (b, later) => b(later), screenful(ROW_LINE));
    paintSelection();
  }

  async function switchItem(it, on) {
    try {
      await call('toggle_content', { id, kind: it.kind, file: it.file, world: it.world || null, enabled: on });
    } catch {
      return false;
    }
    it.enabled = on;
    it.file = baseFile(it.file) + (on ? '' : '.disabled');
    const el = rows.get(itemKey(it));
    if (el) el.classList.toggle('off', !on);
    const sw = el && el.querySelector('.switch');
    if (sw) {
      sw.setAttribute('title', tr(on ? 'Deaktivieren' : 'Aktivieren'));
      sw.querySelector('input').checked = on;
    }
    paintSummary();
    return true;
  }

  async function removeItem(it) {
    try {
      await call('remove_content', { id, kind: it.kind, file: it.file, world: it.world || null });
    } catch {
      return false;
    }
    items = items.filter((x) => x !== it);
    selection.delete(itemKey(it));
    const el = rows.get(itemKey(it));
    if (el) el.remove();
    rows.delete(itemKey(it));
    return true;
  }

  // After a removal: the toast, then either the empty page or the list
  // redrawn by `repaint`.
  function afterRemoval(repaint) {
    toast('Entfernt');
    if (!items.length) {
      ctx.refresh();
      return;
    }
    paintSummary();
    paintChips();
    showLayout();
    repaint();
  }

  async function removeOne(it) {
    if (!(await removeItem(it))) return;
    afterRemoval(paintSelection);
  }

  async function bulkSwitch(on) {
    const pause = slicer();
    for (const it of selectedItems()) {
      if (!!it.enabled === on) continue;
      if (!(await switchItem(it, on))) break;
      await pause();
    }
  }

  function confirmBulkRemove() {
    const chosen = selectedItems();
    const go = h('button', { type: 'button', class: 'danger' }, 'Entfernen');
    go.addEventListener('click', async () => {
      closeModal();
      const pause = slicer();
      for (const it of chosen) {
        if (!(await removeItem(it))) break;
        await pause();
      }
      selection.clear();
      afterRemoval(paint);
    });
    openModal(dialogShell({},
      h('h2', {}, 'Auswahl entfernen?'),
      h('p', { class: 'dim' }, h('b', {}, String(chosen.length)), ' ', 'Einträge werden endgültig gelöscht.'),
      h('div', { class: 'actions' }, go, h('button', { type: 'button' }, 'Abbrechen'))));
  }

  function groupDialog() {
    const chosen = selectedItems();
    const n = chosen.length;
    const apply = async (group) => {
      closeModal();
      try {
        await call('set_content_group', { id, files: chosen.map((it) => it.file), group });
      } catch {
        return;
      }
      toast(group == null ? 'Aus der Gruppe genommen' : 'In Gruppe „' + group + '“ gelegt');
      ctx.refresh();
    };
    const input = h('input', { type: 'text', maxlength: GROUP_NAME_MAX, placeholder: 'Neue Gruppe, z. B. Performance', 'aria-label': 'Neue Gruppe' });
    const create = () => {
      const name = input.value.trim();
      if (name) apply(name);
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') create();
    });
    openModal(dialogShell({},
      h('h2', {}, 'Gruppe für ' + n + (n === 1 ? ' Eintrag' : ' Einträge')),
      h('div', { class: 'choices' }, groupNames().map((g) => h('button', { type: 'button', class: 'choice', onclick: () => apply(g) }, h('b', {}, nameText(g))))),
      h('div', { class: 'group-new' }, input, h('button', { type: 'button', class: 'primary', onclick: create }, 'Anlegen')),
      h('div', { class: 'actions' },
        h('button', { type: 'button', onclick: () => apply(null) }, 'Aus Gruppe nehmen'),
        h('button', { type: 'button' }, 'Abbrechen'))));
    input.focus();
  }

  async function checkUpdates() {
    updateBtn.disabled = true;
    updateBtn.textContent = tr('Suche …');
    let found;
    try {
      found = await call('check_mod_updates', { id });
    } catch {
      found = null;
    }
    updateBtn.disabled = false;
    updateBtn.textContent = tr('Nach Updates suchen');
    if (!Array.isArray(found)) return;
    updates.clear();
    for (const u of found) updates.set(baseFile(u.file), u.version);
    const n = updates.size;
    toast(n === 1 ? '1 Update gefunden' : n ? n + ' Updates gefunden' : 'Alle Mods sind aktuell');
    if (n && s.mod_updates_autofilter !== false) setFilter('update');
    paintUpdateBar();
    paint();
  }

  async function runUpdate(files, btn) {
    btn.disabled = true;
    let done;
    try {
      done = await call('update_mods', { id, files });
    } catch {
      btn.disabled = false;
      return;
    }
    const n = Array.isArray(done) ? done.length : 0;
    toast(n === 1 ? '1 Mod aktualisiert' : n + ' Mods aktualisiert');
    ctx.refresh();
  }

  paint();

  // Mods without a logo: ask the catalogue once per page and instance.
  if (!state.identified.has(id) && items.some((it) => it.kind === 'mod' && !it.icon && !it.missing)) {
    state.identified.add(id);
    invoke('identify_mods', { id }).then((n) => {
      if (n > 0 && state.route === 'instance' && state.instanceId === id && state.tab === 'content') ctx.refresh();
    }, () => {});
  }
}
