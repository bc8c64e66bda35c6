// Shared widgets and formats, and the console window page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, calls, emit, seenToasts, NOW_SECS, done } from './harness.mjs';

const ui = useUi();

test('time, play-time and size texts', async () => {
  const page = await openPage(ui);
  await booted(page);
  const got = await page.evaluate((now) => ({
    ago: [0, null, now, now - 29, now - 59.4 * 60, now - 59.6 * 60, now - 1439 * 60, now - 1440 * 60, now - 3 * 86400, now + 600]
      .map((t) => ago(t)),
    play: [0, null, 59, 60, 3599, 3660, 150 * 3600 + 120, 99 * 3600 + 59 * 60].map((s) => fmtPlaytime(s)),
    mb: [0, 400, 1499, 999999, 1000000, 1500000, 123456789].map((b) => fmtMb(b)),
    meta: metaLine({ last_played: now - 300, playtime_secs: 3660 }),
  }), NOW_SECS);
  assert.deepEqual(got.ago, ['Noch nie gespielt', 'Noch nie gespielt', 'Gerade eben gespielt', 'Gerade eben gespielt',
    'Zuletzt vor 59 Min.', 'Zuletzt vor 1 Std.', 'Zuletzt vor 24 Std.', 'Zuletzt vor 1 Tagen', 'Zuletzt vor 3 Tagen', 'Gerade eben gespielt']);
  assert.deepEqual(got.play, ['', '', 'unter 1 Min. gespielt', '1 Min. gespielt', '59 Min. gespielt', '1 Std. 1 Min. gespielt',
    '150 Std. gespielt', '99 Std. 59 Min. gespielt']);
  assert.deepEqual(got.mb, ['1 KB', '1 KB', '1 KB', '1.000 KB', '1,0 MB', '1,5 MB', '123,5 MB']);
  assert.equal(got.meta, 'Zuletzt vor 5 Min. · 1 Std. 1 Min. gespielt');
  await page.evaluate(() => (state.settings.show_playtime = false));
  assert.equal(await page.evaluate(() => fmtPlaytime(3600)), '');
  await page.evaluate(() => saveSettings({ language: 'en' }));
  assert.equal(await page.evaluate((now) => metaLine({ last_played: now - 7200, playtime_secs: 90 }), NOW_SECS), 'Last played 2 h ago');
  await done(page);
});

test('cube colours per loader, tags, icons and logos', async () => {
  const page = await openPage(ui);
  await booted(page);
  const got = await page.evaluate(() => {
    const top = (l) => cube(l).querySelectorAll('path')[l === 'vanilla' ? 4 : 2].getAttribute('fill');
    const t = tags({ mc_version: '1.21.4', loader: 'neoforge' });
    return {
      tops: ['vanilla', 'fabric', 'quilt', 'forge', 'neoforge', 'rift', undefined].map(top),
      sides: [...cube('forge').querySelectorAll('path')].slice(0, 2).map((p) => p.getAttribute('fill')),
      size: cube('quilt', 'big').getAttribute('class'),
      tags: t.textContent,
      logo: t.querySelector('img').getAttribute('src'),
      forgeLogo: loaderLogo('forge', 20).getAttribute('src'),
      vanillaLogo: loaderLogo('vanilla').tagName,
      icon: instIcon({ id: 'my pack', icon: 'icon-1.png' }, true).outerHTML,
      noIcon: instIcon({ id: 'a' }).querySelector('img').getAttribute('src'),
      logoPh: logo(null).className,
      logoImg: logo('https://cdn.modrinth.com/x.png').outerHTML,
    };
  });
  assert.deepEqual(got.tops, ['#68c154', '#e3d3a1', '#a46fe0', '#e08a5c', '#f2c94c', '#8d96a8', '#8d96a8']);
  assert.deepEqual(got.sides, ['#b36e4a', '#8b5639'], 'sides at 80 % and 62 %');
  assert.equal(got.size, 'cube big');
  assert.equal(got.tags, '1.21.4NeoForge');
  assert.equal(got.logo, 'art/loader-neoforge.png');
  assert.equal(got.forgeLogo, 'art/loader-forge.jpg');
  assert.equal(got.vanillaLogo, 'svg');
  assert.equal(got.icon, '<div class="inst-icon big custom"><img src="quillomere://icon/my%20pack/icon-1.png" alt="" decoding="async"></div>');
  assert.equal(got.noIcon, 'logo.png');
  assert.equal(got.logoPh, 'logo ph');
  assert.equal(got.logoImg, '<img class="logo" src="https://cdn.modrinth.com/x.png" width="52" height="52" alt="" loading="lazy" referrerpolicy="no-referrer">');
  await done(page);
});

test('an instance icon that fails to load gives way to the launcher logo, as for an instance without an icon, in both sizes', async () => {
  const page = await openPage(ui);
  await booted(page);
  // This browser cannot reach the local image scheme: every own icon fails.
  const got = await page.evaluate(async () => {
    const shape = (box) => {
      const img = box.querySelector('img');
      const size = (e) => [e.getBoundingClientRect().width, e.getBoundingClientRect().height].map(Math.round).join('x');
      return { html: box.outerHTML, loaded: img.complete && img.naturalWidth > 0, box: size(box), picture: size(img) };
    };
    const out = [];
    for (const big of [false, true]) {
      const failing = instIcon({ id: 'a', icon: 'icon-1.png' }, big);
      const without = instIcon({ id: 'b' }, big);
      document.body.append(failing, without);
      await new Promise((resolve) => failing.querySelector('img').addEventListener('error', resolve, { once: true }));
      await Promise.all([failing, without].map((box) => box.querySelector('img').decode().catch(() => {})));
      out.push([shape(failing), shape(without)]);
    }
    return out;
  });
  for (const [failing, without] of got) assert.deepEqual(failing, without);
  assert.deepEqual(got.map(([, w]) => [w.html, w.loaded, w.box]), [
    ['<div class="inst-icon"><img src="logo.png" alt="" decoding="async"></div>', true, '60x60'],
    ['<div class="inst-icon big"><img src="logo.png" alt="" decoding="async"></div>', true, '96x96'],
  ]);
  await done(page);
});

test('status line: running text or a progress bar', async () => {
  const page = await openPage(ui, { config: { running: ['a'] } });
  await booted(page);
  const got = await page.evaluate(() => [statusLine({ id: 'a' }).textContent, statusLine({ id: 'b' }).textContent]);
  assert.deepEqual(got, ['Minecraft läuft', 'Bereite vor …']);
  await done(page);
});

async function dropdownAt(page, top) {
  await page.evaluate((y) => {
    window.changes = [];
    const dd = dropdown({
      options: [['a', 'Erste'], ['b', 'Zweite'], ['c', 'Dritte'], ['d', 'Vierte']],
      value: 'b', label: 'Wahl', onChange: (k) => window.changes.push(k),
    });
    dd.id = 'dd';
    dd.style.cssText = `position: fixed; left: 40px; top: ${y}px`;
    document.body.append(dd);
  }, top);
}

test('drop-down: opens below with room, above near the bottom edge, keys and choice', async () => {
  const page = await openPage(ui, { config: { settings: { animations: false } } });
  await booted(page);
  await dropdownAt(page, 100);
  assert.equal(await page.$eval('#dd', (d) => d.textContent), 'Zweite');
  await page.click('#dd');
  const below = await page.evaluate(() => {
    const b = document.querySelector('#dd').getBoundingClientRect();
    const m = document.querySelector('.dd-menu').getBoundingClientRect();
    return { gap: Math.round(m.top - b.bottom), focused: document.activeElement.textContent, wide: m.width >= b.width };
  });
  assert.deepEqual(below, { gap: 6, focused: 'Zweite', wide: true });
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Vierte', 'stops at the end');
  await page.keyboard.press('Home');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Erste');
  await page.keyboard.press('Enter');
  assert.equal(await page.$('.dd-menu'), null);
  assert.deepEqual(await page.evaluate(() => [window.changes, document.querySelector('#dd').value, document.activeElement.id]), [['a'], 'a', 'dd']);
  await page.click('#dd');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.dd-menu'), null);
  await page.click('#dd');
  await page.mouse.click(900, 500);
  assert.equal(await page.$('.dd-menu'), null, 'a press outside closes');
  await page.evaluate(() => document.querySelector('#dd').remove());

  await dropdownAt(page, 760);
  await page.click('#dd');
  const above = await page.evaluate(() => {
    const b = document.querySelector('#dd').getBoundingClientRect();
    const m = document.querySelector('.dd-menu').getBoundingClientRect();
    return Math.round(b.top - m.bottom);
  });
  assert.equal(above, 6, 'near the bottom edge the menu opens upwards');
  await page.evaluate(() => {
    const other = dropdown({ options: [['x', 'X']], value: 'x', label: 'Andere' });
    other.id = 'dd2';
    other.style.cssText = 'position: fixed; left: 600px; top: 100px';
    document.body.append(other);
  });
  await page.click('#dd2');
  assert.equal(await page.$$eval('.dd-menu', (m) => m.length), 1, 'only one drop-down is open');
  await done(page);
});

test('segmented control: pick, pressed state, set without callback', async () => {
  const page = await openPage(ui);
  await booted(page);
  const got = await page.evaluate(async () => {
    const picks = [];
    const seg = segmented([['m', 'Mods'], ['r', 'Ressourcen']], 'm', (id) => picks.push(id));
    document.body.append(seg);
    const [a, b] = seg.querySelectorAll('.seg-btn');
    a.click();
    b.click();
    const pressed = () => [...seg.querySelectorAll('.seg-btn')].map((x) => x.getAttribute('aria-pressed')).join();
    const afterClick = pressed();
    seg.set('m');
    return { picks, afterClick, afterSet: pressed(), skeleton: skeleton(3, 50).children.length };
  });
  assert.deepEqual(got, { picks: ['r'], afterClick: 'false,true', afterSet: 'true,false', skeleton: 3 });
  await done(page);
});

test('openUrl calls open_url and shows a failure', async () => {
  const page = await openPage(ui);
  await booted(page);
  await page.evaluate(() => window.__fake.fail('open_url', 'refused'));
  await page.evaluate(() => openUrl('https://modrinth.com'));
  assert.deepEqual((await calls(page, 'open_url'))[0].args, { url: 'https://modrinth.com' });
  assert.deepEqual(await seenToasts(page), [{ text: 'refused', error: true }]);
  await done(page);
});

const logLines = (page) => page.$eval('#log', (l) => (l.textContent ? l.textContent.split('\n') : []));

test('console page: streams its own instance only, with the limit and the buttons', async () => {
  const page = await openPage(ui, { file: 'console.html?id=My_Pack-2', config: { logs: { My_Pack: ['x'], 'My_Pack-2': ['one', 'two'] } } });
  await page.waitForFunction(() => window.__fake.listening('game-log') === 1);
  assert.deepEqual(await logLines(page), ['one', 'two']);
  assert.deepEqual((await calls(page, 'get_log'))[0].args, { id: 'My_Pack-2' });
  await emit(page, 'game-log', ['My_Pack', ['other']]);
  await emit(page, 'game-log', ['My_Pack-2', ['three']]);
  assert.deepEqual(await logLines(page), ['one', 'two', 'three']);
  // Each batch is appended whole; older nodes go once there are more than 3000 lines.
  await emit(page, 'game-log', ['My_Pack-2', Array.from({ length: 3500 }, (_, i) => `b${i}`)]);
  const lines = await logLines(page);
  assert.deepEqual([lines.length, lines[0], lines.at(-1)], [3500, 'b0', 'b3499']);
  assert.deepEqual(await page.$$eval('button', (bs) => bs.map((b) => b.textContent)), ['Kopieren', 'Leeren']);
  await page.click('#clear');
  await page.waitForFunction(() => window.__fake.called('clear_log').length === 1);
  assert.deepEqual(await logLines(page), []);
  await emit(page, 'game-log', ['My_Pack-2', ['fresh']]);
  assert.deepEqual(await logLines(page), ['fresh']);
  await done(page);
});

test('console page: English buttons, title stays', async () => {
  const page = await openPage(ui, { file: 'console.html?id=a', config: { settings: { language: 'en' } } });
  await page.waitForFunction(() => window.__fake.listening('game-log') === 1);
  assert.deepEqual(await page.$$eval('button', (bs) => bs.map((b) => b.textContent)), ['Copy', 'Clear']);
  assert.equal(await page.$eval('header b', (b) => b.textContent), 'Konsole');
  await done(page);
});

test('console page: an id that is no instance id leaves the page idle', async () => {
  for (const id of ['', '..', 'a/b', 'a b', 'ä', 'x'.repeat(65)]) {
    const page = await openPage(ui, { file: 'console.html?id=' + encodeURIComponent(id) });
    await page.waitForLoadState('load');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.deepEqual(await page.evaluate(() => window.__fake.calls), [], JSON.stringify(id));
    await done(page);
  }
});

test('a drop-down is as high as a text field wherever drop-downs appear: options, content toolbar, install dialog, new modpack', async () => {
  const ALPHA = { id: 'alpha', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 1, last_played: null, playtime_secs: 0 };
  const page = await openPage(ui, {
    viewport: { width: 860, height: 560 },
    config: {
      instances: [ALPHA],
      content: { alpha: [{ kind: 'mod', file: 'sodium.jar', world: null, enabled: true, size: 1000, title: 'Sodium', project_id: null, icon: null, manual: false, group: null, missing: false, cf_id: null }] },
      packVersions: { 'modrinth|m0': [{ id: 'v2', name: '2.0', game_versions: ['1.20.1'], loaders: ['fabric'] }] },
      replies: { minecraft_versions: [{ id: '1.21.4', type: 'release', released: '2024-12-03T10:12:57Z' }] },
    },
  });
  await booted(page);
  // Each place, how to show it, its drop-downs and a text field beside them.
  const places = [
    ['options', () => go('settings'), '#view .settings .dropdown', '#view .settings input[data-key="java_path"]'],
    ['content toolbar', () => openInstance(state.instances[0], 'content'), '.content-toolbar .dropdown', '.content-toolbar .content-search'],
    ['install dialog', () => installDialog({ source: 'modrinth', id: 'm0', title: 'Pack' }), '#modal .pack-install .dropdown', null],
    ['new modpack', () => { state.settings.version_picker = 'simple'; closeModal(); createDialog(); }, '#modal .simple-create .dropdown', '#modal .simple-create input'],
  ];
  const heights = (sel) => page.$$eval(sel, (es) => es.map((e) => Math.round(e.getBoundingClientRect().height)));
  for (const [name, show, dropdowns, field] of places) {
    await page.evaluate(show);
    await page.waitForSelector(dropdowns);
    const got = await heights(dropdowns);
    assert.ok(got.length > 0, name);
    assert.deepEqual(got, got.map(() => 40), name);
    if (field) assert.deepEqual(await heights(field), [40], name);
  }
  await done(page);
});
