'use strict';
// Discover (route "discover": modpack search in Modrinth and CurseForge) and
// the project page (route "project": one catalogue project with its
// description, gallery, contents, versions or required mods), the pack
// install dialog, and the rebuilding of outside descriptions from a small
// set of safe elements.

const SEARCH_CACHE_MS = 10 * 60 * 1000;
const SEARCH_CACHE_MAX = 30;
const SEARCH_PAGE = 20;
const DETAILS_CACHE_MAX = 20;
const PACK_VERSIONS_SHOWN = 60;
const SIDE_VERSIONS = 12;
const SIDE_LOADERS = 8;
const HEAD_CATEGORIES = 5;
const CATALOGUE_NAMES = { modrinth: 'Modrinth', curseforge: 'CurseForge' };
// The catalogues' image hosts, the same four the backend and the content
// security policy allow. Any other picture is left out.
const IMAGE_HOSTS = new Set(['cdn.modrinth.com', 'media.forgecdn.net', 'media.curseforge.com', 'edge.forgecdn.net']);

const discover = { source: null, query: '' };
const searchCache = new Map(); // catalogue|query → {hits, time, more}
const detailsCache = new Map(); // source|id → details
let packSearchSeq = 0;

// Outside texts (titles, authors, descriptions) are shown as they are,
// never translated.
const outside = (text) => document.createTextNode(text == null ? '' : String(text));

function remember(map, key, value, max) {
  map.delete(key);
  map.set(key, value);
  while (map.size > max) map.delete(map.keys().next().value);
}

// ---------------------------------------------------------------------------
// Discover

async function viewDiscover(box) {
  const sources = modSources();
  const source = sources.includes(discover.source) ? discover.source : sources[0] || null;
  discover.source = source;
  const input = h('input', { type: 'search', class: 'disc-search', placeholder: 'Modpacks suchen …', 'aria-label': 'Suche' });
  input.value = discover.query;
  const results = h('div', { class: 'hits disc-hits' });
  const search = (fresh) => searchPacks(source, input, results, fresh);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') search(true);
  });
  const switcher = sources.length > 1
    ? segmented(sources.map((s) => [s, CATALOGUE_NAMES[s]]), source, (s) => {
      discover.source = s;
      discover.query = input.value;
      render();
    })
    : null;
  if (switcher) switcher.classList.add('disc-sources');
  box.append(
    h('div', { class: 'view-head disc-head' }, h('h1', {}, 'Entdecken'),
      h('div', { class: 'disc-row' }, switcher, input,
        h('button', { type: 'button', class: 'primary', onclick: () => search(true), disabled: !source }, 'Suchen'))),
    results);
  if (source) search(false);
}

// One search of the shown catalogue: a fresh one asks again; otherwise an
// entry younger than ten minutes answers. The reply is shown only while the
// field still holds the same catalogue and query.
async function searchPacks(source, input, results, fresh) {
  const query = input.value;
  discover.query = query;
  const key = source + '|' + query;
  const kept = searchCache.get(key);
  if (kept && !fresh && Date.now() - kept.time < SEARCH_CACHE_MS) {
    showHits(results, source, query, kept);
    return;
  }
  const seq = ++packSearchSeq;
  if (kept) showHits(results, source, query, kept);
  else results.replaceChildren(skeleton(5));
  let hits;
  try {
    hits = await invoke('search_modpacks', { source, query, offset: 0 });
  } catch (e) {
    if (seq === packSearchSeq && discover.source === source && input.value === query) {
      results.replaceChildren(h('div', { class: 'panel empty' }, outside(errText(e))));
    }
    return;
  }
  if (!Array.isArray(hits)) hits = [];
  const entry = { hits, time: Date.now(), more: hits.length >= SEARCH_PAGE };
  remember(searchCache, key, entry, SEARCH_CACHE_MAX);
  if (seq === packSearchSeq && discover.source === source && input.value === query) showHits(results, source, query, entry);
}

function showHits(results, source, query, entry) {
  if (!entry.hits.length) {
    results.replaceChildren(h('div', { class: 'panel empty' }, 'Nichts gefunden.'));
    return;
  }
  results.replaceChildren(...entry.hits.map(hitRow));
  if (entry.more) results.append(moreButton(results, source, query, entry));
}

// The next page of the same search, added below the hits shown.
function moreButton(results, source, query, entry) {
  const btn = h('button', { type: 'button', class: 'disc-more' }, 'Mehr laden');
  btn.addEventListener('click', async () => {
    btn.disabled = true;
    btn.textContent = tr('Lädt …');
    let page;
    try {
      page = await call('search_modpacks', { source, query, offset: entry.hits.length });
    } catch {
      btn.disabled = false;
      btn.textContent = tr('Mehr laden');
      return;
    }
    page = Array.isArray(page) ? page : [];
    entry.hits = entry.hits.concat(page);
    entry.more = page.length >= SEARCH_PAGE;
    if (!btn.isConnected) return;
    btn.replaceWith(...page.map(hitRow), ...(entry.more ? [moreButton(results, source, query, entry)] : []));
  });
  return btn;
}

function hitRow(hit) {
  const install = h('button', { type: 'button', class: 'sm primary' }, 'Installieren');
  install.addEventListener('click', (e) => {
    e.stopPropagation();
    installDialog({ source: hit.source, id: hit.id, title: hit.title, icon: hit.icon });
  });
  const open = () => openProject(hit);
  const row = h('div', {
    class: 'hit', tabindex: 0, role: 'link', 'data-id': hit.id,
    onclick: open,
    onkeydown: (e) => {
      if (e.key === 'Enter' && e.target === row) open();
    },
  },
  logo(safeImage(hit.icon)),
  h('div', { class: 'hit-body' },
    h('div', { class: 'hit-title' }, h('b', {}, outside(hit.title)), hit.author ? h('span', { class: 'small dim' }, '  von ' + hit.author) : null),
    h('div', { class: 'small hit-desc' }, outside(hit.description || '')),
    h('div', { class: 'small dim hit-dl' }, compactNumber(hit.downloads) + ' Downloads')),
  h('div', { class: 'hit-actions' }, install));
  row.setAttribute('aria-label', hit.title);
  return row;
}

function openProject(hit, extra = {}) {
  state.project = { source: hit.source, id: hit.id, hit, instanceId: null, kind: null, from: null, ...extra };
  state.projectTab = null;
  return go('project');
}

// ---------------------------------------------------------------------------
// Project page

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
  const placeholder = () => h('div', { class: 'proj-icon ph' }, cube('stone'));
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
    h('img', { src, loading: 'lazy', decoding: 'async', referrerpolicy: 'no-referrer', alt: '' }),
    g.title ? h('figcaption', { class: 'small' }, outside(g.title)) : null);
    if (g.title) fig.setAttribute('aria-label', g.title);
    return fig;
  }));
}

function openPicture(src, title) {
  openModal(h('div', { class: 'dialog wide pic-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-label': title || 'Bild' },
    h('img', { src, alt: '', referrerpolicy: 'no-referrer' }),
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
  openModal(h('div', { class: 'dialog pack-install', role: 'dialog', 'aria-modal': 'true' }, title, status));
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

// ---------------------------------------------------------------------------
// Outside descriptions. Nothing is inserted as HTML: every element is made
// anew without attributes, text stays text, links open only through the
// HTTPS-only opener and pictures come only from the image hosts.

const MD_MAX_CHARS = 200000;
const HTML_MAX_CHARS = 300000;
// Deeper nesting is flattened: a hostile text cannot build a tree that
// takes the page long to lay out (or the stack to walk).
const NEST_MAX = 12;

function parseUrl(url) {
  if (typeof url !== 'string' || !url) return null;
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

// The picture's address when it is HTTPS on one of the image hosts exactly.
function safeImage(url) {
  const u = parseUrl(url);
  if (!u || u.protocol !== 'https:' || u.username || u.password || u.port || !IMAGE_HOSTS.has(u.hostname)) return null;
  return u.href;
}

function safeLink(url) {
  const u = parseUrl(url);
  return u && u.protocol === 'https:' && u.hostname ? u.href : null;
}

const el = (tag, ...kids) => {
  const node = document.createElement(tag);
  for (const kid of kids.flat()) if (kid != null) node.append(kid);
  return node;
};

function mdImage(url, alt) {
  const src = safeImage(url);
  if (!src) return null;
  const img = el('img');
  img.setAttribute('src', src);
  img.setAttribute('alt', alt || '');
  img.setAttribute('loading', 'lazy');
  img.setAttribute('decoding', 'async');
  img.setAttribute('referrerpolicy', 'no-referrer');
  return img;
}

// A clickable text that opens an HTTPS address through the opener.
function mdLink(url, kids) {
  const href = safeLink(url);
  if (!href) return kids;
  const link = el('span', kids);
  link.className = 'md-link';
  link.setAttribute('role', 'link');
  link.setAttribute('tabindex', '0');
  link.setAttribute('title', href);
  link.addEventListener('click', (e) => {
    e.stopPropagation();
    openUrl(href);
  });
  link.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') openUrl(href);
  });
  return link;
}

const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", nbsp: '\u00a0' };
const decodeEntities = (text) => text.replace(/&(amp|lt|gt|quot|#39|nbsp);/g, (_, name) => ENTITIES[name]);

// Elements whose content is dropped with them.
const DROPPED = new Set(['script', 'style', 'iframe', 'object', 'embed', 'form', 'input', 'button', 'svg', 'video', 'audio', 'link', 'meta']);

// Inline rules, each tried where it starts (sticky). Every repetition is
// bounded, so a hostile line never makes a rule scan far.
const INLINE = {
  image: /!\[([^\]\n]{0,500})\]\(\s*((?:[^()\s]|\([^()\s]{0,500}\)){1,2000})(?:\s+(?:"[^"\n]{0,500}"|'[^'\n]{0,500}'))?\s*\)/y,
  link: /\[((?:[^[\]\n]|\[[^\]\n]{0,200}\]){0,1000})\]\(\s*((?:[^()\s]|\([^()\s]{0,500}\)){1,2000})(?:\s+(?:"[^"\n]{0,500}"|'[^'\n]{0,500}'))?\s*\)/y,
  bold: /(\*\*|__)([^\n]{1,5000}?)\1/y,
  strike: /~~([^\n]{1,5000}?)~~/y,
  code: /`([^`\n]{1,5000})`/y,
  em: /\*([^*\n]{1,5000})\*/y,
  comment: /<!--[\s\S]{0,20000}?-->/y,
  img: /<img\b[^>]{0,2000}>/iy,
  br: /<br\s*\/?>/iy,
  open: /<([a-zA-Z][a-zA-Z0-9]*)\b[^>]{0,2000}>/y,
  tag: /<\/?[a-zA-Z][^>]{0,2000}>/y,
};
const SPECIAL = /[!\[*_~`<]/g;

function attrOf(tag, name) {
  const m = new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, 'i').exec(tag);
  return m ? decodeEntities(m[1] ?? m[2] ?? m[3]) : null;
}

function at(re, text, i) {
  re.lastIndex = i;
  return re.exec(text);
}

// Markdown inline text → nodes. Line breaks inside a paragraph become <br>.
function inline(text, depth = 0) {
  const out = [];
  const closes = new Map(); // dropped element → index of its next closing tag
  let plain = '';
  const flush = () => {
    if (!plain) return;
    const parts = decodeEntities(plain).split('\n');
    parts.forEach((part, n) => {
      if (n) out.push(el('br'));
      if (part) out.push(document.createTextNode(part));
    });
    plain = '';
  };
  const nested = (inner) => (depth < 3 ? inline(inner, depth + 1) : [document.createTextNode(decodeEntities(inner))]);
  let i = 0;
  while (i < text.length) {
    SPECIAL.lastIndex = i;
    const s = SPECIAL.exec(text);
    if (!s) {
      plain += text.slice(i);
      break;
    }
    plain += text.slice(i, s.index);
    i = s.index;
    const c = text[i];
    let m = null;
    if (c === '!' && (m = at(INLINE.image, text, i))) {
      flush();
      const img = mdImage(m[2], decodeEntities(m[1]));
      if (img) out.push(img);
    } else if (c === '[' && (m = at(INLINE.link, text, i))) {
      flush();
      out.push(...[mdLink(m[2], nested(m[1]))].flat());
    } else if ((c === '*' || c === '_') && (m = at(INLINE.bold, text, i))) {
      flush();
      out.push(el('strong', nested(m[2])));
    } else if (c === '~' && (m = at(INLINE.strike, text, i))) {
      flush();
      out.push(el('s', nested(m[1])));
    } else if (c === '`' && (m = at(INLINE.code, text, i))) {
      flush();
      out.push(el('code', document.createTextNode(m[1])));
    } else if (c === '*' && (m = at(INLINE.em, text, i))) {
      flush();
      out.push(el('em', nested(m[1])));
    } else if (c === '<' && (m = at(INLINE.comment, text, i) || at(INLINE.br, text, i) || at(INLINE.img, text, i))) {
      flush();
      if (/^<br/i.test(m[0])) out.push(el('br'));
      else if (/^<img/i.test(m[0])) {
        const img = mdImage(attrOf(m[0], 'src'), attrOf(m[0], 'alt'));
        if (img) out.push(img);
      }
    } else if (c === '<' && (m = at(INLINE.open, text, i)) && DROPPED.has(m[1].toLowerCase())) {
      // A dropped element goes with its content up to its closing tag.
      flush();
      // Each closing tag is looked for once per text, however many
      // unclosed opening tags there are.
      const name = m[1].toLowerCase();
      let close = closes.get(name);
      if (close === undefined || (close !== -1 && close < i)) {
        const re = new RegExp('</' + name + '\\b[^>]{0,2000}>?', 'ig');
        re.lastIndex = i;
        const found = re.exec(text);
        close = found ? found.index + found[0].length : -1;
        closes.set(name, close);
      }
      if (close !== -1) m = { 0: text.slice(i, close) };
    } else if (c === '<' && (m = at(INLINE.tag, text, i))) {
      flush();
    }
    if (m) i += m[0].length;
    else {
      plain += c;
      i += 1;
    }
  }
  flush();
  return out;
}

const MD = {
  fence: /^\s*(`{3,}|~{3,})/,
  heading: /^(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$/,
  rule: /^[ \t]*([-*_])(?:[ \t]*\1){2,}[ \t]*$/,
  quote: /^[ \t]*>/,
  item: /^([ \t]*)([-*+]|\d{1,9}[.)])[ \t]+(.*)$/,
  separator: /^[ \t]*\|?[ \t]*:?-{2,}:?[ \t]*(?:\|[ \t]*:?-{2,}:?[ \t]*)*\|?[ \t]*$/,
};

function startsTable(lines, i) {
  return lines[i].includes('|') && i + 1 < lines.length && MD.separator.test(lines[i + 1]) && lines[i + 1].includes('-');
}

// Whether a line starts a block other than a paragraph.
function startsBlock(lines, i) {
  const line = lines[i];
  return MD.fence.test(line) || MD.heading.test(line) || MD.rule.test(line) || MD.quote.test(line) || MD.item.test(line) || startsTable(lines, i);
}

function renderMarkdown(text) {
  const src = String(text == null ? '' : text).slice(0, MD_MAX_CHARS).replace(/\r\n?/g, '\n');
  const frag = document.createDocumentFragment();
  mdBlocks(src.split('\n'), frag, 0);
  return frag;
}

function mdBlocks(lines, parent, depth) {
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (!line.trim()) {
      i++;
      continue;
    }
    let m;
    if ((m = MD.fence.exec(line))) {
      const fence = m[1];
      const code = [];
      i++;
      while (i < lines.length && !lines[i].trimStart().startsWith(fence)) code.push(lines[i++]);
      i++;
      parent.append(el('pre', el('code', document.createTextNode(code.join('\n')))));
    } else if ((m = MD.heading.exec(line))) {
      parent.append(el('h' + Math.min(m[1].length, 4), inline(m[2])));
      i++;
    } else if (MD.rule.test(line)) {
      parent.append(el('hr'));
      i++;
    } else if (MD.quote.test(line)) {
      const inner = [];
      while (i < lines.length && MD.quote.test(lines[i])) inner.push(lines[i++].replace(/^[ \t]*> ?/, ''));
      const quote = el('blockquote');
      if (depth < NEST_MAX) mdBlocks(inner, quote, depth + 1);
      else quote.append(...inline(inner.join('\n')));
      parent.append(quote);
    } else if (MD.item.test(line)) {
      i = mdList(lines, i, parent);
    } else if (startsTable(lines, i)) {
      i = mdTable(lines, i, parent);
    } else {
      const para = [line.replace(/ {2,}$/, '')];
      i++;
      while (i < lines.length && lines[i].trim() && !startsBlock(lines, i)) para.push(lines[i++].replace(/ {2,}$/, ''));
      parent.append(el('p', inline(para.join('\n'))));
    }
  }
}

function mdList(lines, i, parent) {
  const stack = []; // {depth, ordered, list, item}
  while (i < lines.length) {
    const line = lines[i];
    if (!line.trim()) break;
    const m = MD.item.exec(line);
    if (!m) {
      if (/^[ \t]/.test(line)) {
        i++; // indented lines that are no items are left out
        continue;
      }
      break;
    }
    const depth = Math.min(Math.floor(m[1].replace(/\t/g, '  ').length / 2), NEST_MAX);
    const ordered = /\d/.test(m[2]);
    while (stack.length && stack[stack.length - 1].depth > depth) stack.pop();
    let top = stack[stack.length - 1];
    if (top && top.depth === depth && top.ordered !== ordered) {
      stack.pop();
      top = stack[stack.length - 1];
    }
    if (!top || top.depth < depth) {
      const list = el(ordered ? 'ol' : 'ul');
      (top ? top.item || top.list : parent).append(list);
      top = { depth, ordered, list, item: null };
      stack.push(top);
    }
    top.item = el('li', inline(m[3]));
    top.list.append(top.item);
    i++;
  }
  return i;
}

function mdTable(lines, i, parent) {
  const cells = (line) => {
    let t = line.trim();
    if (t.startsWith('|')) t = t.slice(1);
    if (t.endsWith('|')) t = t.slice(0, -1);
    return t.split('|').map((c) => c.trim());
  };
  const head = el('tr', cells(lines[i]).map((c) => el('th', inline(c))));
  i += 2;
  const body = el('tbody');
  while (i < lines.length && lines[i].trim() && lines[i].includes('|')) body.append(el('tr', cells(lines[i++]).map((c) => el('td', inline(c)))));
  parent.append(el('table', el('thead', head), body));
  return i;
}

const HTML_KEPT = {
  p: 'p', div: 'div', section: 'div', center: 'div', h1: 'h1', h2: 'h2', h3: 'h3', h4: 'h4', h5: 'h4', h6: 'h4',
  ul: 'ul', ol: 'ol', li: 'li', blockquote: 'blockquote', pre: 'pre', table: 'table', thead: 'thead', tbody: 'tbody',
  tr: 'tr', th: 'th', td: 'td', hr: 'hr', br: 'br', strong: 'strong', b: 'strong', em: 'em', i: 'em',
  s: 's', strike: 's', del: 's', u: 'u', code: 'code',
};

function renderHtml(text) {
  const src = String(text == null ? '' : text).slice(0, HTML_MAX_CHARS);
  // The inert parser: nothing in the parsed document runs or loads.
  const doc = new DOMParser().parseFromString(src, 'text/html');
  const frag = document.createDocumentFragment();
  htmlKids(doc.body, frag, 0);
  return frag;
}

function htmlKids(from, to, depth) {
  for (const node of from.childNodes) {
    if (node.nodeType === Node.TEXT_NODE) {
      to.append(document.createTextNode(node.data));
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const name = node.localName;
    if (DROPPED.has(name)) continue;
    if (name === 'img') {
      const img = mdImage(node.getAttribute('src'), node.getAttribute('alt'));
      if (img) to.append(img);
      continue;
    }
    if (name === 'a') {
      const href = safeLink(node.getAttribute('href'));
      if (href) {
        const link = mdLink(href, []);
        htmlKids(node, link, depth + 1);
        to.append(link);
      } else {
        htmlKids(node, to, depth);
      }
      continue;
    }
    const tag = Object.hasOwn(HTML_KEPT, name) ? HTML_KEPT[name] : null;
    // Elements not on the list, and any beyond the nesting limit, give way
    // to their children.
    if (!tag || depth >= NEST_MAX * 4) {
      htmlKids(node, to, depth);
      continue;
    }
    const copy = document.createElement(tag);
    if (tag !== 'br' && tag !== 'hr') htmlKids(node, copy, depth + 1);
    to.append(copy);
  }
}
