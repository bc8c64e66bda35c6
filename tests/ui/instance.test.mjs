// Instance page: the header (icon, name, play state) and the content tab:
// missing files first, kinds, filters, search, sorting, groups as folders or
// tags, switching and removing one or many, groups, updates, identification,
// and a bulk action over 500 items without a long task.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, calls, seenToasts, waitForToast, done } from './harness.mjs';

const ui = useUi();

const STEVE = { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: null };
const ALPHA = { id: 'alpha', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 2, last_played: null, playtime_secs: 0 };
const item = (kind, file, title, extra = {}) => ({
  kind, file, world: null, enabled: !file.endsWith('.disabled'), size: 1000, title, project_id: null,
  icon: 'https://cdn.modrinth.com/x.png', manual: false, group: null, missing: false, cf_id: null, ...extra,
});
const ITEMS = () => [
  item('mod', 'sodium.jar', 'Sodium', { group: 'Perf', size: 2000000 }),
  item('mod', 'lithium.jar.disabled', 'Lithium', { group: 'Perf', size: 1000000 }),
  item('mod', 'zeta-mod-1.0.jar', null, { manual: true, size: 500, icon: null }),
  item('resourcepack', 'faithful.zip', 'Faithful', { size: 9000000 }),
  item('datapack', 'terra.zip', 'Terralith', { world: 'Welt 1' }),
  item('mod', 'optifine.jar', null, { missing: true, enabled: false, cf_id: 238222, icon: null }),
];

async function instancePage(config = {}, tab = 'content') {
  const page = await openPage(ui, { config: { instances: [{ ...ALPHA }], player: STEVE, content: { alpha: ITEMS() }, ...config } });
  await booted(page);
  await page.evaluate((t) => openInstance(state.instances[0], t), tab);
  await page.waitForSelector(`.tab-${tab}`);
  return page;
}

const titles = (page) => page.$$eval('.content-list .content-row .row-title, .content-list .folder-head b', (els) => els.map((e) => e.textContent));
const view = (page, patch) => page.evaluate((p) => {
  Object.assign(state.contentView, p);
  return refresh();
}, patch);

test('header: name, tags, meta, play button; tabs in order', async () => {
  const page = await instancePage();
  const got = await page.$eval('.inst-hero', (h) => ({
    name: h.querySelector('h1').textContent, tags: h.querySelector('.tags').textContent, meta: h.querySelector('.meta').textContent,
    play: h.querySelector('.play-btn').textContent, layers: h.querySelectorAll('.fx-fall > span').length, clear: !!h.querySelector('.icon-clear'),
  }));
  assert.deepEqual(got, { name: 'Alpha', tags: '1.21.4Fabric', meta: 'Noch nie gespielt', play: 'Spielen', layers: 5, clear: false });
  assert.deepEqual(await page.$$eval('.inst-tabs .seg-btn', (b) => b.map((e) => e.textContent)), ['Inhalt', 'Hinzufügen', 'Welten', 'Konsole', 'Einstellungen']);
  await page.click('.inst-tabs .seg-btn >> nth=2');
  await page.waitForSelector('.tab-worlds');
  assert.deepEqual(await page.evaluate(() => [state.tab, state.logId, !!document.querySelector('.inst-hero')]), ['worlds', null, true]);
  await page.click('.inst-tabs .seg-btn >> nth=3');
  await page.waitForSelector('.tab-console');
  assert.deepEqual(await page.evaluate(() => [state.tab, state.logId]), ['console', 'alpha']);
  await page.click('.back');
  await page.waitForFunction(() => state.route === 'library');
  await done(page);
});

test('renaming: Enter saves the trimmed name once; blanks and the same name call nothing; Escape restores; leaving saves', async () => {
  const page = await instancePage();
  const rename = async (text, key) => {
    await page.click('.rename');
    await page.fill('.name-input', text);
    if (key) await page.keyboard.press(key);
    else await page.click('.tab');
    await page.waitForSelector('.inst-title');
  };
  await rename('  Beta  ', 'Enter');
  assert.deepEqual((await calls(page, 'rename_instance')).map((c) => c.args), [{ id: 'alpha', name: 'Beta' }]);
  await page.waitForFunction(() => document.querySelector('.inst-title').textContent === 'Beta');
  await rename('   ', 'Enter');
  await rename('Beta', 'Enter');
  await rename('Gamma', 'Escape');
  assert.equal((await calls(page, 'rename_instance')).length, 1);
  assert.equal(await page.$eval('.inst-title', (e) => e.textContent), 'Beta');
  await rename('Delta');
  assert.deepEqual((await calls(page, 'rename_instance')).map((c) => c.args.name), ['Beta', 'Delta']);
  assert.equal(await page.$eval('.name-editor', (e) => !!e.querySelector('input')), false);
  await done(page);
});

test('icon: a picked file is set, no file sets nothing, the clear button restores the default', async () => {
  const page = await instancePage({ instances: [{ ...ALPHA, icon: 'icon-1.png' }], replies: { pick_image: '/home/a/b.png' } });
  assert.equal(await page.$eval('.icon-edit', (b) => b.getAttribute('aria-label')), 'Icon ändern');
  await page.click('.icon-edit');
  await page.waitForFunction(() => window.__fake.called('set_instance_icon').length === 1);
  assert.deepEqual((await calls(page, 'set_instance_icon'))[0].args, { id: 'alpha', path: '/home/a/b.png' });
  await page.evaluate(() => window.__fake.reply('pick_image', null));
  await page.click('.icon-edit');
  await page.waitForFunction(() => window.__fake.called('pick_image').length === 2);
  await page.click('.icon-clear', { force: true });
  await page.waitForFunction(() => window.__fake.called('clear_instance_icon').length === 1);
  assert.equal((await calls(page, 'set_instance_icon')).length, 1);
  await done(page);
});

test('missing files first: the first visit filters to them, a later visit keeps the player\'s filter', async () => {
  const page = await instancePage();
  await page.waitForSelector('.content-row');
  assert.deepEqual(await titles(page), ['optifine.jar']);
  assert.equal(await page.$eval('.filter-slot .dropdown', (d) => d.textContent), 'Fehlt');
  assert.equal(await page.$eval('.content-summary', (e) => e.textContent), '4/5 aktiv · 1 fehlen');
  await view(page, { filter: 'all' });
  await page.evaluate(() => openInstance(state.instances[0], 'content'));
  await page.waitForSelector('.content-row');
  assert.equal(await page.evaluate(() => state.contentView.filter), 'all');
  assert.deepEqual(await titles(page), ['optifine.jar', 'Perf', 'Faithful', 'Terralith', 'zeta-mod-1.0']);
  await done(page);
});

test('kinds, filters, search and sorting choose and order the rows', async () => {
  const page = await instancePage();
  await page.waitForSelector('.content-row');
  const table = [
    // view memory, settings, expected titles
    [{ filter: 'all', kind: 'mod' }, {}, ['optifine.jar', 'Perf', 'zeta-mod-1.0']],
    [{ filter: 'manual', kind: 'all' }, {}, ['zeta-mod-1.0']],
    [{ filter: 'pack' }, {}, ['Perf', 'Faithful', 'Terralith']],
    [{ filter: 'off' }, {}, ['Perf']],
    [{ filter: 'g:Perf' }, {}, ['Lithium', 'Sodium']],
    [{ filter: 'all', search: 'LITH' }, {}, ['Perf', 'Lithium', 'Terralith']],
    [{ search: 'terra.zip' }, {}, ['Terralith']],
    [{ search: 'nichts' }, {}, []],
    [{ search: '', sort: 'name-desc' }, { groups_as_folders: false }, ['optifine.jar', 'zeta-mod-1.0', 'Terralith', 'Sodium', 'Lithium', 'Faithful']],
    [{ sort: 'size' }, { groups_as_folders: false }, ['optifine.jar', 'Faithful', 'Sodium', 'Lithium', 'Terralith', 'zeta-mod-1.0']],
    [{ sort: 'kind' }, { groups_as_folders: false }, ['optifine.jar', 'Lithium', 'Sodium', 'zeta-mod-1.0', 'Faithful', 'Terralith']],
    [{ sort: 'active' }, { groups_as_folders: false }, ['optifine.jar', 'Faithful', 'Sodium', 'Terralith', 'zeta-mod-1.0', 'Lithium']],
    [{ sort: 'name', kind: 'shader' }, { groups_as_folders: false }, ['optifine.jar', 'Faithful', 'Lithium', 'Sodium', 'Terralith', 'zeta-mod-1.0']],
  ];
  for (const [patch, settings, expected] of table) {
    await page.evaluate((s) => Object.assign(state.settings, s), { groups_as_folders: true, ...settings });
    await view(page, patch);
    await page.waitForSelector('.content-toolbar');
    assert.deepEqual(await titles(page), expected, JSON.stringify(patch));
  }
  assert.equal(await page.evaluate(() => state.contentView.kind), 'all', 'a kind without items falls back to all');
  // Nothing visible says so.
  await view(page, { search: 'nichts' });
  assert.equal(await page.$eval('.content-list', (e) => e.textContent), 'Nichts gefunden.');
  // The chips: Alle first, then the kinds present, each with its count.
  assert.deepEqual(await page.$$eval('.kind-chips .chip', (c) => c.map((e) => e.textContent)),
    ['Alle 6', 'Mods 4', 'Ressourcenpakete 1', 'Datapacks 1']);
  await done(page);
});

test('typing, chips and the drop-downs repaint at once; a row reads title, tags, world, file and size', async () => {
  const page = await instancePage({ settings: { groups_as_folders: false } });
  await page.waitForSelector('.content-row');
  await view(page, { filter: 'all', kind: 'all', sort: 'name', search: '' });
  await page.fill('.content-search', 'FUL');
  assert.deepEqual(await titles(page), ['Faithful']);
  await page.fill('.content-search', '');
  await page.click('.kind-chips .chip[data-kind="datapack"]');
  assert.deepEqual(await titles(page), ['Terralith']);
  assert.equal(await page.$eval('.content-row .row-meta', (e) => e.textContent), 'DatapackWelt 1 · terra.zip · 1 KB');
  await page.click('.kind-chips .chip[data-kind="all"]');
  await page.click('.content-toolbar .dropdown >> nth=0');
  await page.click('.dd-item:has-text("Größe")');
  assert.deepEqual(await titles(page), ['optifine.jar', 'Faithful', 'Sodium', 'Lithium', 'Terralith', 'zeta-mod-1.0']);
  assert.equal(await page.$eval('.content-row[data-key="mod||sodium.jar"] .row-meta', (e) => e.textContent), 'ModPerfsodium.jar · 2,0 MB');
  assert.equal(await page.$eval('.content-row[data-key="mod||lithium.jar"]', (e) => e.className), 'content-row off');
  await done(page);
});

test('groups as folders: closed until opened, a search opens those with matches; the layout button saves the choice', async () => {
  const page = await instancePage();
  await page.waitForSelector('.content-row');
  await view(page, { filter: 'all', search: '' });
  assert.deepEqual(await page.$$eval('.folder', (f) => f.map((e) => [e.querySelector('.folder-head').textContent, !!e.querySelector('.folder-body')])), [['▸Perf2', false]]);
  await page.click('.folder-head');
  assert.deepEqual(await titles(page), ['optifine.jar', 'Perf', 'Lithium', 'Sodium', 'Faithful', 'Terralith', 'zeta-mod-1.0']);
  await page.click('.folder-head');
  await page.fill('.content-search', 'sod');
  assert.deepEqual(await titles(page), ['Perf', 'Sodium']);
  await page.fill('.content-search', '');
  assert.equal(await page.$eval('.layout-btn', (b) => b.textContent), 'Als Liste');
  await page.click('.layout-btn');
  await page.waitForFunction(() => document.querySelector('.layout-btn').textContent === 'Als Ordner');
  assert.equal((await calls(page, 'save_settings')).at(-1).args.settings.groups_as_folders, false);
  assert.deepEqual(await titles(page), ['optifine.jar', 'Faithful', 'Lithium', 'Sodium', 'Terralith', 'zeta-mod-1.0']);
  assert.equal(await page.$eval('.content-row[data-key="mod||sodium.jar"] .tag.accent', (e) => e.textContent), 'Perf');
  await done(page);
});

test('the layout button shows only while groups exist, in either layout', async () => {
  const ungrouped = () => ITEMS().map((it) => ({ ...it, group: null }));
  for (const [items, settings, shown] of [
    [ungrouped(), {}, false],
    [ungrouped(), { groups_as_folders: false }, false],
    [ITEMS(), {}, true],
    [ITEMS(), { groups_as_folders: false }, true],
  ]) {
    const page = await instancePage({ settings, content: { alpha: items } });
    await page.waitForSelector('.content-toolbar');
    assert.equal(await page.isVisible('.content-toolbar .layout-btn'), shown, `${shown ? 'groups' : 'no groups'}, ${JSON.stringify(settings)}`);
    await done(page);
  }
  // It goes with the last grouped item.
  const page = await instancePage({ settings: { groups_as_folders: false } });
  await page.waitForSelector('.content-row');
  await view(page, { filter: 'all', kind: 'all', search: '' });
  for (const key of ['mod||sodium.jar', 'mod||lithium.jar']) {
    assert.equal(await page.isVisible('.content-toolbar .layout-btn'), true, key);
    await page.click(`.content-row[data-key="${key}"] button.danger`);
    await page.waitForFunction((k) => !document.querySelector(`.content-row[data-key="${k}"]`), key);
  }
  assert.equal(await page.isVisible('.content-toolbar .layout-btn'), false, 'no group left');
  await done(page);
});

test('switching one item changes its file in place and keeps its selection; a failure springs back', async () => {
  const page = await instancePage({ settings: { groups_as_folders: false } });
  await page.waitForSelector('.content-row');
  await view(page, { filter: 'all' });
  const lith = '.content-row[data-key="mod||lithium.jar"]';
  await page.click(`${lith} .sel`);
  await page.click(`${lith} .switch`);
  await page.waitForFunction((s) => !document.querySelector(s).classList.contains('off'), lith);
  assert.deepEqual((await calls(page, 'toggle_content')).map((c) => c.args),
    [{ id: 'alpha', kind: 'mod', file: 'lithium.jar.disabled', world: null, enabled: true }]);
  assert.deepEqual(await page.$eval(lith, (r) => [r.querySelector('.sel').checked, r.querySelector('.switch').title]), [true, 'Deaktivieren']);
  assert.equal(await page.$eval('.content-summary', (e) => e.textContent), '5/5 aktiv · 1 fehlen');
  assert.equal(await page.$eval('.bulk-bar', (e) => e.querySelector('span').textContent), '1 ausgewählt');
  await page.click(`${lith} .switch`);
  await page.waitForFunction(() => window.__fake.called('toggle_content').length === 2);
  assert.deepEqual((await calls(page, 'toggle_content'))[1].args, { id: 'alpha', kind: 'mod', file: 'lithium.jar', world: null, enabled: false });
  await page.evaluate(() => window.__fake.fail('toggle_content', 'rename refused: target exists'));
  const terra = '.content-row[data-key="datapack|Welt 1|terra.zip"]';
  await page.click(`${terra} .switch`);
  await waitForToast(page, { text: 'rename refused: target exists', error: true });
  assert.deepEqual(await page.$eval(terra, (r) => [r.querySelector('.switch input').checked, r.className]), [true, 'content-row']);
  assert.deepEqual((await calls(page, 'toggle_content'))[2].args, { id: 'alpha', kind: 'datapack', file: 'terra.zip', world: 'Welt 1', enabled: false });
  await done(page);
});

test('removing one item and the missing row\'s buttons', async () => {
  const page = await instancePage();
  await page.waitForSelector('.content-row.missing');
  assert.equal(await page.$eval('.content-row.missing', (r) => r.textContent),
    'optifine.jarFehltLade die Datei herunter und lege sie in den Ordner oder hierher.Auf CurseForge öffnenOrdner öffnenAusblenden');
  await page.click('.content-row.missing button:has-text("Auf CurseForge")');
  await page.click('.content-row.missing button:has-text("Ordner öffnen")');
  await page.waitForFunction(() => window.__fake.called('open_instance_folder').length === 1);
  assert.deepEqual((await calls(page, 'open_url')).map((c) => c.args), [{ url: 'https://www.curseforge.com/projects/238222' }]);
  assert.deepEqual((await calls(page, 'open_instance_folder')).map((c) => c.args), [{ id: 'alpha', folder: 'mods' }]);
  await page.click('.content-row.missing button:has-text("Ausblenden")');
  await page.waitForFunction(() => !document.querySelector('.content-row.missing'));
  assert.deepEqual((await calls(page, 'dismiss_missing')).map((c) => c.args), [{ id: 'alpha', name: 'optifine.jar' }]);
  assert.equal(await page.evaluate(() => state.contentView.filter), 'all', 'the missing filter goes with the last missing file');

  await page.click('.content-row[data-key="resourcepack||faithful.zip"] button.danger');
  await page.waitForFunction(() => !document.querySelector('.content-row[data-key="resourcepack||faithful.zip"]'));
  assert.deepEqual((await calls(page, 'remove_content')).map((c) => c.args), [{ id: 'alpha', kind: 'resourcepack', file: 'faithful.zip', world: null }]);
  assert.deepEqual((await seenToasts(page)).map((t) => t.text), ['Entfernt']);
  await done(page);
});

test('bulk: select all visible, switch off, group and remove call the commands in order and redraw', async () => {
  const page = await instancePage({ settings: { groups_as_folders: false } });
  await page.waitForSelector('.content-row');
  await view(page, { filter: 'all', kind: 'mod' });
  await page.click('.content-bar .sel');
  assert.equal(await page.$eval('.bulk-bar span', (e) => e.textContent), '3 ausgewählt');
  assert.deepEqual(await page.$$eval('.bulk-bar button', (b) => b.map((e) => e.textContent)),
    ['Aktivieren', 'Deaktivieren', 'Gruppe …', 'Entfernen', 'Auswahl aufheben']);
  await page.click('.bulk-bar button:has-text("Deaktivieren")');
  await page.waitForFunction(() => window.__fake.called('toggle_content').length === 2);
  assert.deepEqual((await calls(page, 'toggle_content')).map((c) => [c.args.file, c.args.enabled]), [['sodium.jar', false], ['zeta-mod-1.0.jar', false]]);
  await page.waitForFunction(() => document.querySelectorAll('.content-row.off').length === 3);

  // Clearing and selecting one row shows the mixed select-all box.
  await page.click('.bulk-bar button:has-text("Auswahl aufheben")');
  assert.equal(await page.$eval('.bulk-bar', (e) => e.hidden), true);
  await page.click('.content-row[data-key="mod||sodium.jar"] .sel');
  await page.click('.content-row[data-key="mod||lithium.jar"] .sel');
  assert.deepEqual(await page.$eval('.content-bar .sel', (b) => [b.checked, b.indeterminate]), [false, true]);

  await page.click('.bulk-bar button:has-text("Gruppe")');
  assert.equal(await page.$eval('#modal h2', (e) => e.textContent), 'Gruppe für 2 Einträge');
  assert.deepEqual(await page.$$eval('#modal .choice', (b) => b.map((e) => e.textContent)), ['Perf']);
  await page.fill('#modal input', '  Grafik  ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__fake.called('set_content_group').length === 1);
  assert.deepEqual((await calls(page, 'set_content_group'))[0].args, { id: 'alpha', files: ['sodium.jar.disabled', 'lithium.jar.disabled'], group: 'Grafik' });
  await waitForToast(page, { text: 'In Gruppe „Grafik“ gelegt' });

  await page.waitForSelector('.content-row[data-key="mod||sodium.jar"] .tag.accent');
  await page.click('.content-row[data-key="mod||sodium.jar"] .sel');
  await page.click('.bulk-bar button:has-text("Gruppe")');
  assert.equal(await page.$eval('#modal h2', (e) => e.textContent), 'Gruppe für 1 Eintrag');
  await page.click('#modal button:has-text("Aus Gruppe nehmen")');
  await page.waitForFunction(() => window.__fake.called('set_content_group').length === 2);
  assert.deepEqual((await calls(page, 'set_content_group'))[1].args, { id: 'alpha', files: ['sodium.jar.disabled'], group: null });

  await page.waitForSelector('.content-row[data-key="mod||zeta-mod-1.0.jar"]');
  await page.click('.content-row[data-key="mod||zeta-mod-1.0.jar"] .sel');
  await page.click('.content-row[data-key="mod||lithium.jar"] .sel');
  await page.click('.bulk-bar button.danger');
  assert.equal(await page.$eval('#modal .dialog', (d) => d.textContent.replace('Schließen', '')), 'Auswahl entfernen?2 Einträge werden endgültig gelöscht.Entfernen');
  await page.click('#modal button.danger');
  await page.waitForFunction(() => window.__fake.called('remove_content').length === 2);
  await page.waitForFunction(() => !document.querySelector('.content-row[data-key="mod||lithium.jar"]'));
  assert.deepEqual((await calls(page, 'remove_content')).map((c) => c.args.file), ['lithium.jar.disabled', 'zeta-mod-1.0.jar.disabled']);
  assert.deepEqual(await titles(page), ['optifine.jar', 'Sodium']);
  assert.equal(await page.$eval('.bulk-bar', (e) => e.hidden), true);
  await done(page);
});

test('a bulk switch stops at the first failure', async () => {
  const page = await instancePage({ settings: { groups_as_folders: false } });
  await page.waitForSelector('.content-row');
  await view(page, { filter: 'pack', kind: 'all' });
  await page.evaluate(() => window.__fake.fail('toggle_content', 'disk full'));
  await page.click('.content-bar .sel');
  await page.click('.bulk-bar button:has-text("Deaktivieren")');
  await waitForToast(page, { text: 'disk full', error: true });
  assert.equal((await calls(page, 'toggle_content')).length, 1);
  assert.deepEqual(await seenToasts(page), [{ text: 'disk full', error: true }]);
  await done(page);
});

test('mod updates: the check, the filter, the bar and updating one or all', async () => {
  const page = await instancePage({
    settings: { groups_as_folders: false },
    replies: { check_mod_updates: [{ file: 'sodium.jar', title: 'Sodium', version: '0.7.0' }, { file: 'lithium.jar.disabled', title: 'Lithium', version: '0.15' }] },
  });
  await page.waitForSelector('.content-row');
  await view(page, { filter: 'all', kind: 'all' });
  await page.click('.update-btn');
  await page.waitForSelector('.update-bar:not([hidden])');
  assert.deepEqual((await seenToasts(page)).map((t) => t.text), ['2 Updates gefunden']);
  assert.equal(await page.$eval('.filter-slot .dropdown', (d) => d.textContent), 'Update verfügbar');
  assert.deepEqual(await titles(page), ['Lithium', 'Sodium']);
  assert.equal(await page.$eval('.update-bar', (e) => e.textContent), '2 Updates verfügbarAlle aktualisieren');
  assert.equal(await page.$eval('.content-row[data-key="mod||sodium.jar"] button.primary', (b) => b.title), 'Neue Version 0.7.0');
  assert.equal(await page.$eval('.update-btn', (b) => [b.textContent, b.disabled].join()), 'Nach Updates suchen,false');
  await page.click('.update-bar button');
  await page.waitForFunction(() => window.__fake.called('update_mods').length === 1);
  assert.deepEqual((await calls(page, 'update_mods'))[0].args, { id: 'alpha', files: ['sodium.jar', 'lithium.jar.disabled'] });
  await waitForToast(page, { text: '2 Mods aktualisiert' });
  await page.waitForFunction(() => state.contentView.filter === 'all', null, { timeout: 3000 });

  // One row's button; then a check that finds nothing.
  await page.click('.update-btn');
  await page.waitForSelector('.content-row[data-key="mod||sodium.jar"] button.primary');
  await page.click('.content-row[data-key="mod||sodium.jar"] button.primary');
  await page.waitForFunction(() => window.__fake.called('update_mods').length === 2);
  assert.deepEqual((await calls(page, 'update_mods'))[1].args.files, ['sodium.jar']);
  await page.evaluate(() => window.__fake.reply('check_mod_updates', []));
  await page.waitForSelector('.update-btn');
  await page.click('.update-btn');
  await waitForToast(page, { text: 'Alle Mods sind aktuell' });
  await done(page);
});

test('the update button is hidden for vanilla, without mods and when switched off', async () => {
  for (const [config, shown] of [
    [{}, true],
    [{ settings: { mod_updates: false } }, false],
    [{ instances: [{ ...ALPHA, loader: 'vanilla' }] }, false],
    [{ content: { alpha: [item('resourcepack', 'x.zip', 'X')] } }, false],
  ]) {
    const page = await instancePage(config);
    await page.waitForSelector('.content-toolbar');
    assert.equal(await page.$$eval('.update-btn', (b) => b.length), shown ? 1 : 0, JSON.stringify(config));
    await done(page);
  }
});

test('identification runs once per page for mods without a logo and rebuilds the tab when it found some', async () => {
  const page = await instancePage({ replies: { identify_mods: 2 } });
  await page.waitForFunction(() => window.__fake.called('list_content').length === 2);
  assert.deepEqual((await calls(page, 'identify_mods')).map((c) => c.args), [{ id: 'alpha' }]);
  await page.evaluate(() => openInstance(state.instances[0], 'content'));
  await page.waitForFunction(() => window.__fake.called('list_content').length === 3);
  assert.equal((await calls(page, 'identify_mods')).length, 1);
  await done(page);
});

test('an empty instance offers to add content, its button centred under the centred texts', async () => {
  const page = await instancePage({ content: {} });
  await page.waitForSelector('.content-empty');
  assert.equal(await page.$eval('.content-empty', (e) => e.textContent),
    'Noch kein Inhalt in diesem Modpack.Füge Mods, Ressourcenpakete, Shader oder Datapacks hinzu, oder ziehe Dateien einfach hierher.Inhalt hinzufügen');
  // The distance of each line's middle from the block's middle, in pixels.
  const offCentre = await page.$eval('.content-empty', (box) => {
    const middle = (r) => r.left + r.width / 2;
    const range = document.createRange();
    return [...box.querySelectorAll('p, button')].map((e) => {
      range.selectNodeContents(e);
      return Math.round(Math.abs(middle((e.tagName === 'P' ? range : e).getBoundingClientRect()) - middle(box.getBoundingClientRect())));
    });
  });
  assert.deepEqual(offCentre, [0, 0, 0]);
  await page.click('.content-empty button');
  await page.waitForSelector('.tab-add');
  assert.equal(await page.evaluate(() => state.tab), 'add');
  await done(page);
});

// Two faults make a bulk action over hundreds of items block the page: a
// list drawn again for every item, and a run of commands that never lets
// the page take a turn. Both are counted, not timed, so a busy machine
// cannot decide the test: every row the list inserts is counted, and each
// command answers only after a millisecond of work (about 500 ms in all),
// during which a timer that re-arms itself must still get its turns.
test('switching 500 items in one bulk action draws each row once and lets the page take turns', async () => {
  const many = Array.from({ length: 500 }, (_, i) => item('mod', `mod-${String(i).padStart(3, '0')}.jar`, `Mod ${i}`));
  const page = await instancePage({ content: { alpha: many } });
  await page.waitForSelector('.content-row');
  await page.evaluate(() => {
    const inner = window.__QM__.invoke;
    window.__QM__.invoke = (cmd, args) => {
      if (cmd === 'toggle_content') {
        const end = performance.now() + 1;
        while (performance.now() < end);
      }
      return inner(cmd, args);
    };
  });
  await page.click('.content-bar .sel');
  for (const [label, off] of [['Deaktivieren', 500], ['Aktivieren', 0]]) {
    await page.evaluate(() => {
      window.rowsAdded = 0;
      window.turns = 0;
      window.turnsDuringRun = 0;
      window.watch = new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) {
          if (n.nodeType !== 1) continue;
          if (n.matches('.content-row')) window.rowsAdded++;
          window.rowsAdded += n.querySelectorAll('.content-row').length;
        }
      });
      window.watch.observe(document.querySelector('#view'), { childList: true, subtree: true });
      const tick = () => {
        window.turns++;
        const n = window.__fake.called('toggle_content').length;
        if (n % 500 !== 0) window.turnsDuringRun++;
        window.ticker = setTimeout(tick, 0);
      };
      window.ticker = setTimeout(tick, 0);
    });
    await page.click(`.bulk-bar button:has-text("${label}")`);
    await page.waitForFunction((n) => document.querySelectorAll('.content-row.off').length === n, off, { timeout: 60000 });
    const [rows, turns] = await page.evaluate(() => {
      window.watch.disconnect();
      clearTimeout(window.ticker);
      return [window.rowsAdded, window.turnsDuringRun];
    });
    assert.ok(rows <= 500, `${label}: ${rows} rows drawn`);
    assert.ok(turns >= 5, `${label}: the page had ${turns} turns during the run`);
  }
  assert.equal(await page.$eval('.content-summary', (e) => e.textContent), '500/500 aktiv');
  assert.equal((await calls(page, 'toggle_content')).length, 1000);
  await done(page);
});

// The rows and folders of the content list in order (rows by key), the keys
// of the rows built whole and the height of the list.
const listState = (page) => page.evaluate(() => {
  const rows = [...document.querySelectorAll('.content-list .content-row, .content-list .folder-head b')];
  return {
    keys: rows.map((e) => e.dataset.key || e.textContent),
    whole: rows.filter((e) => e.dataset.key && !e.classList.contains('unfilled')).map((e) => e.dataset.key),
    height: document.querySelector('.content-list').getBoundingClientRect().height,
  };
});
const keysOf = (list) => list.map((it) => `mod||${it.file}`);

test('200 rows: every row in place in order with the tab and the range whole; search, selection and the end reach rows not built yet', async () => {
  const many = Array.from({ length: 200 }, (_, i) => item('mod', `mod-${String(i).padStart(3, '0')}.jar`, `Mod ${String(i).padStart(3, '0')}`));
  // The page's own frames (no stand-in clock), as the first painted one is
  // looked at.
  const page = await openPage(ui, { clock: 'real', config: { instances: [{ ...ALPHA }], player: STEVE, content: { alpha: many } } });
  await booted(page);
  await page.evaluate(async () => {
    await openInstance(state.instances[0], 'content');
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  });
  const first = await listState(page);
  assert.deepEqual(first.keys, keysOf(many), 'every row, in the chosen order');
  assert.ok(first.whole.length < 200, `${first.whole.length} rows built whole with the tab`);

  // Typing filters the whole list; select-all takes the rows not built yet.
  await page.fill('.content-search', 'mod 19');
  assert.deepEqual((await listState(page)).keys, keysOf(many.slice(190)));
  await page.fill('.content-search', '');
  assert.equal((await listState(page)).height, first.height);
  await page.click('.content-bar .sel');
  assert.equal(await page.$eval('.bulk-bar span', (e) => e.textContent), '200 ausgewählt');

  // Straight to the end: the last row shows whole and selected, the range
  // has not moved.
  await page.evaluate(() => {
    const view = document.querySelector('#view');
    view.scrollTop = view.scrollHeight;
  });
  await page.waitForSelector('.content-row[data-key="mod||mod-199.jar"] .row-meta');
  assert.equal(await page.$eval('.content-row[data-key="mod||mod-199.jar"] .row-meta', (e) => e.textContent), 'Modmod-199.jar · 1 KB');
  const end = await listState(page);
  assert.equal(end.height, first.height);
  assert.ok(end.whole.length < 200, `${end.whole.length} rows whole after the jump`);
  assert.equal(await page.$$eval('.content-row .sel', (b) => b.every((x) => x.checked)), true);
  await done(page);
});

// A picture that has failed has no box until its stand-in takes its place,
// a task later; a frame can come between. A row without its picture's box
// (here one taken out of the layout) keeps its parts where they were and its
// height, wide and narrow.
test('a row whose picture has no box keeps its parts in place and its height', async () => {
  const page = await openPage(ui, { config: { instances: [{ ...ALPHA }], player: STEVE, content: { alpha: ITEMS() } } });
  await booted(page);
  await page.evaluate(() => openInstance(state.instances[0], 'content'));
  await page.waitForSelector('.content-row .row-main');
  const boxes = () => page.$eval('.content-row', (row) => [row, row.querySelector('.row-main'), row.querySelector('.row-actions')]
    .map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); }));
  for (const width of [1300, 860]) {
    await page.setViewportSize({ width, height: 800 });
    await page.$eval('.content-row .logo', (logo) => logo.style.removeProperty('display'));
    const before = await boxes();
    await page.$eval('.content-row .logo', (logo) => { logo.style.display = 'none'; });
    assert.deepEqual(await boxes(), before, `${width} wide: the row, its text and its buttons`);
  }
  await done(page);
});

test('a long list with an open folder: the folder with its members, then the rows without a group, all in place at once', async () => {
  const many = Array.from({ length: 200 }, (_, i) => item('mod', `mod-${String(i).padStart(3, '0')}.jar`, `Mod ${String(i).padStart(3, '0')}`, { group: i % 4 ? 'Perf' : null }));
  const page = await openPage(ui, { config: { instances: [{ ...ALPHA }], player: STEVE, content: { alpha: many } } });
  await booted(page);
  await page.evaluate(() => {
    state.contentView.open.add('Perf');
    return openInstance(state.instances[0], 'content');
  });
  const expected = ['Perf', ...keysOf(many.filter((it) => it.group)), ...keysOf(many.filter((it) => !it.group))];
  assert.deepEqual((await listState(page)).keys, expected);
  assert.equal(await page.$$eval('.folder-body .content-row', (r) => r.length), 150);
  await done(page);
});
