// In English, the built views show no German text: every text node and every
// translated attribute of the top bar, dialogs, toasts, banners, widgets,
// drop layer and console page is checked for German words and letters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, emit, seenToasts, NOW_SECS } from './harness.mjs';

const ui = useUi();

// Texts that stay as they are in both languages.
const EXEMPT = new Set(['Quillomere Launcher', 'Beta', 'Konsole']);
const GERMAN_WORDS = new Set(('der die das den dem des und oder nicht ist sind zu zum zur mit ein eine einen einem ' +
  'dein deine du ich wir ihr sie im auf aus bei für von vor nach noch nie schon kein keine ' +
  'spiel spielen gespielt zuletzt gerade eben läuft bereite öffne datei dateien hinzugefügt loslassen ' +
  'schließen abbrechen anmelden konto optionen bibliothek entdecken hauptmenü ' +
  'aktualisieren aktualisiert später herunterladen jetzt neu starten kopieren leeren ' +
  'genannt ansehen konsole beendet std tagen unter ' +
  'willkommen beitreten welt welten inhalt gruppe entfernen entfernt aktiv aktivieren deaktivieren deaktiviert fehlt fehlen ' +
  'ausgewählt auswählen suchen ordner teilen einstellungen duplizieren exportieren anlegen ausblenden sortieren filtern ' +
  'alle quellen installieren installiert hinzufügen umbenennen arbeitsspeicher ' +
  'nutzen weiter farbe sprache bilder aussehen startseite erneut versuchen wiederholen einrichtung anzeigen bereit alles konten suche').split(' '));

function germanIn(text) {
  const t = text.trim();
  if (!t || EXEMPT.has(t)) return null;
  if (/[äöüÄÖÜß„]/.test(t)) return t;
  const words = t.toLowerCase().split(/[^a-zäöüß]+/).filter(Boolean);
  return words.some((w) => GERMAN_WORDS.has(w)) ? t : null;
}

const collect = (page) => page.evaluate(() => {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n.data);
  for (const el of document.querySelectorAll('[title], [placeholder], [aria-label], [alt]')) {
    for (const a of ['title', 'placeholder', 'aria-label', 'alt']) if (el.hasAttribute(a)) out.push(el.getAttribute(a));
  }
  out.push(document.title);
  return out;
});

function check(texts, where, staysGerman = []) {
  const german = [...new Set(texts.map(germanIn).filter(Boolean))].filter((t) => !staysGerman.some((re) => re.test(t)));
  assert.deepEqual(german, [], `German text in ${where}`);
}

test('the checker itself spots German and passes English', () => {
  assert.equal(germanIn('Spiel beendet mit Code 1'), 'Spiel beendet mit Code 1');
  assert.equal(germanIn('Zu groß'), 'Zu groß');
  assert.equal(germanIn('Game exited with code 1'), null);
  assert.equal(germanIn('Quillomere Launcher'), null);
});

test('main page in English: bar, widgets, toasts, banner, drop layer and every crash dialog', async () => {
  const page = await openPage(ui, {
    clock: 'install',
    config: {
      settings: { language: 'en', animations: false },
      player: { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: null },
      instances: [{ id: 'a', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 1 }],
      replies: { check_update: { version: '0.18.0', can_apply: true, download_url: null } },
    },
  });
  await page.clock.runFor(100);
  await booted(page);
  await page.clock.runFor(3000);
  await page.waitForSelector('#toast .banner');
  await page.evaluate((now) => {
    const inst = { id: 'a', mc_version: '1.21.4', loader: 'quilt', last_played: now - 4000, playtime_secs: 7300 };
    const box = document.querySelector('#view');
    for (const t of [0, now, now - 600, now - 7200, now - 3 * 86400]) box.append(h('div', {}, ago(t)));
    for (const s of [30, 600, 7300, 400 * 3600]) box.append(h('div', {}, fmtPlaytime(s)));
    box.append(h('div', {}, metaLine(inst)), tags(inst), statusLine(inst), statusLine({ id: 'b' }));
    state.running.add('a');
    box.append(statusLine(inst));
    toast('Öffne ein Modpack, um Dateien hinzuzufügen');
    toast('Import läuft …');
    toast('„Alpha“ importiert');
    toast('3 Dateien hinzugefügt');
    toast('1 Datei hinzugefügt');
    toast('Spiel beendet mit Code 1', true);
    for (const r of Object.values(SKIP_REASONS)) toast('x: ' + tr(r), true);
    document.querySelector('#dropzone').hidden = false;
  }, NOW_SECS);
  check(await collect(page), 'the main page');
  // Every toast, also one gone before the page was read.
  check((await seenToasts(page)).map((t) => t.text), 'the toasts');
  await page.click('text=Update');
  await page.waitForSelector('text=Restart now');
  check(await collect(page), 'the update banner');

  for (const kind of ['java_too_old', 'java_too_new', 'out_of_memory', 'duplicate_mods', 'missing_dependency',
    'incompatible_mods', 'mod_conflict', 'graphics', 'killed']) {
    await emit(page, 'game-crashed', ['a', { kind, subject: 'sodium' }]);
    check(await collect(page), `the crash dialog ${kind}`);
  }
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('console page in English', async () => {
  const page = await openPage(ui, { file: 'console.html?id=a', config: { settings: { language: 'en' }, logs: { a: ['[main] ok'] } } });
  await page.waitForFunction(() => window.__fake.listening('game-log') === 1);
  check(await collect(page), 'the console page');
  await page.context().close();
});

// Texts the translation leaves German on purpose: the question about required
// mods, the dependency chip, the mod search hint and the folder card's text.
const STAYS_GERMAN = [/^Benötigte Mods installieren\?$/, /^Nur diesen Mod$/, /^Mit Abhängigkeit(en)? installieren$/, /^Dieser Mod braucht /,
  /^\d+ Abhängigkeit(en)?( · \d+)?/, /^Neue Version /, /^Modpack-Ordner$/, /^Zeigt nur Mods für Minecraft /, /^Öffnet den Ordner dieses Modpacks/];

test('home view, instance page and its tabs in English', async () => {
  const mod = (file, title, extra = {}) => ({ kind: 'mod', file, world: null, enabled: !file.endsWith('.disabled'), size: 2000, title, project_id: null,
    icon: 'https://cdn.modrinth.com/x.png', manual: false, group: null, missing: false, cf_id: null, ...extra });
  const page = await openPage(ui, {
    config: {
      settings: { language: 'en', animations: false, home_actions: true },
      player: { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: 'timeout' },
      instances: [{ id: 'a', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 1, last_played: NOW_SECS - 600, playtime_secs: 7300 }],
      recent: [{ kind: 'world', instance_id: 'a', instance_name: 'Alpha', target: 'Alpha World', when: NOW_SECS - 600, picture: null },
        { kind: 'server', instance_id: 'a', instance_name: 'Alpha', target: 'play.example.net', when: NOW_SECS - 90000, picture: null }],
      content: { a: [mod('sodium.jar', 'Sodium', { group: 'Perf' }), mod('lithium.jar.disabled', 'Lithium', { manual: true }),
        { ...mod('faithful.zip', 'Faithful'), kind: 'resourcepack' }, { ...mod('terra.zip', 'Terra'), kind: 'datapack', world: 'One' },
        mod('optifine.jar', null, { missing: true, enabled: false, cf_id: 1 })] },
      worlds: { a: [{ instance_id: 'a', folder: 'One', modified: NOW_SECS, size: 5000000 }] },
      hits: [{ source: 'modrinth', id: 'iris', title: 'Iris', description: 'Shaders.', icon: null, downloads: 5000, author: 'coderbot' }],
      deps: { iris: [{ id: 'x', title: 'Cloth Config', icon: null, installed: true }, { id: 'y', title: 'owo-lib', icon: null, installed: false }] },
      replies: { check_mod_updates: [{ file: 'sodium.jar', title: 'Sodium', version: '0.7' }], install_mod: { installed: ['owo-lib', 'Iris'], manual: ['optifine.jar'] } },
    },
  });
  await booted(page);
  await page.waitForSelector('.recent-card');
  check(await collect(page), 'the home view');

  await page.evaluate(() => openInstance(state.instances[0], 'content'));
  await page.waitForSelector('.content-row.missing');
  check(await collect(page), 'the content list with a missing file');
  await page.evaluate(() => {
    state.contentView.filter = 'all';
    state.contentView.open.add('Perf');
    return refresh();
  });
  await page.waitForSelector('.folder-body');
  await page.click('.update-btn');
  await page.waitForSelector('.update-bar:not([hidden])');
  await page.evaluate(() => {
    state.contentView.filter = 'all';
  });
  await page.click('.content-bar .sel');
  check(await collect(page), 'the content list with updates and a selection');
  for (const label of ['Group …', 'Remove']) {
    await page.click(`.bulk-bar button:has-text("${label}")`);
    check(await collect(page), `the dialog of ${label}`);
    await page.keyboard.press('Escape');
  }
  for (const tab of ['add', 'worlds', 'console', 'settings']) {
    await page.evaluate((t) => openInstance(state.instances[0], t), tab);
    await page.waitForSelector(`.tab-${tab}`);
    if (tab === 'add') {
      await page.click('.deps-chip');
      check(await collect(page), 'the add tab', STAYS_GERMAN);
      await page.click('.hit-actions button');
      check(await collect(page), 'the question about required mods', STAYS_GERMAN);
      await page.click('#modal button.primary');
      await page.waitForSelector('#modal .manual-list');
      check(await collect(page), 'the manual download dialog', STAYS_GERMAN);
      await page.keyboard.press('Escape');
      await page.click('.add-kinds .seg-btn >> nth=3');
      await page.waitForSelector('.add-row .dropdown');
      await page.evaluate(() => document.querySelector('#toast').replaceChildren());
    }
    check(await collect(page), `the ${tab} tab`, STAYS_GERMAN);
  }
  check((await seenToasts(page)).map((t) => t.text), 'the toasts shown', STAYS_GERMAN);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('options with every update state, screenshots and the wizard in English', async () => {
  const page = await openPage(ui, {
    config: {
      settings: { language: 'en', animations: false, auto_update_check: false, discord_application_id: '123456789012345678', active_account: 'u1', setup_done: false },
      accounts: [{ uuid: 'u1', name: 'Steve', skin: null }, { uuid: 'u2', name: 'Alex', skin: null }],
      shots: [{ instance_id: 'alpha', file: 'a.png', modified: 1, size: 1 }],
      replies: { check_update: { current: '0.17.6', version: '0.18.0', notes: null, can_apply: true, download_url: null } },
    },
  });
  await booted(page);
  await page.waitForSelector('#setup .setup-card');
  for (let step = 0; step < 4; step++) {
    check(await collect(page), `wizard step ${step}`);
    await page.click('.setup-next');
  }
  await page.waitForFunction(() => document.querySelector('#setup').hidden);
  await page.evaluate(() => go('settings'));
  await page.waitForSelector('#view .settings');
  check(await collect(page), 'the options view');
  for (const label of ['Check for updates', 'Update now', 'Later']) {
    await page.click(`#view .update-box button:has-text("${label}")`);
    await page.waitForFunction((l) => !document.querySelector('#view .update-box').textContent.includes(l), label);
    check(await collect(page), `the update section after "${label}"`);
  }
  for (const fail of ['no release has been published yet', 'checksum mismatch', 'timeout']) {
    await page.evaluate((f) => {
      window.__fake.fail('check_update', f);
      updateState.phase = 'idle';
      return render();
    }, fail);
    await page.click('#view .update-box button');
    await page.waitForFunction(() => document.querySelector('#view .update-box button:not([disabled])'));
    check(await collect(page), `the update error ${fail}`);
  }
  await page.evaluate(() => {
    window.__fake.reply('check_update', { current: '0.17.6', version: '0.18.0', notes: null, can_apply: false, download_url: 'https://example.org/x' });
    updateState.phase = 'idle';
    return render();
  });
  await page.click('#view .update-box button');
  await page.waitForSelector('#view .update-box button:has-text("Download")');
  check(await collect(page), 'the update that cannot be applied');
  await page.evaluate(() => go('shots'));
  await page.waitForSelector('.shot');
  await page.click('.shot');
  check(await collect(page), 'the screenshots view and dialog');
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    window.__fake.db.shots = [];
    return render();
  });
  await page.waitForSelector('#view .empty');
  check(await collect(page), 'the empty screenshots view');
  check((await seenToasts(page)).map((t) => t.text), 'the toasts shown', STAYS_GERMAN);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('discover, the project page with every tab and the install dialog in English', async () => {
  const detail = (extra) => ({
    title: 'Cosmic Pack', summary: 'A pack.', icon: null, body: '# Hello\n\nA **pack**.', body_format: 'markdown', downloads: 1200, followers: 5,
    categories: ['tech'], game_versions: Array.from({ length: 14 }, (_, i) => `1.20.${i}`), loaders: ['fabric'], license: 'Apache-2.0',
    updated: '2025-05-01T10:00:00Z', page_url: 'https://modrinth.com/modpack/cosmic', gallery: [{ url: 'https://cdn.modrinth.com/g.png', title: 'Castle' }],
    links: [{ label: 'Source', url: 'https://github.com/x' }], ...extra,
  });
  const page = await openPage(ui, {
    config: {
      settings: { language: 'en', animations: false },
      instances: [{ id: 'a', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 1 }],
      packs: Array.from({ length: 25 }, (_, i) => ({ source: 'modrinth', id: 'p' + i, title: 'Cosmic ' + i, description: 'Space.', icon: null, downloads: 5000, author: 'someone' })),
      details: { 'modrinth|p1': detail(), 'modrinth|sodium': detail({ title: 'Sodium', body: '' }) },
      contents: { 'modrinth|p1': [{ kind: 'mod', title: 'Sodium', icon: null, project_id: 'sodium' }, { kind: 'resourcepack', title: 'Faithful', icon: null, project_id: null },
        { kind: 'shader', title: 'Iris', icon: null, project_id: null }, { kind: 'other', title: 'config', icon: null, project_id: null }] },
      packVersions: { 'modrinth|p1': [{ id: 'v1', name: '1.0', game_versions: ['1.20.1'], loaders: ['fabric'] }] },
      deps: { sodium: [{ id: 'x', title: 'Cloth Config', icon: null, installed: false }] },
    },
  });
  await booted(page);
  await page.evaluate(() => go('discover'));
  await page.waitForSelector('.disc-hits .hit');
  check(await collect(page), 'discover');
  await page.click('.disc-hits .hit >> nth=1 >> .hit-title');
  await page.waitForSelector('.proj-head');
  check(await collect(page), 'the project page');
  for (const tab of ['Gallery', 'Mods', 'Versions']) {
    await page.click(`.proj-tabs .seg-btn:has-text("${tab}")`);
    await page.waitForSelector(`.proj-tab-${tab === 'Gallery' ? 'gallery' : tab.toLowerCase()} :is(.gal-item, .pack-row, .ver-row)`);
    check(await collect(page), `the ${tab} tab`);
  }
  await page.click('.ver-row button');
  await page.waitForSelector('#modal .pack-install .dropdown');
  check(await collect(page), 'the install dialog');
  await page.keyboard.press('Escape');
  await page.evaluate(() => toast('Installation abgebrochen'));
  await page.click('.proj-tabs .seg-btn:has-text("Mods")');
  await page.waitForSelector('.pack-row.link');
  await page.click('.pack-row.link');
  await page.waitForFunction(() => document.querySelector('.proj-title h1') && document.querySelector('.proj-title h1').textContent === 'Sodium');
  check(await collect(page), 'a pack member without description');
  await page.evaluate(() => openModProject({ id: 'a' }, { source: 'modrinth', id: 'sodium', title: 'Sodium', icon: null }, 'mod'));
  await page.waitForSelector('.proj-tabs .seg-btn:has-text("Dependencies")');
  await page.click('.proj-tabs .seg-btn:has-text("Dependencies")');
  await page.waitForSelector('.dep-row');
  check(await collect(page), 'a mod opened from an instance', STAYS_GERMAN);
  check((await seenToasts(page)).map((t) => t.text), 'the toasts shown', STAYS_GERMAN);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
