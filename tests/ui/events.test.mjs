// Backend events: progress bars, game start and exit, log streaming into the
// console tab, the crash dialog, dropped files and the update banner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, calls, emit, seenToasts, waitForToast, forgetToasts, frame, done } from './harness.mjs';

const ui = useUi();

const INSTANCES = [
  { id: 'alpha', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 1, last_played: null, playtime_secs: 0 },
  { id: 'beta', name: 'Beta', mc_version: '1.20.1', loader: 'vanilla', created: 2, last_played: null, playtime_secs: 0 },
];

test('progress events patch every bar and text, also after a view swap', async () => {
  const page = await openPage(ui);
  await booted(page);
  await page.evaluate(() => {
    VIEWS.home = (box) => box.append(progressBar(), progressBar());
    return render();
  });
  const read = () => page.$$eval('[data-progress-bar]', (bars) => bars.map((b) => [b.previousSibling.textContent, b.firstChild.style.width]));
  assert.deepEqual(await read(), [['Bereite vor …', '0%'], ['Bereite vor …', '0%']]);
  await emit(page, 'progress', { stage: 'libraries', done: 1, total: 3 });
  await emit(page, 'progress', { stage: 'assets', done: 2, total: 3 });
  await frame(page);
  assert.deepEqual(await read(), [['assets 2/3', '67%'], ['assets 2/3', '67%']]);
  await page.evaluate(() => render());
  assert.deepEqual(await read(), [['assets 2/3', '67%'], ['assets 2/3', '67%']], 'a new view gets the held value');
  await emit(page, 'progress', { stage: 'java', done: 0, total: 0 });
  await frame(page);
  assert.deepEqual(await read(), [['java 0/0', '0%'], ['java 0/0', '0%']]);
  await done(page);
});

test('game started and exited: running marks, progress cleared, toast only for a failing code', async () => {
  const page = await openPage(ui, { config: { instances: INSTANCES } });
  await booted(page);
  const table = [
    [1, [{ text: 'Spiel beendet mit Code 1', error: true }]],
    [0, []],
    [null, []],
    [-9, [{ text: 'Spiel beendet mit Code -9', error: true }]],
  ];
  for (const [code, expected] of table) {
    await forgetToasts(page);
    await page.evaluate(() => {
      state.busy.add('alpha');
      state.progress = { stage: 'assets', done: 1, total: 2 };
    });
    await emit(page, 'game-started', 'alpha');
    assert.equal(await page.evaluate(() => state.running.has('alpha') && state.progress === null), true);
    await emit(page, 'game-exited', ['alpha', code]);
    assert.equal(await page.evaluate(() => state.running.has('alpha') || state.busy.has('alpha')), false);
    assert.deepEqual(await seenToasts(page), expected, `code ${code}`);
  }
  await done(page);
});

async function logPage(config = {}) {
  const page = await openPage(ui, { config });
  await booted(page);
  await page.evaluate(() => {
    const el = h('pre', { class: 'log', style: 'height: 200px; overflow-y: auto' });
    const empty = h('p', {}, 'leer');
    document.querySelector('#view').replaceChildren(el, empty);
    state.logId = 'alpha';
    state.logEl = el;
    state.logEmpty = empty;
  });
  return page;
}
const lines = (n, tag = 'l') => Array.from({ length: n }, (_, i) => `${tag}${i}`);
const logText = (page) => page.evaluate(() => state.logEl.textContent.split('\n'));

test('log streaming: a batch of 5000 lines is cut to its last 3000; other ids are ignored', async () => {
  const page = await logPage();
  const queued = await page.evaluate((batch) => {
    window.__fake.emit('game-log', ['beta', ['not mine']]);
    window.__fake.emit('game-log', ['alpha', batch]);
    return logQueue.length;
  }, lines(5000));
  assert.equal(queued, 3000);
  await frame(page);
  const text = await logText(page);
  assert.equal(text.length, 3000);
  assert.equal(text[0], 'l2000');
  assert.equal(text.at(-1), 'l4999');
  assert.equal(await page.evaluate(() => state.logEmpty.hidden), true);
  await done(page);
});

test('log streaming: batches between frames queue up to 3000 and append as one node; old nodes are trimmed', async () => {
  const page = await logPage();
  const queued = await page.evaluate(([a, b]) => {
    window.__fake.emit('game-log', ['alpha', a]);
    window.__fake.emit('game-log', ['alpha', b]);
    return logQueue.length;
  }, [lines(2000, 'a'), lines(2000, 'b')]);
  assert.equal(queued, 3000);
  await frame(page);
  assert.equal(await page.evaluate(() => state.logEl.childNodes.length), 1);
  let text = await logText(page);
  assert.deepEqual([text.length, text[0], text.at(-1)], [3000, 'a1000', 'b1999']);
  await emit(page, 'game-log', ['alpha', ['c0', 'c1']]);
  await frame(page);
  text = await logText(page);
  // The first node holds 3000 lines, so with the new one the total exceeds
  // 3000 and the oldest node goes.
  assert.deepEqual(text, ['c0', 'c1']);
  await emit(page, 'game-log', ['alpha', ['d0']]);
  await frame(page);
  assert.deepEqual(await logText(page), ['c0', 'c1', 'd0']);
  await done(page);
});

test('log streaming follows the bottom only when the view sat at the bottom', async () => {
  const page = await logPage();
  await emit(page, 'game-log', ['alpha', lines(200)]);
  await frame(page);
  const atBottom = () => page.evaluate(() => {
    const el = state.logEl;
    return el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
  });
  assert.equal(await atBottom(), true, 'an empty view counts as at the bottom');
  await emit(page, 'game-log', ['alpha', lines(50, 'x')]);
  await frame(page);
  assert.equal(await atBottom(), true);
  await page.evaluate(() => (state.logEl.scrollTop = 100));
  await emit(page, 'game-log', ['alpha', lines(50, 'y')]);
  await frame(page);
  assert.equal(await page.evaluate(() => state.logEl.scrollTop), 100, 'a reader who scrolled up stays put');
  await done(page);
});

const CRASHES = [
  ['java_too_old', 'Java ist zu alt', 'settings'],
  ['java_too_new', 'Java ist zu neu', 'settings'],
  ['out_of_memory', 'Zu wenig Arbeitsspeicher', 'settings'],
  ['duplicate_mods', 'Ein Mod ist doppelt vorhanden', 'content'],
  ['missing_dependency', 'Ein benötigter Mod fehlt', 'content'],
  ['incompatible_mods', 'Mods vertragen sich nicht', 'content'],
  ['mod_conflict', 'Ein Mod stört einen anderen', 'content'],
  ['graphics', 'Grafikproblem', 'settings'],
  ['killed', 'Das System hat das Spiel beendet', 'settings'],
];

test('crash dialog per kind: title, subject, and where "Zum Modpack" leads', async () => {
  const page = await openPage(ui, { config: { instances: INSTANCES, settings: { animations: false } } });
  await booted(page);
  for (const [kind, title, tab] of CRASHES) {
    await page.evaluate(() => {
      window.opened = [];
      openInstance = (inst, tab) => window.opened.push([inst.id, tab]);
    });
    await emit(page, 'game-crashed', ['alpha', { kind, subject: kind === 'killed' ? null : 'sodium' }]);
    assert.equal(await page.$eval('#modal .dialog h2', (e) => e.textContent), title);
    const named = await page.$$eval('#modal .dialog b', (bs) => bs.map((b) => b.textContent));
    assert.deepEqual(named, kind === 'killed' ? [] : ['sodium']);
    assert.deepEqual(await page.$$eval('#modal .dialog .actions button', (bs) => bs.map((b) => b.textContent)),
      ['Zum Modpack', 'Konsole ansehen', 'Schließen']);
    await page.click('text=Zum Modpack');
    assert.equal(await page.$eval('#modal', (m) => m.hidden), true);
    assert.deepEqual(await page.evaluate(() => window.opened), [['alpha', tab]], kind);
  }
  await page.evaluate(() => (window.opened = []));
  await emit(page, 'game-crashed', ['alpha', { kind: 'graphics', subject: null }]);
  await page.click('text=Konsole ansehen');
  assert.deepEqual(await page.evaluate(() => window.opened), [['alpha', 'console']]);
  await done(page);
});

test('crash dialog: unknown kinds, crash_help off and unknown instances', async () => {
  const page = await openPage(ui, { config: { instances: INSTANCES } });
  await booted(page);
  await page.evaluate(() => {
    window.opened = [];
    openInstance = (inst, tab) => window.opened.push([inst.id, tab]);
  });
  for (const kind of ['segfault', 'toString', '__proto__']) {
    await emit(page, 'game-crashed', ['alpha', { kind, subject: null }]);
    assert.equal(await page.$eval('#modal', (m) => m.hidden), true, kind);
  }
  await emit(page, 'game-crashed', ['gone', { kind: 'killed', subject: null }]);
  await page.click('text=Zum Modpack');
  assert.deepEqual(await page.evaluate(() => window.opened), [], 'an instance not in the list opens nothing');
  await page.evaluate(() => (state.settings.crash_help = false));
  await emit(page, 'game-crashed', ['alpha', { kind: 'killed', subject: null }]);
  assert.equal(await page.$eval('#modal', (m) => m.hidden), true);
  await done(page);
});

test('drag enter and leave show and hide the drop layer; a drop hides it', async () => {
  const page = await openPage(ui);
  await booted(page);
  const shown = () => page.$eval('#dropzone', (d) => !d.hidden);
  assert.equal(await shown(), false);
  await emit(page, 'qm://drag-enter', { paths: [] });
  assert.equal(await shown(), true);
  assert.equal(await page.$eval('#dropzone', (d) => d.textContent), 'Zum Hinzufügen loslassen.jar, .zip oder .mrpack');
  await emit(page, 'qm://drag-leave', null);
  assert.equal(await shown(), false);
  await emit(page, 'qm://drag-enter', {});
  await emit(page, 'qm://drag-drop', {});
  assert.equal(await shown(), false);
  assert.deepEqual(await seenToasts(page), [], 'a drop without paths does nothing');
  await done(page);
});

test('drops outside an instance import .mrpack files one after the other, or tell what to do', async () => {
  const page = await openPage(ui);
  await booted(page);
  await emit(page, 'qm://drag-drop', { paths: ['/home/p/sodium.jar'] });
  assert.deepEqual(await seenToasts(page), [{ text: 'Öffne ein Modpack, um Dateien hinzuzufügen', error: false }]);
  await forgetToasts(page);
  await page.evaluate(() => {
    window.__fake.delay('import_pack_file', 30);
    window.__fake.sequence('import_pack_file', [{ instance: { name: 'Erstes' }, manual: [] }, { instance: { name: 'Zweites' }, manual: [] }]);
    window.manuals = [];
    manualDialog = (list) => window.manuals.push(list);
  });
  const listBefore = (await calls(page, 'list_instances')).length;
  await emit(page, 'qm://drag-drop', { paths: ['/a/One.MRPACK', '/a/x.zip', '/a/Two.mrpack'] });
  await page.waitForFunction((n) => window.__fake.called('list_instances').length > n, listBefore);
  const imports = await calls(page, 'import_pack_file');
  assert.deepEqual(imports.map((c) => c.args.path), ['/a/One.MRPACK', '/a/Two.mrpack']);
  assert.deepEqual((await seenToasts(page)).map((t) => t.text), ['Import läuft …', '„Erstes“ importiert', '„Zweites“ importiert']);
  assert.equal(await page.evaluate(() => window.manuals.length), 2);
  await done(page);
});

test('a failing import shows its error and the next file follows', async () => {
  const page = await openPage(ui);
  await booted(page);
  await page.evaluate(() => window.__fake.fail('import_pack_file', 'not a modpack'));
  await emit(page, 'qm://drag-drop', { paths: ['/a/1.mrpack', '/a/2.mrpack'] });
  assert.deepEqual(await waitForToast(page, { error: true }, 2), [
    { text: 'Import läuft …', error: false }, { text: 'not a modpack', error: true }, { text: 'not a modpack', error: true }]);
  await done(page);
});

test('drops on an open instance go to add_files; the toasts tell what was added and skipped', async () => {
  const table = [
    [{ added: [{ kind: 'mod' }], skipped: [] }, [['1 Datei hinzugefügt', false]], true],
    [{ added: [{ kind: 'resourcepack' }, { kind: 'shader' }], skipped: [['a.txt', 'unsupported file type']] },
      [['2 Dateien hinzugefügt', false], ['a.txt: Dateityp nicht unterstützt', false]], false],
    [{ added: [], skipped: [['a.jar', 'Vanilla loads no mods'], ['b.zip', 'too large'], ['c', 'not a file']] },
      [['a.jar: Vanilla lädt keine Mods · b.zip: zu groß', true]], false],
    [{ added: [], skipped: [['x.jar', 'something new']] }, [['x.jar: something new', true]], false],
  ];
  const page = await openPage(ui);
  await booted(page);
  for (const [reply, expected, modAdded] of table) {
    await forgetToasts(page);
    await page.evaluate((r) => {
      window.__fake.reply('add_files', r);
      state.route = 'instance';
      state.instanceId = 'alpha';
      state.identified = new Set(['alpha']);
      window.tabRefreshed = 0;
      state.tabRefresh = () => window.tabRefreshed++;
    }, reply);
    await page.evaluate(() => handleDrop(['/x/a', '/x/b']));
    assert.deepEqual((await seenToasts(page)).map((t) => [t.text, t.error]), expected);
    assert.equal(await page.evaluate(() => state.identified.has('alpha')), !modAdded);
    assert.equal(await page.evaluate(() => window.tabRefreshed), reply.added.length ? 1 : 0);
  }
  const last = (await calls(page, 'add_files')).at(-1);
  assert.deepEqual(last.args, { id: 'alpha', paths: ['/x/a', '/x/b'] });
  await page.evaluate(() => window.__fake.fail('add_files', 'bad instance id'));
  await forgetToasts(page);
  await page.evaluate(() => handleDrop(['/x/a']));
  assert.deepEqual(await seenToasts(page), [{ text: 'bad instance id', error: true }]);
  await done(page);
});

test('skip reasons read in English in English mode', async () => {
  const page = await openPage(ui, { config: { settings: { language: 'en' } } });
  await booted(page);
  await page.evaluate(() => {
    window.__fake.reply('add_files', { added: [], skipped: [['a.zip', 'already there'], ['b', 'create a world first']] });
    state.route = 'instance';
    state.instanceId = 'alpha';
    return handleDrop(['/x/a']);
  });
  assert.deepEqual(await seenToasts(page), [{ text: 'a.zip: already there · b: create a world first', error: true }]);
  await done(page);
});

async function bootWithUpdate(config) {
  const page = await openPage(ui, { clock: 'install', config });
  await page.clock.runFor(100);
  await booted(page);
  await page.clock.runFor(3000);
  return page;
}

test('update check: a banner after 3 s that updates and restarts', async () => {
  const page = await bootWithUpdate({ replies: { check_update: { current: '0.17.6', version: '0.18.0', notes: null, can_apply: true, download_url: null } } });
  await page.waitForSelector('#toast .banner');
  assert.equal(await page.$eval('#toast .banner', (b) => b.textContent), 'Version 0.18.0 ist verfügbarAktualisierenSpäter');
  await page.evaluate(() => window.__fake.fail('apply_update', 'checksum mismatch'));
  await page.click('text=Aktualisieren');
  await waitForToast(page, { text: 'checksum mismatch', error: true });
  assert.equal(await page.$eval('#toast .banner button.primary', (b) => b.textContent + (b.disabled ? ' (aus)' : '')), 'Aktualisieren');
  await page.evaluate(() => window.__fake.reply('apply_update', null));
  await page.click('text=Aktualisieren');
  await page.waitForSelector('text=Jetzt neu starten');
  await page.click('text=Jetzt neu starten');
  await page.waitForFunction(() => window.__fake.called('restart_app').length === 1);
  await done(page);
});

test('update check: download link without self-update, "Später" removes the banner', async () => {
  const page = await bootWithUpdate({ replies: { check_update: { version: '0.18.0', can_apply: false, download_url: 'https://example.org/q' } } });
  await page.waitForSelector('#toast .banner');
  await page.click('text=Herunterladen');
  await page.waitForFunction(() => window.__fake.called('open_url').length === 1);
  assert.deepEqual((await calls(page, 'open_url'))[0].args, { url: 'https://example.org/q' });
  await page.click('text=Später');
  assert.equal(await page.$('#toast .banner'), null);
  await done(page);
});

test('update check stays quiet on failure, on no update and when switched off', async () => {
  for (const config of [
    { failures: { check_update: 'no release has been published yet' } },
    { replies: { check_update: null } },
    { settings: { auto_update_check: false }, replies: { check_update: { version: '9', can_apply: true } } },
  ]) {
    const page = await bootWithUpdate(config);
    await page.clock.runFor(10);
    // The check was due at 3 s; its answer comes within the task that asks.
    assert.equal((await calls(page, 'check_update')).length, config.settings ? 0 : 1);
    assert.deepEqual(await seenToasts(page), []);
    await done(page);
  }
});
