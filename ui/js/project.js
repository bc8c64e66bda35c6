'use strict';
// The project page (route "project": one catalogue project with its
// description, gallery, contents, versions or required mods) and the pack
// install dialog.

const DETAILS_CACHE_MAX = 20;
const PACK_VERSIONS_SHOWN = 60;
const SIDE_VERSIONS = 12;
const SIDE_LOADERS = 8;
const HEAD_CATEGORIES = 5;

const detailsCache = new Map(); // source|id → details

// ---------------------------------------------------------------------------
// Project page

function openProject(hit, extra = {}) {
  state.project = { source: hit.source, id: hit.id, hit, instanceId: null, kind: null, from: null, ...extra };
  state.projectTab = null;
  return go('project');
}

function projectBack(p) {
  if (p.from) {
    return h('button', { type: 'button', class: 'ghost back', onclick: () => {
      state.project = p.from;
      state.projectTab = 'mods';
      go('project');
    } }, '← ', outside(p.from.hit && p.from.hit.title));
  }
  if (p.instanceId) {
    return h('button', { type: 'button', class: 'ghost back', onclick: () => openInstance({ id: p.instanceId }, 'add') }, '← Hinzufügen');
  }
  return h('button', { type: 'button', class: 'ghost back', onclick: () => go('discover') }, '← Entdecken');
}

async function viewProject(box) {
  const p = state.project;
  if (!p || !p.id) {
    state.route = 'discover';
    setActiveNav();
    return viewDiscover(box);
  }
  const key = p.source + '|' + p.id;
  const body = h('div', { class: 'proj' });
  box.append(projectBack(p), body);
  if (detailsCache.has(key)) {
    await buildProject(body, p, detailsCache.get(key));
    return;
  }
  body.append(h('div', { class: 'skeleton-list' },
    h('div', { class: 'skeleton', style: 'height: 130px' }), h('div', { class: 'skeleton', style: 'height: 340px' })));
  (async () => {
    let details;
    try {
      details = await invoke('project_details', { source: p.source, id: p.id });
    } catch (e) {
      if (state.project === p) body.replaceChildren(h('div', { class: 'panel empty' }, outside(errText(e))));
      return;
    }
    remember(detailsCache, key, details, DETAILS_CACHE_MAX);
    if (state.route !== 'project' || state.project !== p) return;
    // Built aside, then put in the page's place (which the view swap may
    // not have shown yet).
    const fresh = h('div');
    await buildProject(fresh, p, details);
    if (state.route === 'project' && state.project === p) body.replaceChildren(...fresh.childNodes);
  })();
}

async function buildProject(box, p, d) {
  const hit = { source: p.source, id: p.id, title: d.title || (p.hit && p.hit.title) || p.id, icon: d.icon || (p.hit && p.hit.icon) || null };
  let inst = null;
  let installed = new Set();
  if (p.instanceId) {
    const [list, content] = await Promise.all([
      listInstances().catch(() => []),
      call('list_content', { id: p.instanceId }).catch(() => []),
    ]);
    inst = (list || []).find((i) => i.id === p.instanceId) || null;
    installed = new Set((content || []).map((it) => it.project_id).filter(Boolean));
  }
  let action = null;
  if (p.instanceId && inst) {
    const done = installed.has(hitKey(hit));
    action = h('button', { type: 'button', class: done ? 'lg' : 'lg primary', disabled: done }, done ? 'Installiert' : 'Installieren');
    action.addEventListener('click', () => installMod(inst, hit, action, installed, p.kind, state.addWorld || null, null));
  } else if (!p.from && !p.instanceId) {
    action = h('button', { type: 'button', class: 'lg primary', onclick: () => installDialog(hit) }, 'Installieren');
  }

  const head = h('section', { class: 'panel proj-head' },
    projectIcon(safeImage(d.icon)),
    h('div', { class: 'proj-title' },
      h('h1', {}, outside(hit.title)),
      d.summary ? h('p', { class: 'dim' }, outside(d.summary)) : null,
      h('div', { class: 'proj-meta small dim' },
        h('span', {}, compactNumber(d.downloads) + ' Downloads'),
        d.followers != null ? h('span', {}, compactNumber(d.followers) + ' Follower') : null,
        (d.categories || []).slice(0, HEAD_CATEGORIES).map((c) => h('span', { class: 'tag' }, outside(c))))),
    action ? h('div', { class: 'proj-action' }, action) : null);

  const gallery = (d.gallery || []).filter((g) => g && safeImage(g.url));
  const tabs = [['desc', 'Beschreibung']];
  if (gallery.length) tabs.push(['gallery', 'Galerie']);
  if (p.instanceId && p.kind === 'mod') tabs.push(['deps', 'Abhängigkeiten']);
  if (!p.instanceId && !p.from) tabs.push(['mods', 'Mods'], ['versions', 'Versionen']);
  const tab = tabs.some(([t]) => t === state.projectTab) ? state.projectTab : 'desc';
  const control = segmented(tabs, tab, (t) => {
    state.projectTab = t;
    render();
  });
  control.classList.add('proj-tabs');
  const main = h('div', { class: `proj-main proj-tab-${tab}` });
  if (tab === 'desc') main.append(description(d));
  else if (tab === 'gallery') main.append(galleryGrid(gallery));
  else if (tab === 'deps') main.append(await depsTab(inst, hit, installed));
  else if (tab === 'mods') main.append(contentsTab(p));
  else if (tab === 'versions') main.append(versionsTab(p, hit));
  box.append(head, control, h('div', { class: 'proj-cols' }, main, sideColumn(p, d)));
}

// The project's icon, or a stone block when it has none or it fails to load.
function projectIcon(url) {
  const placeholder = () => stoneBox('proj-icon');
  if (!url) return placeholder();
  return withFallback(h('img', { class: 'proj-icon', src: url, width: 96, height: 96, alt: '', referrerpolicy: 'no-referrer' }), placeholder);
}

function description(d) {
  const wrap = h('div', { class: 'panel md' });
  if (!d.body) {
    wrap.classList.add('empty');
    wrap.append(h('span', {}, 'Keine Beschreibung.'));
    return wrap;
  }
  wrap.append(d.body_format === 'html' ? renderHtml(d.body) : renderMarkdown(d.body));
  return wrap;
}

function galleryGrid(gallery) {
  return h('div', { class: 'gallery' }, gallery.map((g) => {
    const src = safeImage(g.url);
    const fig = h('figure', { class: 'gal-item', tabindex: 0, role: 'button', onclick: () => openPicture(src, g.title),
      onkeydown: (e) => {
        if (e.key === 'Enter') openPicture(src, g.title);
      } },
    withFallback(h('img', { class: 'gal-pic', src, loading: 'lazy', decoding: 'async', referrerpolicy: 'no-referrer', alt: '' }), () => stoneBox()),
    g.title ? h('figcaption', { class: 'small' }, outside(g.title)) : null);
    if (g.title) fig.setAttribute('aria-label', g.title);
    return fig;
  }));
}

function openPicture(src, title) {
  openModal(dialogShell({ class: 'dialog wide pic-dialog', label: title || 'Bild' },
    withFallback(h('img', { class: 'pic-full', src, alt: '', referrerpolicy: 'no-referrer' }), () => stoneBox('', 'big')),
    title ? h('div', { class: 'small dim pic-title' }, outside(title)) : null,
    h('div', { class: 'actions' }, h('button', { type: 'button', onclick: closeModal }, 'Schließen'))));
}

async function depsTab(inst, hit, installed) {
  if (!inst) return h('div', { class: 'panel empty' }, 'Dieser Mod braucht keine weiteren Mods.');
  const deps = (await loadDeps(inst, hit.source, hit.id)).map((dep) => ({ ...dep, installed: dep.installed || installed.has(hitKey({ source: hit.source, id: dep.id })) }));
  if (!deps.length) return h('div', { class: 'panel empty' }, 'Dieser Mod braucht keine weiteren Mods.');
  return depItems(inst, hit, deps);
}

const CONTENT_GROUPS = [['mod', 'Mods'], ['resourcepack', 'Ressourcenpakete'], ['shader', 'Shader'], ['other', 'Weiteres']];

function contentsTab(p) {
  const wrap = h('div', { class: 'pack-contents' }, skeleton(5, 56));
  (async () => {
    let entries;
    try {
      entries = await invoke('modpack_contents', { source: p.source, project: p.id });
    } catch (e) {
      wrap.replaceChildren(h('div', { class: 'panel empty' }, outside(errText(e))));
      return;
    }
    entries = Array.isArray(entries) ? entries : [];
    const filter = h('input', { type: 'search', class: 'pack-filter', placeholder: 'In diesem Modpack suchen …', 'aria-label': 'Suchen' });
    const count = h('span', { class: 'small dim pack-count' });
    const groups = h('div', { class: 'pack-groups' });
    const paint = () => {
      const q = filter.value.toLowerCase();
      const shown = entries.filter((e) => String(e.title || '').toLowerCase().includes(q));
      count.textContent = tr(shown.length + ' Einträge');
      groups.replaceChildren();
      for (const [kind, label] of CONTENT_GROUPS) {
        const members = shown.filter((e) => (CONTENT_GROUPS.some(([k]) => k === e.kind) ? e.kind : 'other') === kind);
        if (!members.length) continue;
        groups.append(h('div', { class: 'pack-group' },
          h('h3', {}, tr(label) + ' · ' + members.length),
          h('div', { class: 'pack-rows' }, members.map((e) => packRow(e, p)))));
      }
      if (!groups.childElementCount) groups.append(h('div', { class: 'panel empty' }, 'Nichts gefunden.'));
    };
    filter.addEventListener('input', paint);
    wrap.replaceChildren(h('div', { class: 'pack-bar' }, filter, count), groups);
    paint();
  })();
  return wrap;
}

// A pack entry; one with its own project (not "other") opens that project,
// remembering the modpack so that "back" returns to its contents.
function packRow(entry, pack) {
  const clickable = !!entry.project_id && entry.kind !== 'other';
  const row = h('div', { class: clickable ? 'pack-row link' : 'pack-row' },
    logo(safeImage(entry.icon)),
    h('span', { class: 'pack-title' }, outside(entry.title)),
    clickable ? h('span', { class: 'pack-go', 'aria-hidden': 'true' }, '›') : null);
  if (clickable) {
    const open = () => {
      state.project = {
        source: pack.source, id: entry.project_id, hit: { source: pack.source, id: entry.project_id, title: entry.title, icon: entry.icon || null },
        instanceId: null, kind: entry.kind, from: pack,
      };
      state.projectTab = 'desc';
      go('project');
    };
    row.setAttribute('tabindex', '0');
    row.setAttribute('role', 'link');
    row.setAttribute('aria-label', entry.title || '');
    row.addEventListener('click', open);
    row.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') open();
    });
  }
  return row;
}

const packVersions = (source, project) => invoke(source === 'curseforge' ? 'curseforge_pack_versions' : 'modrinth_pack_versions', { project });
const lastOf = (list) => (Array.isArray(list) && list.length ? list[list.length - 1] : '');

function versionsTab(p, hit) {
  const wrap = h('div', { class: 'pack-versions' }, skeleton(5, 56));
  packVersions(p.source, p.id).then((list) => {
    const versions = (Array.isArray(list) ? list : []).slice(0, PACK_VERSIONS_SHOWN);
    if (!versions.length) {
      wrap.replaceChildren(h('div', { class: 'panel empty' }, 'Nichts gefunden.'));
      return;
    }
    wrap.replaceChildren(...versions.map((v) => h('div', { class: 'ver-row' },
      h('div', { class: 'ver-main' },
        h('b', {}, outside(v.name)),
        h('div', { class: 'small dim' }, outside([lastOf(v.game_versions), (v.loaders || []).join(', ')].filter(Boolean).join(' · ')))),
      h('button', { type: 'button', class: 'sm primary', onclick: () => installDialog(hit, v.id) }, 'Installieren'))));
  }, (e) => {
    wrap.replaceChildren(h('div', { class: 'panel empty' }, outside(errText(e))));
  });
  return wrap;
}

function sideColumn(p, d) {
  const sections = [];
  const side = (title, ...kids) => h('section', { class: 'panel side-box' }, h('h3', {}, title), kids);
  const versions = d.game_versions || [];
  if (versions.length) {
    sections.push(side('Minecraft', h('div', { class: 'chips' },
      versions.slice(0, SIDE_VERSIONS).map((v) => h('span', { class: 'tag' }, outside(v))),
      versions.length > SIDE_VERSIONS ? h('span', { class: 'tag dim' }, outside('+' + (versions.length - SIDE_VERSIONS))) : null)));
  }
  const loaders = d.loaders || [];
  if (loaders.length) {
    sections.push(side('Loader', h('div', { class: 'chips' }, loaders.slice(0, SIDE_LOADERS).map((l) => h('span', { class: 'tag' }, outside(l))))));
  }
  const links = [];
  if (safeLink(d.page_url)) links.push(['Auf ' + (p.source === 'curseforge' ? 'CurseForge' : 'Modrinth') + ' öffnen ↗', d.page_url, true]);
  for (const l of d.links || []) if (l && safeLink(l.url)) links.push([String(l.label || l.url) + ' ↗', l.url, false]);
  if (links.length) {
    sections.push(side('Links', h('div', { class: 'side-links' }, links.map(([label, url, ours]) => {
      const b = h('button', { type: 'button', class: 'ghost sm side-link', onclick: () => openUrl(url) }, ours ? label : outside(label));
      b.setAttribute('title', url);
      return b;
    }))));
  }
  const details = [];
  if (d.license) details.push(h('div', {}, tr('Lizenz') + ': ', outside(d.license)));
  if (d.updated) {
    const when = new Date(d.updated);
    details.push(h('div', {}, tr('Aktualisiert') + ': ', outside(Number.isNaN(when.getTime()) ? d.updated : fmt('date', when))));
  }
  if (details.length) sections.push(side('Details', h('div', { class: 'small side-details' }, details)));
  return h('div', { class: 'proj-side' }, sections);
}

// ---------------------------------------------------------------------------
// Pack install: the version to install, progress from the "progress"
// events, and closing the dialog during the install cancels it.

function versionThumb(v, pics, withPictures) {
  const numeric = /^\d+\.\d+/.test(v || '');
  const family = numeric ? familyOf(v) : '1.8';
  const thumb = () => {
    if (!withPictures || !numeric) return drawArt(family);
    const url = pics.byId.get(v) || pics.byFamily.get(family) || bundledImage(family);
    return versionPicture(url, family);
  };
  return () => {
    const el = thumb();
    el.classList.add('dd-thumb');
    return el;
  };
}

async function installDialog(stub, preselected = null) {
  const title = h('h2', {}, outside(stub.title));
  const status = h('p', { class: 'small dim' }, 'Lade Versionen …');
  openModal(dialogShell({ class: 'dialog pack-install' }, title, status));
  const dialog = $('#modal .pack-install');
  const withPictures = !(state.settings && state.settings.version_pictures === false);
  let versions;
  let pics = noPictures();
  try {
    [versions, pics] = await Promise.all([
      packVersions(stub.source, stub.id),
      withPictures ? loadVersionImages() : noPictures(),
    ]);
  } catch (e) {
    if (dialog.isConnected) closeModal();
    toast(errText(e), true);
    return;
  }
  if (!dialog.isConnected) return;
  versions = Array.isArray(versions) ? versions : [];
  if (!versions.length) {
    status.replaceChildren(tr('Nichts gefunden.'));
    return;
  }
  const chosen = versions.some((v) => v.id === preselected) ? preselected : versions[0].id;
  const picker = dropdown({
    label: 'Version',
    value: chosen,
    options: versions.map((v) => {
      const last = lastOf(v.game_versions);
      return [v.id, () => outside(v.name + '  ·  ' + last + '  ·  ' + (v.loaders || []).join(', ')), versionThumb(last, pics, withPictures)];
    }),
  });
  const bar = progressBar();
  bar.hidden = true;
  const install = h('button', { type: 'button', class: 'primary' }, 'Installieren');
  let running = false;
  install.addEventListener('click', async () => {
    install.disabled = true;
    picker.disabled = true;
    state.progress = null;
    bar.hidden = false;
    running = true;
    modalOnClose = () => {
      if (running) invoke('cancel_pack_install').catch(() => {});
    };
    const cmd = stub.source === 'curseforge' ? 'install_curseforge_pack' : 'install_modrinth_pack';
    let reply;
    try {
      reply = await invoke(cmd, { project: stub.id, version: picker.value, icon: stub.icon || null });
    } catch (e) {
      running = false;
      if (errText(e) === 'cancelled') {
        toast('Installation abgebrochen');
        return;
      }
      toast(errText(e), true);
      install.disabled = false;
      picker.disabled = false;
      bar.hidden = true;
      return;
    }
    running = false;
    const instance = (reply && reply.instance) || reply || {};
    forgetInstances();
    if (dialog.isConnected) closeModal();
    toast('„' + instance.name + '“ installiert');
    go('library');
    manualDialog((reply && reply.manual) || []);
  });
  status.remove();
  dialog.append(
    h('div', { class: 'field' }, h('div', { class: 'field-label small dim' }, 'Version'), picker),
    bar,
    // The X in the corner is the dialog's cancel, as in every dialog.
    h('div', { class: 'actions' }, install));
  picker.focus();
}
