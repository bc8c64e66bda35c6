// The instance tabs for adding content (kinds, catalogues, searches, the
// question about required mods, data packs and worlds, manual downloads,
// the look-up slots), worlds, the console and the settings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, calls, emit, seenToasts, waitForToast, frame, done, NOW_SECS } from './harness.mjs';

const ui = useUi();

const ALPHA = { id: 'alpha', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 2, last_played: null, playtime_secs: 0, memory_mb: null };
const VANILLA = { ...ALPHA, id: 'plain', name: 'Plain', loader: 'vanilla' };
const hit = (id, title, extra = {}) => ({ source: 'modrinth', id, title, description: 'Beschreibung von ' + title, icon: null, downloads: 1234567, author: 'autor', ...extra });
const HITS = [hit('sodium', 'Sodium'), hit('lithium', 'Lithium', { author: null }), hit('iris', 'Iris')];

async function tab(name, config = {}, inst = 0) {
  const page = await openPage(ui, { config: { instances: [{ ...ALPHA }, { ...VANILLA }], hits: HITS, ...config } });
  await booted(page);
  await page.evaluate(([t, i]) => openInstance(state.instances[i], t), [name, inst]);
  await page.waitForSelector(`.tab-${name}`);
  return page;
}
const hitRows = (page) => page.$$eval('.hits .hit', (rows) => rows.map((r) => [r.querySelector('.hit-title').textContent, r.querySelector('.hit-actions button').textContent]));

test('add tab: kinds by loader, the first search at once, the installed mark and the hint', async () => {
  const page = await tab('add', { content: { alpha: [{ kind: 'mod', file: 'sodium.jar', project_id: 'sodium' }] } });
  await page.waitForSelector('.hit');
  assert.deepEqual(await page.$$eval('.add-kinds .seg-btn', (b) => b.map((e) => e.textContent)), ['Mods', 'Ressourcenpakete', 'Shader', 'Datapacks']);
  assert.deepEqual((await calls(page, 'search_mods')).map((c) => c.args), [{ id: 'alpha', query: '', offset: 0, source: 'modrinth' }]);
  assert.deepEqual(await hitRows(page), [['Sodium  von autor', 'Installiert'], ['Lithium', 'Installieren'], ['Iris  von autor', 'Installieren']]);
  assert.equal(await page.$eval('.add-hint', (e) => e.textContent),
    'Zeigt nur Mods für Minecraft 1.21.4 mit fabric. Beim Installieren fragen wir, ob benötigte Mods mitkommen sollen.');
  assert.equal(await page.$eval('.hit .hit-dl', (e) => e.textContent), '1,2\u00a0Mio. Downloads');
  assert.deepEqual(await page.$$eval('.add-row .seg-btn', (b) => b.map((e) => e.textContent)), ['Modrinth', 'CurseForge']);
  await page.click('.add-row .seg-btn:has-text("CurseForge")');
  await page.waitForFunction(() => window.__fake.called('search_mods').length === 2);
  assert.equal((await calls(page, 'search_mods'))[1].args.source, 'curseforge');
  assert.equal(await page.evaluate(() => state.modSource), 'curseforge');

  await page.click('.add-kinds .seg-btn:has-text("Shader")');
  await page.waitForFunction(() => window.__fake.called('search_content').length === 1);
  assert.deepEqual((await calls(page, 'search_content'))[0].args, { id: 'alpha', kind: 'shader', query: '', offset: 0 });
  await page.fill('.add-search', 'BSL');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__fake.called('search_content').length === 2);
  assert.equal((await calls(page, 'search_content'))[1].args.query, 'BSL');
  await page.click('.hit >> nth=1');
  await page.waitForFunction(() => state.route === 'project');
  assert.deepEqual(await page.evaluate(() => [state.project.source, state.project.id, state.project.instanceId, state.project.kind]), ['modrinth', 'lithium', 'alpha', 'shader']);
  await done(page);
});

test('titles, authors and descriptions from the catalogue are shown as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.hacked=1"><b>fett</b>';
  const page = await tab('add', { hits: [hit('x', evil, { description: evil, author: evil })], deps: { x: [{ id: 'y', title: evil, icon: null, installed: false }] } });
  await page.waitForSelector('.deps-chip');
  await page.click('.deps-chip');
  assert.equal(await page.$eval('.hit-desc', (e) => e.textContent), evil);
  assert.equal(await page.$eval('.hit', (e) => e.getAttribute('aria-label')), evil);
  assert.equal(await page.$$eval('.hits b:not(.hit-title > b), .hits img', (e) => e.length), 0);
  assert.equal(await page.$eval('.dep-title', (e) => e.textContent), evil);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  await done(page);
});

test('add tab: a vanilla instance gets no mods; one catalogue shows no switch; failures and empty results', async () => {
  const page = await tab('add', { settings: { curseforge_enabled: false }, failures: { search_content: 'catalogue: timeout' } }, 1);
  await page.waitForSelector('.hits .empty');
  assert.deepEqual(await page.$$eval('.add-kinds .seg-btn', (b) => b.map((e) => e.textContent)), ['Ressourcenpakete', 'Shader', 'Datapacks']);
  assert.equal(await page.$eval('.hits', (e) => e.textContent), 'catalogue: timeout');
  assert.deepEqual(await seenToasts(page), [], 'the failure is told in the list only');
  await page.evaluate(() => openInstance(state.instances[0], 'add'));
  await page.waitForSelector('.tab-add .hit');
  assert.equal(await page.$$eval('.add-row .seg-btn', (b) => b.length), 0);
  await page.evaluate(() => window.__fake.reply('search_mods', []));
  await page.click('.add-row button.primary');
  await page.waitForSelector('.hits .empty');
  assert.equal(await page.$eval('.hits', (e) => e.textContent), 'Nichts gefunden für 1.21.4 mit fabric.');
  await done(page);
});

test('only the last of several quick searches fills the list', async () => {
  const page = await tab('add', { replies: { search_mods: { __sequence: [HITS, [hit('a', 'Schnell')], [hit('b', 'Langsam')]] } } });
  // The slow search is held back until the quick one has answered.
  await page.waitForSelector('.hit');
  await page.evaluate(() => {
    const inv = window.__QM__.invoke;
    let open;
    const gate = new Promise((r) => {
      open = r;
    });
    let slow = null;
    window.__QM__.invoke = (cmd, args) => {
      if (cmd !== 'search_mods' || args.query !== 'langsam') return inv(cmd, args);
      slow = gate.then(() => inv(cmd, args));
      return slow;
    };
    // Lets the slow answer through and settles once the page has handled
    // it: the page awaited the same promise long before, so its reaction
    // runs ahead of this one.
    window.release = () => {
      open();
      return slow.then(() => {}, () => {});
    };
  });
  await page.fill('.add-search', 'langsam');
  await page.keyboard.press('Enter');
  await page.fill('.add-search', 'schnell');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__fake.called('search_mods').length === 2);
  await page.waitForSelector('.hit-title:has-text("Schnell")');
  await page.evaluate(() => window.release());
  assert.equal((await calls(page, 'search_mods')).length, 3);
  assert.deepEqual(await hitRows(page), [['Schnell  von autor', 'Installieren']]);
  await done(page);
});

test('required mods: the chip, the question, "Nur diesen Mod", closing by X, and with dependencies', async () => {
  const deps = [{ id: 'fabric-api', title: 'Fabric API', icon: null, installed: true }, { id: 'cloth', title: 'Cloth Config', icon: null, installed: false },
    { id: 'owo', title: 'owo-lib', icon: null, installed: false }];
  const page = await tab('add', { deps: { lithium: deps, iris: [{ id: 'cloth', title: 'Cloth Config', icon: null, installed: false }] } });
  await page.waitForSelector('.hit[data-id="lithium"] .deps-chip');
  assert.equal(await page.$eval('.hit[data-id="lithium"] .deps-chip', (e) => e.textContent), '▸ 3 Abhängigkeiten · 1 installiert');
  assert.equal(await page.$$eval('.deps-chip', (c) => c.length), 2, 'hits without dependencies show no chip');
  await page.click('.hit[data-id="lithium"] .deps-chip');
  assert.deepEqual(await page.$$eval('.hit[data-id="lithium"] .dep-row', (r) => r.map((e) => e.textContent)),
    ['Fabric APIInstalliert', 'Cloth ConfigInstallieren', 'owo-libInstallieren']);
  assert.equal(await page.evaluate(() => state.route), 'instance', 'the chip does not open the project');

  const install = '.hit[data-id="lithium"] .hit-actions button';
  await page.click(install);
  await page.waitForSelector('#modal .dialog');
  assert.equal(await page.$eval('#modal .dialog', (d) => d.textContent.replace('Schließen', '')),
    'Benötigte Mods installieren?Dieser Mod braucht 2 weitere Mods, damit er läuft:Cloth Configowo-libNur diesen ModMit Abhängigkeiten installieren');
  await page.click('#modal .dlg-x');
  await page.waitForFunction((s) => document.querySelector(s).textContent === 'Installieren' && !document.querySelector(s).disabled, install);
  assert.deepEqual(await calls(page, 'install_mod'), []);

  await page.click(install);
  await page.click('#modal button:has-text("Nur diesen Mod")');
  await page.waitForFunction((s) => document.querySelector(s).textContent === 'Installiert', install);
  assert.deepEqual((await calls(page, 'install_mod')).map((c) => c.args), [{ id: 'alpha', project: 'lithium', source: 'modrinth', deps: false }]);
  assert.equal(await page.$eval(install, (b) => b.disabled), true);
  assert.deepEqual((await seenToasts(page)).map((t) => t.text), ['Lithium installiert']);
  assert.equal((await calls(page, 'mod_dependencies')).filter((c) => c.args.project === 'lithium').length, 2, 'looked up again after the install');

  // With dependencies: the reply names the mod last.
  await page.evaluate(() => window.__fake.reply('install_mod', { installed: ['Cloth Config', 'owo-lib', 'Iris'], manual: ['optifine.jar'] }));
  await page.waitForSelector('.hit[data-id="iris"] .deps-chip');
  await page.click('.hit[data-id="iris"] .hit-actions button');
  assert.equal(await page.$eval('#modal p', (p) => p.textContent), 'Dieser Mod braucht einen weiteren Mod, damit er läuft:');
  await page.click('#modal button.primary');
  await page.waitForSelector('#modal h2:has-text("Manueller Download nötig")');
  assert.equal((await calls(page, 'install_mod')).at(-1).args.deps, true);
  assert.equal(await page.$eval('#modal .dialog', (d) => d.textContent.replace(/^Schließen/, '')),
    'Manueller Download nötigDie Autoren erlauben für diese Mods keinen Download durch Launcher. Lade sie auf curseforge.com herunter und lege sie in den Mods-Ordner der Instanz:optifine.jarSchließen');
  assert.deepEqual((await seenToasts(page)).map((t) => t.text), ['Lithium installiert', 'Iris und 2 benötigte Mods installiert']);
  await done(page);
});

test('a dependency row installs that one mod without its own dependencies', async () => {
  const page = await tab('add', { deps: { lithium: [{ id: 'cloth', title: 'Cloth Config', icon: null, installed: false }] } });
  await page.waitForSelector('.deps-chip');
  await page.click('.deps-chip');
  await page.click('.dep-row button');
  await page.waitForFunction(() => document.querySelector('.dep-row button').textContent === 'Installiert');
  assert.deepEqual((await calls(page, 'install_mod')).map((c) => c.args), [{ id: 'alpha', project: 'cloth', source: 'modrinth', deps: false }]);
  assert.deepEqual((await seenToasts(page)).map((t) => t.text), ['cloth installiert']);
  await done(page);
});

test('at most three dependency look-ups run at once', async () => {
  const many = Array.from({ length: 7 }, (_, i) => hit('m' + i, 'Mod ' + i));
  const page = await openPage(ui, { config: { instances: [{ ...ALPHA }], hits: many } });
  await booted(page);
  // Every look-up is held until the test lets them go.
  await page.evaluate(() => {
    const inv = window.__QM__.invoke;
    const held = new Promise((r) => {
      window.release = r;
    });
    window.__QM__.invoke = (cmd, args) => (cmd === 'mod_dependencies' ? held.then(() => inv(cmd, args)) : inv(cmd, args));
    window.asked = 0;
    const wrapped = window.__QM__.invoke;
    window.__QM__.invoke = (cmd, args) => {
      if (cmd === 'mod_dependencies') window.asked++;
      return wrapped(cmd, args);
    };
    return openInstance(state.instances[0], 'add');
  });
  // A hit asks for its dependencies while it is built, before the list is
  // shown; with every answer held no look-up ends, so no queued one starts.
  await page.waitForFunction(() => document.querySelectorAll('.hit').length === 7);
  assert.equal(await page.evaluate(() => window.asked), 3);
  await page.evaluate(() => window.release());
  await page.waitForFunction(() => window.__fake.called('mod_dependencies').length === 7, null, { timeout: 5000 });
  // Looked up once per page: the same search again asks nothing new. The
  // new hits have asked (or not) by the time they are shown.
  await page.evaluate(() => {
    window.oldHit = document.querySelector('.hit');
  });
  await page.click('.add-row button.primary');
  await page.waitForFunction(() => !window.oldHit.isConnected && document.querySelectorAll('.hit').length === 7);
  assert.equal((await calls(page, 'mod_dependencies')).length, 7);
  await done(page);
});

test('data packs: without a world only the hint and an error; with worlds the chosen world goes along', async () => {
  const page = await tab('add', {});
  await page.click('.add-kinds .seg-btn:has-text("Datapacks")');
  await page.waitForSelector('.add-hint');
  assert.equal(await page.$eval('.add-hint', (e) => e.textContent), 'Datapacks gehören zu einer Welt. Erstelle zuerst eine Welt, indem du das Modpack startest.');
  await page.waitForSelector('.hit');
  await page.click('.hit >> nth=0 >> button');
  assert.deepEqual(await seenToasts(page), [{ text: 'Wähle zuerst eine Welt', error: true }]);
  assert.deepEqual(await calls(page, 'install_content'), []);

  await page.evaluate(() => {
    window.__fake.db.worlds.alpha = [{ folder: 'Erste' }, { folder: 'Zweite' }];
    return openInstance(state.instances[0], 'add');
  });
  await page.waitForSelector('.add-row .dropdown');
  assert.equal(await page.evaluate(() => state.addKind), 'datapack');
  await page.click('.add-row .dropdown');
  await page.click('.dd-item:has-text("Zweite")');
  await page.waitForSelector('.hit');
  await page.click('.hit >> nth=0 >> button');
  await page.waitForFunction(() => window.__fake.called('install_content').length === 1);
  assert.deepEqual((await calls(page, 'install_content'))[0].args, { id: 'alpha', kind: 'datapack', project: 'sodium', world: 'Zweite' });
  await done(page);
});

test('worlds tab: none, or one row per world with size and date', async () => {
  const page = await tab('worlds');
  assert.equal(await page.$eval('.tab-worlds', (e) => e.textContent), 'Noch keine Welten. Sie erscheinen, sobald du in diesem Modpack gespielt hast.');
  await page.evaluate((now) => {
    window.__fake.db.worlds.alpha = [
      { instance_id: 'alpha', folder: 'Groß', modified: now, size: 2400000000 },
      { instance_id: 'alpha', folder: 'Mittel', modified: now - 86400 * 30, size: 48400000 },
      { instance_id: 'alpha', folder: 'Klein', modified: 0, size: 400 },
    ];
    return openInstance(state.instances[0], 'worlds');
  }, NOW_SECS);
  await page.waitForSelector('.world-row');
  assert.deepEqual(await page.$$eval('.world-row', (r) => r.map((e) => e.textContent)),
    ['Groß2,4 GB · 14.6.2025', 'Mittel48 MB · 15.5.2025', 'Klein1 MB · 1.1.1970']);
  await done(page);
});

test('console tab: kept lines, the live stream and its cap, clearing and the own window', async () => {
  const page = await tab('console', { logs: { alpha: ['[main] eins', '[main] zwei'] } });
  const text = () => page.$eval('.tab-console .log', (e) => e.textContent);
  assert.equal(await text(), '[main] eins\n[main] zwei');
  assert.equal(await page.$eval('.log-empty', (e) => e.hidden), true);
  assert.equal(await page.evaluate(() => state.logEl === document.querySelector('.tab-console .log')), true);

  await emit(page, 'game-log', ['alpha', ['[main] drei']]);
  await emit(page, 'game-log', ['other', ['fremd']]);
  await frame(page);
  assert.equal(await text(), '[main] eins\n[main] zwei\n[main] drei');
  await emit(page, 'game-log', ['alpha', Array.from({ length: 5000 }, (_, i) => 'z' + i)]);
  await frame(page);
  const lines = (await text()).split('\n');
  assert.equal(lines.at(-1), 'z4999');
  assert.ok(lines.length <= 3000 && lines.includes('z2000') && !lines.includes('z1999'), String(lines.length));

  await page.click('.console-actions button:has-text("In eigenem Fenster")');
  await page.click('.console-actions button:has-text("Leeren")');
  await page.waitForFunction(() => !document.querySelector('.tab-console .log').textContent);
  assert.deepEqual((await calls(page, 'open_console')).map((c) => c.args), [{ id: 'alpha' }]);
  assert.deepEqual((await calls(page, 'clear_log')).map((c) => c.args), [{ id: 'alpha' }]);
  assert.equal(await page.$eval('.log-empty', (e) => [e.hidden, e.textContent].join()), 'false,Noch keine Ausgabe. Starte dieses Modpack.');
  await emit(page, 'game-log', ['alpha', ['neu']]);
  await frame(page);
  assert.equal(await text(), 'neu');
  assert.equal(await page.$eval('.log-empty', (e) => e.hidden), true);
  await page.click('.inst-tabs .seg-btn >> nth=0');
  await page.waitForSelector('.tab-content');
  assert.equal(await page.evaluate(() => state.logId), null);
  await done(page);
});

test('memory card: slider range from the machine, GB texts, the warning, and saving at once', async () => {
  const table = [
    // total MiB, own value, expected [max, shown, slider disabled, warning]
    [32768, null, ['27648', '4 GB', true, false]],
    [0, 3072, ['27648', '3 GB', false, false]],
    [16384, 3584, ['13824', '3,5 GB', false, false]],
    [2000, null, ['2048', '4 GB', true, true]],
  ];
  for (const [total, own, expected] of table) {
    const page = await openPage(ui, { config: { instances: [{ ...ALPHA, memory_mb: own }], memory: total } });
    await booted(page);
    await page.evaluate(() => openInstance(state.instances[0], 'settings'));
    await page.waitForSelector('.mem-card');
    const got = await page.$eval('.mem-card', (c) => [c.querySelector('input[type=range]').max, c.querySelector('.mem-value').textContent,
      c.querySelector('input[type=range]').disabled, !c.querySelector('.warn').hidden]);
    assert.deepEqual(got, expected, `${total} ${own}`);
    if (total === 16384) {
      assert.equal(await page.$eval('.mem-row', (e) => e.textContent), 'Standard verwenden 4 GBDein Rechner hat 16 GB');
      await page.$eval('.mem-card input[type=range]', (s) => {
        s.value = '12288';
        s.dispatchEvent(new Event('input'));
        s.dispatchEvent(new Event('change'));
      });
      await page.waitForFunction(() => window.__fake.called('set_instance_memory').length === 1);
      assert.equal(await page.$eval('.mem-value', (e) => e.textContent), '12 GB');
      assert.equal(await page.$eval('.mem-card .warn', (e) => e.hidden), false);
      await page.click('.mem-row input');
      await page.waitForFunction(() => window.__fake.called('set_instance_memory').length === 2);
      assert.deepEqual((await calls(page, 'set_instance_memory')).map((c) => c.args), [{ id: 'alpha', mb: 12288 }, { id: 'alpha', mb: null }]);
      assert.deepEqual((await seenToasts(page)).map((t) => t.text), ['Gespeichert', 'Gespeichert']);
    }
    await done(page);
  }
});

test('settings tab: duplicate opens the copy, folders, export, and sharing of game options', async () => {
  const page = await tab('settings', { settings: { sync_options: false }, replies: { sync_now: { __sequence: [['options.txt'], []] } } });
  assert.deepEqual(await page.$$eval('.set-card h2', (e) => e.map((x) => x.textContent)),
    ['Arbeitsspeicher', 'Kopieren und exportieren', 'Ordner öffnen', 'Minecraft-Einstellungen teilen']);
  assert.deepEqual(await page.$$eval('[data-folder]', (b) => b.map((e) => [e.dataset.folder, e.textContent])),
    [['mods', 'Mods'], ['', 'Modpack-Ordner'], ['resourcepacks', 'Ressourcenpakete'], ['shaderpacks', 'Shader'], ['saves', 'Welten'], ['config', 'Config'], ['logs', 'Logs']]);
  await page.click('[data-folder=""]');
  await page.waitForFunction(() => window.__fake.called('open_instance_folder').length === 1);
  assert.deepEqual((await calls(page, 'open_instance_folder'))[0].args, { id: 'alpha', folder: '' });
  assert.equal(await page.$eval('.set-card:not(.mem-card) .warn', (e) => e.textContent), 'In den Optionen ist das Teilen insgesamt ausgeschaltet.');

  const sync = '.set-card input[aria-label="Einstellungen teilen"]';
  assert.equal(await page.$eval(sync, (e) => e.checked), true);
  await page.click('.sync-row .switch');
  await page.waitForFunction(() => window.__fake.called('set_instance_sync').length === 1);
  assert.deepEqual((await calls(page, 'set_instance_sync'))[0].args, { id: 'alpha', on: false });
  await page.evaluate(() => window.__fake.fail('set_instance_sync', 'disk full'));
  await page.click('.sync-row .switch');
  await waitForToast(page, { text: 'disk full', error: true });
  assert.equal(await page.$eval(sync, (e) => e.checked), false, 'a failure turns the switch back');

  await page.click('button:has-text("Meine Einstellungen als gemeinsame speichern")');
  await page.waitForFunction(() => window.__fake.called('sync_now').length === 1);
  await page.click('button:has-text("Gemeinsame Einstellungen hier anwenden")');
  await page.waitForFunction(() => window.__fake.called('sync_now').length === 2);
  assert.deepEqual((await calls(page, 'sync_now')).map((c) => c.args.direction), ['save', 'load']);
  await waitForToast(page, { text: 'Schon aktuell' });
  assert.deepEqual((await seenToasts(page)).map((t) => t.text).filter((t) => !t.includes('disk')),
    ['Dieses Modpack teilt keine Einstellungen mehr', 'Als gemeinsame Einstellungen gespeichert', 'Schon aktuell']);

  await page.click('button:has-text("Exportieren")');
  await page.waitForSelector('#modal .choice');
  await page.keyboard.press('Escape');
  await page.click('button:has-text("Duplizieren")');
  await page.waitForFunction(() => state.instanceId === 'alpha-kopie');
  await page.waitForSelector('.tab-content');
  assert.equal(await page.$eval('.inst-title', (e) => e.textContent), 'Alpha (Kopie)');
  assert.equal((await seenToasts(page)).at(-1).text, '„Alpha (Kopie)“ erstellt');
  await done(page);
});
