// Discover and the project page: search with its cache and paging, hostile
// descriptions rebuilt from safe elements only (with the browser's request
// log showing nothing asked of a host off the list), the tabs of each
// context, pack contents and versions, and pack installs with progress and
// cancel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { useUi, openPage, booted, calls, emit, seenToasts, waitForToast, frame, done, UI_DIR } from './harness.mjs';

const ui = useUi();

const IMAGE_HOSTS = ['cdn.modrinth.com', 'media.forgecdn.net', 'media.curseforge.com', 'edge.forgecdn.net'];
const pack = (source, i, extra = {}) => ({ source, id: `${source[0]}${i}`, title: `Pack ${i}`, description: `Beschreibung ${i}`, icon: null, downloads: 1500 * i, author: 'Autor', ...extra });
const PACKS = [
  ...Array.from({ length: 45 }, (_, i) => pack('modrinth', i)),
  pack('curseforge', 1, { title: 'Forge Pack', author: null }),
];
const details = (extra = {}) => ({
  title: 'Pack 1', summary: 'Ein Pack', icon: 'https://cdn.modrinth.com/data/m1/icon.png', body: 'Hallo **Welt**', body_format: 'markdown',
  downloads: 1234567, followers: 321, categories: ['tech', 'magic', 'a', 'b', 'c', 'd'],
  game_versions: Array.from({ length: 14 }, (_, i) => `1.20.${14 - i}`), loaders: ['fabric', 'quilt'], license: 'MIT',
  updated: '2025-05-01T10:00:00Z', page_url: 'https://modrinth.com/modpack/m1',
  gallery: [{ url: 'https://cdn.modrinth.com/data/m1/g1.png', title: 'Burg' }, { url: 'https://evil.example/g2.png', title: 'Böse' }],
  links: [{ label: 'Quelltext', url: 'https://github.com/x/y' }, { label: 'Alt', url: 'http://example.org' }],
  ...extra,
});

async function discoverPage(config = {}) {
  const page = await openPage(ui, { config: { packs: PACKS, ...config } });
  await booted(page);
  await page.evaluate(() => go('discover'));
  await page.waitForSelector('.disc-hits .hit, .disc-hits .empty');
  return page;
}

// Answers the outside pictures that `which` picks with the launcher's logo
// (a picture that loads); the others fail as before.
async function servePictures(page, which) {
  const png = await readFile(path.join(UI_DIR, 'logo.png'));
  await page.route(which, (route) => route.fulfill({ status: 200, contentType: 'image/png', body: png }));
}

const rows = (page) => page.$$eval('.disc-hits .hit', (hs) => hs.map((h) => h.textContent));

test('search: hits with author and downloads, the catalogue switch, the ten-minute cache, "Suchen" and Enter ask again', async () => {
  const page = await discoverPage();
  assert.equal((await rows(page)).length, 20);
  assert.equal((await rows(page))[2], 'Pack 2  von AutorBeschreibung 23000 DownloadsInstallieren');
  assert.deepEqual((await calls(page, 'search_modpacks')).map((c) => c.args), [{ source: 'modrinth', query: '', offset: 0 }]);
  assert.deepEqual(await page.$$eval('.disc-sources .seg-btn', (bs) => bs.map((b) => [b.textContent, b.getAttribute('aria-pressed')])),
    [['Modrinth', 'true'], ['CurseForge', 'false']]);

  await page.click('.disc-sources .seg-btn:has-text("CurseForge")');
  await page.waitForFunction(() => document.querySelectorAll('.disc-hits .hit').length === 1);
  assert.deepEqual(await rows(page), ['Forge PackBeschreibung 11500 DownloadsInstallieren']);

  // Back to Modrinth and away and back: the kept hits, no new request.
  await page.click('.disc-sources .seg-btn:has-text("Modrinth")');
  await page.waitForFunction(() => document.querySelectorAll('.disc-hits .hit').length === 20);
  await page.evaluate(() => go('library'));
  await page.evaluate(() => go('discover'));
  await page.waitForSelector('.disc-hits .hit');
  assert.equal((await calls(page, 'search_modpacks')).length, 2);
  assert.equal(await page.$eval('.disc-sources .seg-btn[aria-pressed="true"]', (b) => b.textContent), 'Modrinth');

  await page.click('.disc-head button.primary');
  await page.waitForFunction(() => window.__fake.called('search_modpacks').length === 3);
  await page.fill('.disc-search', 'pack 4');
  await page.press('.disc-search', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('.disc-hits .hit').length === 6);
  assert.deepEqual((await calls(page, 'search_modpacks')).at(-1).args, { source: 'modrinth', query: 'pack 4', offset: 0 });

  // Older than ten minutes: asked again when the view opens.
  await page.evaluate(() => {
    for (const entry of searchCache.values()) entry.time -= 10 * 60 * 1000;
    return go('discover');
  });
  await page.waitForFunction(() => window.__fake.called('search_modpacks').length === 5);
  assert.equal(await page.$eval('.disc-search', (i) => i.value), 'pack 4', 'the query is remembered');
  await done(page);
});

test('search: paging adds the next 20 until a short page; failures and no hits show in the list; a late reply for an old query is dropped', async () => {
  const page = await discoverPage();
  await page.click('.disc-more');
  await page.waitForFunction(() => document.querySelectorAll('.disc-hits .hit').length === 40);
  await page.click('.disc-more');
  await page.waitForFunction(() => document.querySelectorAll('.disc-hits .hit').length === 45);
  assert.equal(await page.$('.disc-more'), null);
  assert.deepEqual((await calls(page, 'search_modpacks')).map((c) => c.args.offset), [0, 20, 40]);
  assert.equal((await rows(page))[44].slice(0, 7), 'Pack 44');
  // The kept entry holds every page.
  await page.evaluate(() => go('library'));
  await page.evaluate(() => go('discover'));
  await page.waitForFunction(() => document.querySelectorAll('.disc-hits .hit').length === 45);

  await page.fill('.disc-search', 'nichts da');
  await page.press('.disc-search', 'Enter');
  await page.waitForSelector('.disc-hits .empty');
  assert.equal(await page.$eval('.disc-hits', (e) => e.textContent), 'Nichts gefunden.');

  await page.evaluate(() => window.__fake.fail('search_modpacks', 'HTTP status server error (503 Service Unavailable) for url (https://api.modrinth.com/v2/search)'));
  await page.fill('.disc-search', 'x');
  await page.press('.disc-search', 'Enter');
  await page.waitForFunction(() => document.querySelector('.disc-hits').textContent.startsWith('HTTP status'));

  await page.evaluate(() => window.__fake.hold('search_modpacks'));
  await page.fill('.disc-search', 'alt');
  await page.press('.disc-search', 'Enter');
  await page.fill('.disc-search', 'neu');
  await page.evaluate(() => {
    window.__fake.reply('search_modpacks', [{ source: 'modrinth', id: 'late', title: 'Late', description: '', icon: null, downloads: 0, author: null }]);
    window.__fake.release('search_modpacks');
  });
  await frame(page);
  assert.ok(!(await page.$eval('.disc-hits', (e) => e.textContent)).includes('Late'), 'the field no longer holds that query');
  await done(page);
});

test('catalogues follow the settings; with none, nothing is searched', async () => {
  const table = [
    [{ curseforge_enabled: false }, ['modrinth']],
    [{ curseforge_proxy: false, curseforge_key: '' }, ['modrinth']],
    [{ curseforge_proxy: false, curseforge_key: 'key', modrinth_enabled: false }, ['curseforge']],
    [{ modrinth_enabled: false, curseforge_enabled: false }, []],
  ];
  for (const [settings, want] of table) {
    const page = await openPage(ui, { config: { packs: PACKS, settings } });
    await booted(page);
    await page.evaluate(() => go('discover'));
    await page.waitForSelector('.disc-head');
    await frame(page);
    assert.equal(await page.$('.disc-sources'), null, JSON.stringify(settings));
    assert.deepEqual((await calls(page, 'search_modpacks')).map((c) => c.args.source), want, JSON.stringify(settings));
    await done(page);
  }
});

// Hostile descriptions: everything but the rebuilt safe elements is gone.
const HOSTILE_MD = [
  '# Titel <script>window.__pwned = 1</script>',
  '<script>window.__pwned = 2; document.title = "x"</script>',
  '<img src="https://evil.example/a.png" onerror="window.__pwned = 3"> <img src=https://cdn.modrinth.com/ok.png onerror="window.__pwned = 4">',
  '![fremd](https://evil.example/b.png) ![erlaubt](https://media.forgecdn.net/c.png "Titel") ![http](http://cdn.modrinth.com/d.png)',
  '[js](javascript:window.__pwned=5) [daten](data:text/html,<script>alert(1)</script>) [http](http://example.org) [gut](https://example.org/a_(b))',
  '<a href="https://example.org" onclick="window.__pwned=6">html-link</a> <iframe src="https://evil.example/f"></iframe> <style>body{display:none}</style>',
  '<svg onload="window.__pwned=7"><circle/></svg> &lt;b&gt;kein Tag&lt;/b&gt; &amp;amp;',
  '[![abzeichen](https://cdn.modrinth.com/badge.png)](https://modrinth.com/x)',
  '> '.repeat(3000) + 'tief',
  Array.from({ length: 200 }, (_, i) => ' '.repeat(i * 2) + '- Ebene ' + i).join('\n'),
  '| a | b |\n|---|---|\n| <table><tr><td>x</td></tr></table> | y |',
].join('\n\n');

const HOSTILE_HTML = [
  '<h1 onclick="window.__pwned=10" style="color:red" class="x" id="y">Titel</h1>',
  '<script>window.__pwned = 11</script><noscript><img src="https://evil.example/n.png"></noscript>',
  '<p>Text <b>fett</b> <i>kursiv</i> <strike>weg</strike> <font color=red>Schrift</font></p>',
  '<img src="https://evil.example/e.png" onerror="window.__pwned=12"><img src="https://cdn.modrinth.com/ok2.png" onload="window.__pwned=13" width=9999>',
  '<a href="javascript:window.__pwned=14">js</a> <a href="data:text/html,x">daten</a> <a href="https://example.org/h">gut</a>',
  '<object data="https://evil.example/o"></object><embed src="https://evil.example/e"><video src="https://evil.example/v.mp4"></video>',
  '<form action="https://evil.example/f"><input value="eingabe"><button>Knopf</button></form>',
  '<svg><image href="https://evil.example/s.png"/><text>svg-text</text></svg><math><mi>mathe</mi></math>',
  '<div style="background:url(https://evil.example/bg.png)">Hintergrund</div><link rel=stylesheet href="https://evil.example/x.css"><meta http-equiv=refresh content="0;url=https://evil.example">',
  '<table>'.repeat(600) + '<tr><td>innen</td></tr>' + '</table>'.repeat(600),
  '<h6>klein</h6><center>mitte</center><section>teil</section><template><img src="https://evil.example/t.png"></template>',
].join('\n');

const SAFE_TAGS = new Set(['p', 'div', 'h1', 'h2', 'h3', 'h4', 'ul', 'ol', 'li', 'blockquote', 'pre', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'hr', 'br', 'strong', 'em', 's', 'u', 'code', 'img', 'span']);

// Every element of the shown description with its attributes.
const shownDescription = (page) => page.$eval('.md', (md) => ({
  tags: [...new Set([...md.querySelectorAll('*')].map((e) => e.localName))],
  attrs: [...new Set([...md.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => `${e.localName}.${a.name}`)))].sort(),
  images: [...md.querySelectorAll('img')].map((i) => i.getAttribute('src')),
  links: [...md.querySelectorAll('.md-link')].map((l) => [l.textContent, l.title]),
  text: md.textContent,
  depth: Math.max(...[...md.querySelectorAll('*')].map((e) => {
    let n = 0;
    for (let p = e; p && p !== md; p = p.parentElement) n++;
    return n;
  })),
}));

// Pictures of the image hosts load here (a failing one would give way to
// its stand-in), every other outside address fails.
async function projectWith(body, format) {
  const page = await openPage(ui, { config: { packs: PACKS, details: { 'modrinth|m1': details({ body, body_format: format }) } } });
  await servePictures(page, (url) => IMAGE_HOSTS.includes(new URL(url).hostname));
  await booted(page);
  await page.evaluate(() => openProject({ source: 'modrinth', id: 'm1', title: 'Pack 1', icon: null }));
  await page.waitForSelector('.md');
  await frame(page);
  return page;
}

function checkSafe(shown, page) {
  for (const tag of shown.tags) assert.ok(SAFE_TAGS.has(tag), `element ${tag}`);
  assert.deepEqual(shown.attrs.filter((a) => !/^img\.(class|src|alt|loading|decoding|referrerpolicy)$|^span\.(class|role|tabindex|title)$/.test(a)), []);
  for (const src of shown.images) assert.ok(IMAGE_HOSTS.includes(new URL(src).hostname) && src.startsWith('https://'), src);
  for (const [, url] of shown.links) assert.ok(url.startsWith('https://'), url);
  assert.ok(!shown.text.includes('__pwned'), 'no script text');
  for (const url of page.outside) assert.ok(IMAGE_HOSTS.includes(new URL(url).hostname), `requested ${url}`);
}

test('a hostile Markdown description shows safe text and elements only, and nothing is asked of other hosts', async () => {
  const page = await projectWith(HOSTILE_MD, 'markdown');
  const shown = await shownDescription(page);
  checkSafe(shown, page);
  assert.deepEqual(shown.images, ['https://cdn.modrinth.com/ok.png', 'https://media.forgecdn.net/c.png', 'https://cdn.modrinth.com/badge.png']);
  // The badge link holds its picture.
  assert.deepEqual(shown.links, [['gut', 'https://example.org/a_(b)'], ['', 'https://modrinth.com/x']]);
  assert.equal(await page.$eval('.md-link >> nth=1', (l) => l.querySelector('img').getAttribute('src')), 'https://cdn.modrinth.com/badge.png');
  for (const text of ['js', 'daten', 'http', 'html-link', '<b>kein Tag</b> &amp;', 'tief', 'Ebene 199']) assert.ok(shown.text.includes(text), text);
  assert.ok(!shown.text.includes('body{display'), 'style content dropped');
  assert.ok(shown.depth < 40, `nesting flattened (${shown.depth})`);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.title(), 'Quillomere Launcher');
  // Links open only through the opener.
  await page.click('.md-link >> nth=0');
  assert.deepEqual((await calls(page, 'open_url')).map((c) => c.args), [{ url: 'https://example.org/a_(b)' }]);
  await done(page);
});

test('a hostile HTML description is rebuilt without attributes, scripts or foreign pictures', async () => {
  const page = await projectWith(HOSTILE_HTML, 'html');
  const shown = await shownDescription(page);
  checkSafe(shown, page);
  assert.deepEqual(shown.images, ['https://cdn.modrinth.com/ok2.png']);
  assert.deepEqual(shown.links, [['gut', 'https://example.org/h']]);
  for (const text of ['Titel', 'fett', 'kursiv', 'weg', 'Schrift', 'js', 'daten', 'Hintergrund', 'innen', 'klein', 'mitte', 'teil', 'mathe']) {
    assert.ok(shown.text.includes(text), text);
  }
  for (const text of ['eingabe', 'Knopf', 'svg-text']) assert.ok(!shown.text.includes(text), `${text} dropped with its element`);
  assert.deepEqual(await page.$$eval('.md > *', (es) => es.slice(0, 2).map((e) => e.outerHTML)), ['<h1>Titel</h1>', '<p>Text <strong>fett</strong> <em>kursiv</em> <s>weg</s> Schrift</p>']);
  assert.ok(shown.depth < 60, `nesting flattened (${shown.depth})`);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // The parser's inert copy still carries the event attributes; the page's
  // policy refuses them (and says so), and the rebuilt page has none.
  const refused = page.problems.filter((p) => /^Executing inline event handler violates .* The action has been blocked\.$/s.test(p));
  assert.equal(refused.length, 3);
  page.problems = page.problems.filter((p) => !refused.includes(p));
  await done(page);
});

test('5 MB descriptions are cut and rendered without hanging, in both forms', async () => {
  const big = ('Lorem **ipsum** [x](https://example.org) ![i](https://cdn.modrinth.com/i.png) *dolor* ' + '['.repeat(20) + '\n').repeat(60000).slice(0, 5_000_000);
  for (const [format, body, cap] of [['markdown', big, 200000], ['html', '<p>' + 'Wort <b>fett</b> '.repeat(400000) + '</p>', 300000]]) {
    const page = await projectWith(body, format);
    const shown = await page.$eval('.md', (md) => ({ chars: md.textContent.length, images: md.querySelectorAll('img').length }));
    assert.ok(shown.chars > 1000 && shown.chars <= cap, `${format}: ${shown.chars} characters`);
    checkSafe(await shownDescription(page), page);
    await done(page);
  }
});

test('project page: head, side column, gallery, links through the opener; tabs remembered; a failure shows its text', async () => {
  const page = await openPage(ui, { config: { packs: PACKS, details: { 'modrinth|m1': details() } } });
  // The project's icon and its gallery picture load (every other outside
  // address fails).
  await servePictures(page, (url) => [details().icon, details().gallery[0].url].includes(url.href));
  await booted(page);
  await page.evaluate(() => go('discover'));
  await page.waitForSelector('.disc-hits .hit');
  await page.click('.disc-hits .hit >> nth=1 >> .hit-title');
  await page.waitForSelector('.proj-head');
  assert.equal(await page.$eval('.proj-head', (e) => e.textContent.replace(/\u00a0/g, ' ')), 'Pack 1Ein Pack1,2 Mio. Downloads321 FollowertechmagicabcInstallieren');
  assert.equal(await page.$eval('.proj-icon', (i) => [i.getAttribute('src'), i.getAttribute('referrerpolicy')].join(' ')), 'https://cdn.modrinth.com/data/m1/icon.png no-referrer');
  assert.deepEqual(await page.$$eval('.proj-tabs .seg-btn', (bs) => bs.map((b) => b.textContent)), ['Beschreibung', 'Galerie', 'Mods', 'Versionen']);
  assert.equal(await page.$eval('.back', (b) => b.textContent), '← Entdecken');
  assert.deepEqual(await page.$$eval('.proj-side .side-box', (bs) => bs.map((b) => b.textContent)), [
    'Minecraft1.20.141.20.131.20.121.20.111.20.101.20.91.20.81.20.71.20.61.20.51.20.41.20.3+2',
    'Loaderfabricquilt',
    'LinksAuf Modrinth öffnen ↗Quelltext ↗',
    'DetailsLizenz: MITAktualisiert: 1.5.2025',
  ]);
  await page.click('.side-link >> nth=1');
  await page.waitForFunction(() => window.__fake.called('open_url').length === 1);
  assert.deepEqual((await calls(page, 'open_url'))[0].args, { url: 'https://github.com/x/y' });

  await page.click('.proj-tabs .seg-btn:has-text("Galerie")');
  await page.waitForSelector('.gallery');
  assert.deepEqual(await page.$$eval('.gal-item', (fs) => fs.map((f) => [f.querySelector('img').getAttribute('src'), f.querySelector('img').loading, f.textContent])),
    [['https://cdn.modrinth.com/data/m1/g1.png', 'lazy', 'Burg']]);
  await page.click('.gal-item');
  await page.waitForSelector('#modal .pic-dialog');
  assert.equal(await page.$eval('#modal .pic-dialog', (d) => d.textContent), 'BurgSchließen');
  await page.keyboard.press('Escape');
  // The chosen tab stays when the page is shown again.
  await page.evaluate(() => render());
  await page.waitForSelector('.gallery');
  await page.click('.back');
  await page.waitForSelector('.disc-hits .hit');
  for (const url of page.outside) assert.ok(IMAGE_HOSTS.includes(new URL(url).hostname), url);
  await done(page);

  const none = await openPage(ui, { config: { details: { 'modrinth|m1': details({ body: '', gallery: [] }) } } });
  await booted(none);
  await none.evaluate(() => openProject({ source: 'modrinth', id: 'm1', title: 'Pack 1', icon: null }));
  await none.waitForSelector('.md');
  assert.equal(await none.$eval('.md', (m) => m.textContent), 'Keine Beschreibung.');
  assert.deepEqual(await none.$$eval('.proj-tabs .seg-btn', (bs) => bs.map((b) => b.textContent)), ['Beschreibung', 'Mods', 'Versionen']);
  await none.evaluate(() => openProject({ source: 'modrinth', id: 'gone', title: 'Weg', icon: null }));
  await none.waitForFunction(() => document.querySelector('.proj .empty') && document.querySelector('.proj').textContent === 'no such project');
  await done(none);
});

test('modpack contents: groups in order with counts, the filter, and a mod opened from them comes back to the list', async () => {
  const entry = (kind, title, project_id = null) => ({ kind, title, icon: null, project_id });
  const page = await openPage(ui, {
    config: {
      details: { 'modrinth|m1': details(), 'modrinth|sodium': details({ title: 'Sodium', gallery: [] }) },
      contents: { 'modrinth|m1': [entry('other', 'config', 'x'), entry('shader', 'Iris Shaders'), entry('mod', 'Sodium', 'sodium'), entry('resourcepack', 'Faithful', 'f'), entry('mod', 'Lithium')] },
    },
  });
  await booted(page);
  await page.evaluate(() => openProject({ source: 'modrinth', id: 'm1', title: 'Pack 1', icon: null }));
  await page.waitForSelector('.proj-tabs');
  await page.click('.proj-tabs .seg-btn:has-text("Mods")');
  await page.waitForSelector('.pack-row');
  const groups = () => page.$$eval('.pack-group', (gs) => gs.map((g) => [g.querySelector('h3').textContent,
    [...g.querySelectorAll('.pack-row')].map((r) => r.textContent + (r.getAttribute('role') === 'link' ? ' (link)' : ''))]));
  assert.deepEqual(await groups(), [
    ['Mods · 2', ['Sodium› (link)', 'Lithium']],
    ['Ressourcenpakete · 1', ['Faithful› (link)']],
    ['Shader · 1', ['Iris Shaders']],
    ['Weiteres · 1', ['config']],
  ]);
  assert.equal(await page.$eval('.pack-count', (c) => c.textContent), '5 Einträge');
  await page.fill('.pack-filter', 'IUM');
  assert.deepEqual(await groups(), [['Mods · 2', ['Sodium› (link)', 'Lithium']]]);
  await page.fill('.pack-filter', 'zzz');
  assert.equal(await page.$eval('.pack-groups', (g) => g.textContent), 'Nichts gefunden.');
  await page.fill('.pack-filter', '');

  await page.click('.pack-row:has-text("Sodium")');
  await page.waitForFunction(() => document.querySelector('.proj-title h1') && document.querySelector('.proj-title h1').textContent === 'Sodium');
  assert.equal(await page.$('.proj-action'), null, 'no install button for a pack member');
  assert.deepEqual(await page.$$eval('.proj-tabs .seg-btn', (bs) => bs.map((b) => b.textContent)), ['Beschreibung']);
  assert.equal(await page.$eval('.back', (b) => b.textContent), '← Pack 1');
  await page.click('.back');
  await page.waitForSelector('.pack-row');
  assert.equal(await page.$eval('.proj-tabs .seg-btn[aria-pressed="true"]', (b) => b.textContent), 'Mods');
  await done(page);
});

test('versions: the first 60 with their last game version and loaders; a failure shows its text', async () => {
  const versions = Array.from({ length: 70 }, (_, i) => ({ id: `v${i}`, name: `Version ${i}`, game_versions: ['1.19.2', '1.20.1'], loaders: i % 2 ? ['fabric', 'quilt'] : [] }));
  const page = await openPage(ui, { config: { details: { 'curseforge|c1': details() }, packVersions: { 'curseforge|c1': versions } } });
  await booted(page);
  await page.evaluate(() => {
    state.projectTab = 'versions';
    state.project = { source: 'curseforge', id: 'c1', hit: { title: 'Pack 1' }, instanceId: null, kind: null, from: null };
    return go('project');
  });
  await page.waitForSelector('.ver-row');
  const got = await page.$$eval('.ver-row', (rs) => rs.map((r) => r.textContent));
  assert.equal(got.length, 60);
  assert.deepEqual(got.slice(0, 2), ['Version 01.20.1Installieren', 'Version 11.20.1 · fabric, quiltInstallieren']);
  assert.deepEqual((await calls(page, 'curseforge_pack_versions')).map((c) => c.args), [{ project: 'c1' }]);
  await page.click('.ver-row >> nth=3 >> button');
  await page.waitForSelector('#modal .pack-install .dropdown');
  assert.equal(await page.$eval('#modal .dropdown', (d) => d.textContent), 'Version 3  ·  1.20.1  ·  fabric, quilt');
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    window.__fake.fail('curseforge_pack_versions', 'error decoding response body');
    return render();
  });
  await page.waitForFunction(() => document.querySelector('.pack-versions') && document.querySelector('.pack-versions').textContent === 'error decoding response body');
  await done(page);
});

async function installFrom(page, selector = '.disc-hits .hit >> nth=0 >> button') {
  await page.click(selector);
  await page.waitForSelector('#modal .pack-install button.primary');
}

// The shape of a logo box as the player sees it; and the pictures on the
// page that failed to load and show as broken images.
const logoShape = (el) => {
  const r = el.getBoundingClientRect();
  return { tag: el.tagName, cls: el.className, w: Math.round(r.width), h: Math.round(r.height), block: !!el.querySelector('svg.cube') };
};
const brokenImages = (page) => page.evaluate(() => [...document.querySelectorAll('img')]
  .filter((i) => i.getAttribute('src') && i.complete && i.naturalWidth === 0).map((i) => i.outerHTML));

test('a logo that fails to load gets the placeholder of a missing logo: hit rows, project header, required mods, pack contents', async () => {
  // The harness answers every outside address with 404, as a host that is
  // offline or blocked would fail.
  const broken = (id) => `https://cdn.modrinth.com/data/${id}/icon.png`;
  const entry = (title, icon) => ({ kind: 'mod', title, icon, project_id: null });
  const ALPHA = { id: 'alpha', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 1, last_played: null, playtime_secs: 0 };
  const page = await openPage(ui, {
    config: {
      packs: [pack('modrinth', 1, { icon: broken('m1') }), pack('modrinth', 2)],
      instances: [ALPHA],
      details: {
        'modrinth|m1': details({ icon: broken('m1'), gallery: [] }),
        'modrinth|m2': details({ title: 'Pack 2', icon: null, gallery: [] }),
        'modrinth|iris': details({ title: 'Iris', icon: null, gallery: [] }),
      },
      contents: { 'modrinth|m1': [entry('Fails', broken('fails')), entry('Without', null)] },
      deps: { iris: [{ id: 'cloth', title: 'Cloth Config', icon: broken('cloth'), installed: false }, { id: 'fapi', title: 'Fabric API', icon: null, installed: false }] },
    },
  });
  await booted(page);
  // Each place holds a failing logo and a missing one: once the failed
  // picture gave way, both boxes look the same.
  const pair = async (failing, missing) => {
    await page.waitForFunction((sel) => { const e = document.querySelector(sel); return !!e && e.tagName !== 'IMG'; }, failing);
    return [await page.$eval(failing, logoShape), await page.$eval(missing, logoShape)];
  };

  await page.evaluate(() => go('discover'));
  await page.waitForSelector('.disc-hits .hit');
  const [hitFailed, hitMissing] = await pair('.hit[data-id="m1"] .logo', '.hit[data-id="m2"] .logo');
  assert.deepEqual(hitFailed, hitMissing);
  assert.deepEqual(hitMissing, { tag: 'DIV', cls: 'logo ph', w: 52, h: 52, block: true });

  const head = async (id) => {
    await page.evaluate((p) => openProject({ source: 'modrinth', id: p, title: 'Pack', icon: null }), id);
    await page.waitForFunction((p) => state.project.id === p && document.querySelector('.proj-head .proj-icon:not(img)'), id);
    return page.$eval('.proj-head .proj-icon', logoShape);
  };
  const headFailed = await head('m1');
  assert.deepEqual(await brokenImages(page), []);
  assert.deepEqual(headFailed, await head('m2'));
  assert.deepEqual(headFailed, { tag: 'DIV', cls: 'proj-icon ph', w: 96, h: 96, block: true });

  await head('m1');
  await page.click('.proj-tabs .seg-btn:has-text("Mods")');
  await page.waitForSelector('.pack-row');
  const [packFailed, packMissing] = await pair('.pack-row:nth-child(1) .logo', '.pack-row:nth-child(2) .logo');
  assert.deepEqual(packFailed, packMissing);
  assert.deepEqual(packMissing, { tag: 'DIV', cls: 'logo ph', w: 40, h: 40, block: true });

  await page.evaluate(() => openModProject({ id: 'alpha' }, { source: 'modrinth', id: 'iris', title: 'Iris', icon: null }, 'mod'));
  await page.waitForSelector('.proj-tabs');
  await page.click('.proj-tabs .seg-btn:has-text("Abhängigkeiten")');
  await page.waitForSelector('.dep-row');
  const [depFailed, depMissing] = await pair('.dep-row:nth-child(1) .logo', '.dep-row:nth-child(2) .logo');
  assert.deepEqual(depFailed, depMissing);
  assert.deepEqual(depMissing, { tag: 'DIV', cls: 'logo ph', w: 36, h: 36, block: true });

  // The failing logos were asked for, and none shows as a broken picture.
  for (const id of ['m1', 'fails', 'cloth']) assert.ok(page.outside.includes(broken(id)), id);
  assert.deepEqual(await brokenImages(page), []);
  await done(page);
});

test('gallery and description pictures that fail show a box with a stone block in their place: the grid, the picture dialog, Markdown and HTML', async () => {
  const at = (name) => `https://cdn.modrinth.com/data/m1/${name}.png`;
  const loads = [at('g1'), at('fine')];
  const markdown = `# Titel\n\n![Banner](${at('banner')})\n\nText mit ![Symbol](${at('inline')}) und ![](${at('fine')}) darin.`;
  const html = `<h1>Titel</h1><p><img src="${at('banner')}" alt="Banner" width="900"></p><p>Text mit <img src="${at('inline')}" alt="Symbol"> und <img src="${at('fine')}"> darin.</p>`;
  const gallery = ['g1', 'g2', 'g3'].map((g, i) => ({ url: at(g), title: `Bild ${i + 1}` }));
  // A failed description picture: its class, its stand-in and alternative
  // text, and its box.
  const standIns = (page) => page.$$eval('.md .md-pic:not(img)', (es) => es.map((e) => {
    const r = e.getBoundingClientRect();
    return [e.className, !!e.querySelector('svg.cube'), e.getAttribute('role'), e.getAttribute('aria-label'), Math.round(r.width), Math.round(r.height)];
  }));
  for (const format of ['markdown', 'html']) {
    const page = await openPage(ui, { viewport: { width: 860, height: 560 }, config: { details: { 'modrinth|m1': details({ body: format === 'html' ? html : markdown, body_format: format, gallery }) } } });
    await servePictures(page, (url) => loads.includes(url.href));
    await booted(page);
    await page.evaluate(() => openProject({ source: 'modrinth', id: 'm1', title: 'Pack 1', icon: null }));
    await page.waitForFunction(() => document.querySelectorAll('.md .md-pic:not(img)').length === 2);
    assert.deepEqual(await standIns(page), [['ph md-pic', true, 'img', 'Banner', 160, 90], ['ph inline md-pic', true, 'img', 'Symbol', 19, 19]], format);
    assert.deepEqual(await page.$$eval('.md img', (is) => is.map((i) => [i.className, i.naturalWidth > 0])), [['md-pic', true]], format);
    assert.deepEqual(await brokenImages(page), [], format);
    if (format === 'html') {
      await done(page);
      continue;
    }

    // The grid: the failed pictures keep the box of the one that loaded,
    // with their captions under them.
    await page.click('.proj-tabs .seg-btn:has-text("Galerie")');
    await page.waitForFunction(() => document.querySelectorAll('.gal-item .gal-pic:not(img)').length === 2 && document.querySelector('img.gal-pic').complete);
    const tiles = await page.$$eval('.gal-item', (fs) => fs.map((f) => {
      const pic = f.querySelector('.gal-pic');
      const r = pic.getBoundingClientRect();
      return { tag: pic.tagName, cls: pic.className, block: !!pic.querySelector('svg.cube'), w: Math.round(r.width), h: Math.round(r.height), caption: f.textContent };
    }));
    assert.deepEqual(tiles.map((t) => [t.tag, t.cls, t.block, t.caption]),
      [['IMG', 'gal-pic', false, 'Bild 1'], ['DIV', 'ph gal-pic', true, 'Bild 2'], ['DIV', 'ph gal-pic', true, 'Bild 3']]);
    assert.deepEqual(new Set(tiles.map((t) => `${t.w}x${t.h}`)).size, 1, 'one tile size');
    assert.equal(Math.round(tiles[0].w * 9 / 16), tiles[0].h);

    // The dialog of a failed picture: a 16:9 box with the block (no taller
    // than a picture may be), its title, "Schließen", and the close button
    // in the corner.
    await page.click('.gal-item >> nth=1');
    await page.waitForFunction(() => document.querySelector('#modal .pic-dialog .pic-full:not(img)'));
    const dialog = await page.$eval('#modal .pic-dialog', (d) => {
      const pic = d.querySelector('.pic-full').getBoundingClientRect();
      const x = d.querySelector('.dlg-x').getBoundingClientRect();
      return { cls: d.querySelector('.pic-full').className, block: !!d.querySelector('.pic-full svg.cube'), h: Math.round(pic.height) === Math.round(Math.min(pic.width * 9 / 16, innerHeight - 200)), text: d.textContent, xInCorner: x.right > pic.right - x.width && x.top < pic.top + x.height };
    });
    assert.deepEqual(dialog, { cls: 'ph pic-full', block: true, h: true, text: 'Bild 2Schließen', xInCorner: true });
    assert.deepEqual(await brokenImages(page), []);
    for (const name of ['banner', 'inline', 'g2', 'g3']) assert.ok(page.outside.includes(at(name)), name);
    await done(page);
  }
});

test('a logo that fails keeps the classes and size its place gave it', async () => {
  const page = await openPage(ui);
  await booted(page);
  const got = await page.evaluate(async () => {
    const box = h('div', { class: 'dep-row' });
    document.body.append(box);
    const img = logo('https://cdn.modrinth.com/data/gone/icon.png');
    img.classList.add('extra');
    img.style.marginLeft = '3px';
    img.loading = 'eager';
    box.append(img);
    // Listeners run in the order they were added: the swap has happened
    // when this one runs.
    await new Promise((resolve) => img.addEventListener('error', resolve, { once: true }));
    const shown = box.firstChild;
    const r = shown.getBoundingClientRect();
    return [shown.tagName, shown.className, shown.style.marginLeft, r.width, r.height];
  });
  assert.deepEqual(got, ['DIV', 'logo ph extra', '3px', 36, 36]);
  await done(page);
});

test('a version picture that fails in the install dialog stays a thumbnail of the drop-down; "Installieren" takes the click', async () => {
  const versions = [{ id: 'v2', name: '2.0', game_versions: ['1.20.1'], loaders: ['fabric'] }];
  const page = await discoverPage({
    packVersions: { 'modrinth|m0': versions },
    replies: { version_images: [['1.20.1', 'https://launchercontent.mojang.com/v2/images/1-20-1.png']] },
  });
  await installFrom(page);
  await page.waitForFunction(() => !document.querySelector('#modal .pack-install img.photo'));
  const thumb = await page.$eval('#modal .dropdown .vart', (t) => {
    const r = t.getBoundingClientRect();
    const d = t.closest('.dropdown').getBoundingClientRect();
    return { cls: t.className, position: getComputedStyle(t).position, inside: r.top >= d.top && r.bottom <= d.bottom && r.width < d.width / 4, w: Math.round(r.width), h: Math.round(r.height) };
  });
  assert.deepEqual(thumb, { cls: 'vart dd-thumb', position: 'static', inside: true, w: 48, h: 27 });
  assert.ok(page.outside.includes('https://launchercontent.mojang.com/v2/images/1-20-1.png'));
  // A pointer click at the button's centre (Playwright waits while
  // something else would receive it).
  await page.click('#modal .pack-install button.primary');
  await page.waitForFunction(() => state.route === 'library');
  assert.deepEqual((await calls(page, 'install_modrinth_pack')).map((c) => c.args), [{ project: 'm0', version: 'v2', icon: null }]);
  await done(page);
});

test('pack install: progress from events, Escape cancels through cancel_pack_install, a retry after a failure, success ends in the library', async () => {
  const versions = [{ id: 'v2', name: '2.0', game_versions: ['1.20.1'], loaders: ['fabric'] }, { id: 'v1', name: '1.0', game_versions: ['1.19.2'], loaders: ['forge'] }];
  const page = await discoverPage({ packVersions: { 'modrinth|m0': versions, 'curseforge|c1': versions } });
  await installFrom(page);
  assert.equal(await page.$eval('#modal .pack-install h2', (e) => e.textContent), 'Pack 0');
  assert.equal(await page.$eval('#modal .dropdown', (d) => d.textContent), '2.0  ·  1.20.1  ·  fabric');
  assert.equal(await page.$eval('#modal .progress', (p) => p.hidden), true);

  await page.evaluate(() => window.__fake.hold('install_modrinth_pack'));
  await page.click('#modal .pack-install button.primary');
  assert.deepEqual((await calls(page, 'install_modrinth_pack')).map((c) => c.args), [{ project: 'm0', version: 'v2', icon: null }]);
  assert.deepEqual(await page.$$eval('#modal .pack-install :is(button.primary, .dropdown)', (bs) => bs.map((b) => b.disabled)), [true, true]);
  await emit(page, 'progress', { stage: 'pack', done: 3, total: 4 });
  await frame(page);
  assert.deepEqual(await page.$eval('#modal .progress', (p) => [p.hidden, p.textContent, p.querySelector('.fill').style.width]), [false, 'pack 3/4', '75%']);

  await page.keyboard.press('Escape');
  assert.deepEqual(await waitForToast(page, { text: 'Installation abgebrochen' }), [{ text: 'Installation abgebrochen', error: false }], 'a cancel is no error');
  assert.equal((await calls(page, 'cancel_pack_install')).length, 1);
  assert.equal(await page.$eval('#modal', (m) => m.hidden), true);

  // A failing install keeps the dialog for another try.
  await page.evaluate(() => window.__fake.fail('install_modrinth_pack', 'download failed: HTTP status client error (404 Not Found)'));
  await installFrom(page);
  await page.click('#modal .dd-item, #modal .dropdown');
  await page.click('.dd-menu .dd-item >> nth=1');
  await page.click('#modal .pack-install button.primary');
  await page.waitForFunction(() => !document.querySelector('#modal .pack-install button.primary').disabled);
  assert.equal(await page.$eval('#modal .progress', (p) => p.hidden), true);
  assert.equal(await page.$eval('#modal .dropdown', (d) => d.disabled), false);
  assert.deepEqual((await calls(page, 'install_modrinth_pack')).at(-1).args, { project: 'm0', version: 'v1', icon: null });
  assert.deepEqual((await seenToasts(page)).slice(1), [{ text: 'download failed: HTTP status client error (404 Not Found)', error: true }]);

  // Success: the Modrinth reply is the instance itself; closing afterwards cancels nothing.
  await page.evaluate(() => window.__fake.reply('install_modrinth_pack', { id: 'neu', name: 'Neues Pack' }));
  await page.click('#modal .pack-install button.primary');
  await page.waitForFunction(() => state.route === 'library' && document.querySelector('#modal').hidden);
  assert.deepEqual((await seenToasts(page)).slice(2), [{ text: '„Neues Pack“ installiert', error: false }]);
  await page.keyboard.press('Escape');
  assert.equal((await calls(page, 'cancel_pack_install')).length, 1);
  await done(page);
});

test('a CurseForge pack install answers {instance, manual}: the library, the toast and the manual downloads', async () => {
  const versions = [{ id: '111', name: 'CF 1', game_versions: ['1.12.2'], loaders: ['forge'] }];
  const page = await discoverPage({
    settings: {},
    packVersions: { 'curseforge|c1': versions },
    replies: { install_curseforge_pack: { instance: { id: 'cf', name: 'Forge Pack' }, manual: [{ name: 'optifine.jar', project_id: '1', folder: 'mods' }] } },
  });
  await page.click('.disc-sources .seg-btn:has-text("CurseForge")');
  await page.waitForFunction(() => document.querySelectorAll('.disc-hits .hit').length === 1);
  await installFrom(page);
  await page.click('#modal .pack-install button.primary');
  await page.waitForSelector('#modal .manual-list');
  assert.deepEqual((await calls(page, 'install_curseforge_pack')).map((c) => c.args), [{ project: 'c1', version: '111', icon: null }]);
  assert.equal(await page.evaluate(() => state.route), 'library');
  assert.deepEqual(await seenToasts(page), [{ text: '„Forge Pack“ installiert', error: false }]);
  assert.equal(await page.$eval('#modal .manual-list', (l) => l.textContent), 'optifine.jar');
  await done(page);

  const failing = await discoverPage({ failures: { modrinth_pack_versions: 'offline' } });
  await failing.click('.disc-hits .hit >> nth=0 >> button');
  assert.deepEqual(await waitForToast(failing, { error: true }), [{ text: 'offline', error: true }]);
  assert.equal(await failing.$eval('#modal', (m) => m.hidden), true);
  await done(failing);
});

test('opened from an instance: install into it, "Installiert" when present, required mods, back to the add tab', async () => {
  const ALPHA = { id: 'alpha', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 1, last_played: null, playtime_secs: 0 };
  const page = await openPage(ui, {
    config: {
      instances: [ALPHA],
      details: { 'modrinth|iris': details({ title: 'Iris', gallery: [] }), 'modrinth|sodium': details({ title: 'Sodium', gallery: [] }) },
      content: { alpha: [{ kind: 'mod', file: 'sodium.jar', world: null, enabled: true, size: 1, title: 'Sodium', project_id: 'sodium', icon: null, manual: false, group: null, missing: false, cf_id: null }] },
      deps: { iris: [{ id: 'cloth', title: 'Cloth Config', icon: null, installed: false }] },
      hits: [{ source: 'modrinth', id: 'iris', title: 'Iris' }],
    },
  });
  await booted(page);
  await page.evaluate(() => openModProject({ id: 'alpha' }, { source: 'modrinth', id: 'sodium', title: 'Sodium', icon: null }, 'mod'));
  await page.waitForSelector('.proj-action button');
  assert.deepEqual(await page.$eval('.proj-action button', (b) => [b.textContent, b.disabled]), ['Installiert', true]);
  assert.equal(await page.$eval('#nav [aria-current="page"]', (b) => b.dataset.route), 'library');

  await page.evaluate(() => openModProject({ id: 'alpha' }, { source: 'modrinth', id: 'iris', title: 'Iris', icon: null }, 'mod'));
  await page.waitForFunction(() => document.querySelector('.proj-title h1') && document.querySelector('.proj-title h1').textContent === 'Iris');
  assert.deepEqual(await page.$$eval('.proj-tabs .seg-btn', (bs) => bs.map((b) => b.textContent)), ['Beschreibung', 'Abhängigkeiten']);
  await page.click('.proj-tabs .seg-btn:has-text("Abhängigkeiten")');
  await page.waitForSelector('.dep-row');
  assert.equal(await page.$eval('.dep-list', (l) => l.textContent), 'Cloth ConfigInstallieren');
  await page.click('.proj-action button');
  await page.waitForSelector('#modal .dialog');
  await page.click('#modal button.primary');
  await page.waitForFunction(() => document.querySelector('.proj-action button').textContent === 'Installiert');
  assert.deepEqual((await calls(page, 'install_mod')).map((c) => c.args), [{ id: 'alpha', project: 'iris', source: 'modrinth', deps: true }]);
  assert.equal(await page.$eval('.back', (b) => b.textContent), '← Hinzufügen');
  await page.click('.back');
  await page.waitForSelector('.tab-add');
  assert.deepEqual(await page.evaluate(() => [state.route, state.instanceId, state.tab]), ['instance', 'alpha', 'add']);
  await done(page);
});
