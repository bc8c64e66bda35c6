// Page frame and boot: start order, settings, language, toasts, dialogs,
// the top bar, the render race and the instance cache.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, calls, toasts, seenToasts, waitForToast, done, pauseClock } from './harness.mjs';

const ui = useUi();

const navLabels = (page) => page.$$eval('#nav .nav-item', (els) => els.map((e) => e.textContent.trim()));

test('boot calls the backend in order and shows the home view', async () => {
  const page = await openPage(ui, { config: { running: ['alpha'] } });
  await booted(page);
  const cmds = await page.evaluate(() => window.__fake.calls.map((c) => c.cmd));
  assert.deepEqual(cmds.slice(0, 3), ['get_settings', 'player_info', 'running_instances']);
  assert.equal(await page.$eval('#view', (v) => v.dataset.route), 'home');
  assert.deepEqual(await page.evaluate(() => [[...state.busy], [...state.running]]), [['alpha'], ['alpha']]);
  assert.equal(await page.$eval('#setup', (e) => e.hidden), true, 'no wizard when setup is done');
  assert.equal(await page.$eval('#nav .nav-item[aria-current="page"]', (e) => e.dataset.route), 'home');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
  await done(page);
});

test('boot opens the first-start wizard over the whole window when setup is not done', async () => {
  const page = await openPage(ui, { config: { settings: { setup_done: false } } });
  await booted(page);
  await page.waitForSelector('#setup .setup-card');
  assert.deepEqual(await page.evaluate(() => [state.setupStep, $('#setup').hidden, $('#setup h1').textContent]),
    [0, false, 'Willkommen bei Quillomere Launcher']);
  assert.deepEqual(await page.$eval('#setup', (e) => {
    const r = e.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  }), [0, 0, 1300, 800]);
  await page.evaluate(() => showSetup(2));
  assert.deepEqual(await page.evaluate(() => [state.setupStep, $('#setup h1').textContent]), [2, 'Minecraft-Konten']);
  await done(page);
});

test('a failing get_settings stops the start: toast, empty page, nothing else asked', async () => {
  const page = await openPage(ui, { config: { failures: { get_settings: 'settings.json: bad' } } });
  assert.deepEqual(await waitForToast(page, { error: true }), [{ text: 'settings.json: bad', error: true }]);
  assert.deepEqual(await page.evaluate(() => window.__fake.calls.map((c) => c.cmd)), ['get_settings']);
  assert.equal(await page.$eval('#nav', (n) => n.children.length), 0);
  assert.equal(await page.$eval('#view', (v) => v.children.length), 0);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('failing player and running lists do not stop the start', async () => {
  const page = await openPage(ui, { config: { failures: { player_info: 'offline', running_instances: 'boom' } } });
  await booted(page);
  assert.equal(await page.evaluate(() => state.player), null);
  assert.equal(await page.evaluate(() => state.running.size), 0);
  await done(page);
});

test('language switch translates the top bar, and back', async () => {
  const page = await openPage(ui);
  await booted(page);
  assert.deepEqual(await navLabels(page), ['Start', 'Bibliothek', 'Entdecken', 'Screenshots', 'Anmelden', 'Optionen']);
  await page.evaluate(() => saveSettings({ language: 'en', modules: state.settings.modules }));
  assert.deepEqual(await navLabels(page), ['Home', 'Library', 'Discover', 'Screenshots', 'Sign in', 'Options']);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.$eval('#nav', (n) => n.getAttribute('aria-label')), 'Main menu');
  assert.equal(await page.$eval('#nav .nav-item[data-route="home"]', (n) => n.title), 'Home');
  const saved = await calls(page, 'save_settings');
  assert.equal(saved.length, 1);
  assert.equal(saved[0].args.settings.language, 'en');
  assert.equal(saved[0].args.settings.setup_done, true, 'the whole record is sent');
  await page.evaluate(() => saveSettings({ language: 'de', modules: state.settings.modules }));
  assert.deepEqual(await navLabels(page), ['Start', 'Bibliothek', 'Entdecken', 'Screenshots', 'Anmelden', 'Optionen']);
  await done(page);
});

test('a failed save keeps the settings and shows the error', async () => {
  const page = await openPage(ui);
  await booted(page);
  await page.evaluate(() => window.__fake.fail('save_settings', 'disk full'));
  const rejected = await page.evaluate(() => saveSettings({ language: 'en' }).then(() => 'ok', (e) => e));
  assert.equal(rejected, 'disk full');
  assert.equal(await page.evaluate(() => [state.settings.language, LANG].join()), 'de,de');
  assert.deepEqual(await seenToasts(page), [{ text: 'disk full', error: true }]);
  await done(page);
});

test('settings switches reach the root element and the view', async () => {
  const page = await openPage(ui, { config: { settings: { animations: false, pixel_scale: 3, compact_lists: true, color: 'green' } } });
  await booted(page);
  const got = await page.evaluate(() => ({
    motion: document.documentElement.dataset.motion,
    px: document.documentElement.style.getPropertyValue('--px'),
    compact: document.querySelector('#view').classList.contains('list-compact'),
    color: document.documentElement.dataset.color,
  }));
  assert.deepEqual(got, { motion: 'off', px: '3px', compact: true, color: 'green' });
  await done(page);
});

test('with discover and screenshots off the bar shows only the rest', async () => {
  const page = await openPage(ui, { config: { settings: { modules: { discover: false, screenshots: false } } } });
  await booted(page);
  assert.deepEqual(await navLabels(page), ['Start', 'Bibliothek', 'Anmelden', 'Optionen']);
  await done(page);
});

test('call: a rejected command shows an error toast, rejects with the same text; toasts leave on time', async () => {
  const page = await openPage(ui, { clock: 'install' });
  await page.clock.runFor(100);
  await booted(page);
  // From here the page's time moves only as the test says, however slow the
  // machine: the toasts' life on screen is measured in its time.
  await pauseClock(page);
  await page.evaluate(() => window.__fake.fail('app_version', 'Command app_version failed'));
  const e = await page.evaluate(() => call('app_version').then(() => null, (err) => err));
  assert.equal(e, 'Command app_version failed');
  await page.evaluate(() => toast('Hallo'));
  const both = [{ text: 'Command app_version failed', error: true }, { text: 'Hallo', error: false }];
  assert.deepEqual(await seenToasts(page), both);
  assert.deepEqual(await toasts(page), both);
  await page.clock.runFor(3500 + 210);
  assert.deepEqual((await toasts(page)).map((t) => t.text), ['Command app_version failed']);
  await page.clock.runFor(3500);
  assert.deepEqual(await toasts(page), []);
  await done(page);
});

test('the element builder never parses text as HTML and translates the right attributes', async () => {
  const page = await openPage(ui, { config: { settings: { language: 'en' } } });
  await booted(page);
  const got = await page.evaluate(() => {
    const el = h('div', { title: 'Schließen', 'data-x': 'Schließen', class: 'a b', hidden: false, disabled: null, onclick: () => (el.clicked = 1) },
      '<b>Start</b>', 'Start', [null, false, 'Abbrechen'], 7);
    el.click();
    return { html: el.innerHTML, title: el.title, data: el.dataset.x, cls: el.className, hidden: el.hidden, clicked: el.clicked };
  });
  assert.deepEqual(got, { html: '&lt;b&gt;Start&lt;/b&gt;HomeCancel7', title: 'Close', data: 'Schließen', cls: 'a b', hidden: false, clicked: 1 });
  await done(page);
});

test('dialogs: cancel buttons removed, X added, one at a time, Escape and backdrop close', async () => {
  const page = await openPage(ui);
  await booted(page);
  await page.evaluate(() => {
    window.closedLog = [];
    openModal(h('div', { class: 'dialog' }, h('h2', {}, 'Eins'), h('button', {}, ' Abbrechen '), h('button', {}, 'Cancel'), h('button', {}, 'OK')));
    modalOnClose = () => window.closedLog.push('eins');
  });
  assert.deepEqual(await page.$$eval('#modal .dialog button', (bs) => bs.map((b) => b.className || b.textContent)), ['dlg-x ghost', 'OK']);
  await page.evaluate(() => openModal(h('div', { class: 'dialog' }, h('h2', {}, 'Zwei'))));
  assert.deepEqual(await page.evaluate(() => window.closedLog), ['eins'], 'opening a second dialog runs the first one\'s close callback');
  assert.equal(await page.$$eval('#modal .dialog', (d) => d.length), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#modal', (m) => m.hidden && m.children.length === 0), true);
  await page.evaluate(() => {
    openModal(h('div', { class: 'dialog' }, h('p', {}, 'Drei')));
    modalOnClose = () => window.closedLog.push('drei');
  });
  await page.click('#modal .dialog p');
  assert.equal(await page.$eval('#modal', (m) => m.hidden), false, 'a click inside the dialog keeps it');
  await page.mouse.click(5, 400);
  assert.equal(await page.$eval('#modal', (m) => m.hidden), true);
  await page.evaluate(() => openModal(h('div', { class: 'dialog' }, 'Vier')));
  await page.click('#modal .dlg-x');
  assert.equal(await page.$eval('#modal', (m) => m.hidden), true);
  assert.deepEqual(await page.evaluate(() => window.closedLog), ['eins', 'drei']);
  await done(page);
});

test('two renders started quickly show only the second one', async () => {
  const page = await openPage(ui);
  await booted(page);
  await page.evaluate(async () => {
    let first = true;
    let open;
    const gate = new Promise((r) => {
      open = r;
    });
    // The first render's view is built only after the second render is done.
    VIEWS.home = async (box) => {
      const mine = first;
      first = false;
      if (mine) await gate;
      box.append(h('p', { id: mine ? 'old' : 'new' }, mine ? 'alt' : 'neu'));
    };
    const a = render();
    const b = render();
    await b;
    open();
    await a;
  });
  assert.deepEqual(await page.$$eval('#view p', (ps) => ps.map((p) => p.id)), ['new']);
  await done(page);
});

test('instance cache: served from memory, revalidated after 2000 ms, refresh drops stale reads', async () => {
  const page = await openPage(ui, { clock: 'install', config: { instances: [{ id: 'a', name: 'A' }] } });
  await page.clock.runFor(100);
  await booted(page);
  // From here the page's clock moves only by runFor, and a fresh read stamps
  // the cache at this instant: however slow the machine, no real time passes
  // between that read and the next.
  await pauseClock(page);
  await page.evaluate(() => readInstances(false));
  const count = () => page.evaluate(() => window.__fake.called('list_instances').length);
  const before = await count();
  await page.evaluate(() => listInstances());
  assert.equal(await count(), before, 'a fresh list is served from memory');
  await page.evaluate(() => window.__fake.db.instances.push({ id: 'b', name: 'B' }));
  await page.clock.runFor(2000);
  await page.evaluate(() => listInstances());
  await page.clock.runFor(10);
  assert.equal(await count(), before + 1);
  await page.waitForFunction(() => state.instances.length === 2, null, { polling: 20 });
  // A read that a refresh overtakes never stores its older list.
  await page.evaluate(() => {
    window.__fake.delay('list_instances', 500);
    readInstances(true);
    window.__fake.db.instances = [{ id: 'c', name: 'C' }];
    window.__fake.delay('list_instances', 0);
    refresh();
  });
  await page.clock.runFor(600);
  assert.deepEqual(await page.evaluate(() => instCache.map((i) => i.id)), ['c']);
  await done(page);
});
