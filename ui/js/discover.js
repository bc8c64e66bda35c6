'use strict';
// Discover (route "discover"): modpack search in Modrinth and CurseForge,
// with the searches kept for the page's life. A hit opens the project page
// (project.js); descriptions are rebuilt by descriptions.js.

const SEARCH_CACHE_MS = 10 * 60 * 1000;
const SEARCH_CACHE_MAX = 30;
const SEARCH_PAGE = 20;
const CATALOGUE_NAMES = { modrinth: 'Modrinth', curseforge: 'CurseForge' };

const discover = { source: null, query: '' };
const searchCache = new Map(); // catalogue|query → {hits, time, more}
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
