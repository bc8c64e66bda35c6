// Home view and seasonal scenery: time of day, themes, colours and scene
// pictures for a table of dates and hours, the firework edges around New
// Year, lightning, and the home view's banner, join cards, quick actions
// and modpacks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, calls, seenToasts, done, NOW_SECS } from './harness.mjs';

const ui = useUi();

const STEVE = { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: null };
const inst = (id, played, created = 1) => ({ id, name: 'Pack ' + id, mc_version: '1.21.4', loader: 'fabric', created, last_played: played, playtime_secs: 0 });
const recent = (kind, id, target, when, extra = {}) => ({ kind, instance_id: id, instance_name: 'Alt ' + id, mc_version: '1.21.4', loader: 'fabric', icon: null, target, when, picture: null, ...extra });
const root = (page) => page.evaluate(() => {
  const d = document.documentElement;
  return { theme: d.dataset.theme, color: d.dataset.color, effects: d.dataset.effects, fireworks: d.dataset.fireworks, scene: d.style.getPropertyValue('--scene') };
});

test('time of day, theme, colour and scene picture for a table of local dates and hours', async () => {
  const page = await openPage(ui);
  await booted(page);
  // [year, month, day, hour, minute] local time -> time of day, theme
  const table = [
    [[2025, 6, 14, 7, 29], 'dusk', 'summer'],
    [[2025, 6, 14, 7, 30], 'day', 'summer'],
    [[2025, 6, 14, 17, 29], 'day', 'summer'],
    [[2025, 6, 14, 17, 30], 'dusk', 'summer'],
    [[2025, 6, 14, 19, 59], 'dusk', 'summer'],
    [[2025, 6, 14, 20, 0], 'night', 'summer'],
    [[2025, 6, 14, 4, 59], 'night', 'summer'],
    [[2025, 6, 14, 5, 0], 'dusk', 'summer'],
    [[2025, 10, 23, 12, 0], 'day', 'autumn'],
    [[2025, 10, 24, 0, 0], 'night', 'halloween'],
    [[2025, 11, 1, 23, 59], 'night', 'halloween'],
    [[2025, 11, 2, 0, 0], 'night', 'autumn'],
    [[2025, 11, 30, 12, 0], 'day', 'autumn'],
    [[2025, 12, 1, 12, 0], 'day', 'christmas'],
    [[2025, 12, 26, 23, 59], 'night', 'christmas'],
    [[2025, 12, 27, 0, 0], 'night', 'newyear'],
    [[2026, 1, 2, 23, 59], 'night', 'newyear'],
    [[2026, 1, 3, 0, 0], 'night', 'winter'],
    [[2026, 2, 28, 12, 0], 'day', 'winter'],
    [[2026, 3, 1, 12, 0], 'day', 'spring'],
    [[2026, 5, 31, 12, 0], 'day', 'spring'],
    [[2026, 9, 1, 12, 0], 'day', 'autumn'],
  ];
  const got = await page.evaluate((rows) => rows.map(([[y, mo, d, hh, mm]]) => {
    const date = new Date(y, mo - 1, d, hh, mm);
    return [timeOfDay(date), themeFor(date)];
  }), table);
  assert.deepEqual(got, table.map(([, tod, theme]) => [tod, theme]));

  assert.deepEqual(await page.evaluate(() => [
    sceneFile('summer', 'dusk'), sceneFile('none', 'night'), sceneFile('halloween', 'day'), sceneFile('newyear', 'night'),
    colorFor('halloween', 'auto'), colorFor('christmas', 'auto'), colorFor('newyear', 'auto'), colorFor('spring', 'auto'),
    colorFor('halloween', 'green'), colorFor('none', 'gold'),
  ]), ['hero-summer-dusk.svg', 'hero-night.svg', 'hero-halloween.svg', 'hero-newyear.svg',
    'halloween', 'christmas', 'newyear', 'blue', 'green', 'gold']);

  // Every picture a theme and time of day can name exists.
  const files = await page.evaluate(() => {
    const out = new Set();
    for (const theme of ['spring', 'summer', 'autumn', 'winter', 'halloween', 'christmas', 'newyear', 'none']) {
      for (const tod of ['day', 'dusk', 'night']) out.add('art/' + sceneFile(theme, tod));
    }
    for (const f of ['snow', 'cobweb', 'cobweb-r', 'fw-gold', 'fw-pink', 'fw-cyan', 'fw-green']) out.add(`art/${f}.svg`);
    return [...out];
  });
  assert.equal(files.length, 25);
  for (const f of files) {
    const ok = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      try {
        await img.decode();
        return img.naturalWidth > 0;
      } catch {
        return false;
      }
    }, f);
    assert.ok(ok, f);
  }
  await done(page);
});

test('applyTheme sets the root switches and the scene from the settings and the clock', async () => {
  const cases = [
    // date, settings, expected
    ['2025-06-14T12:00:00+02:00', {}, { theme: 'summer', color: 'blue', effects: 'on', fireworks: 'off', scene: 'url("art/hero-summer-day.svg")' }],
    ['2025-10-31T21:00:00+01:00', { color: 'green' }, { theme: 'halloween', color: 'green', effects: 'on', fireworks: 'off', scene: 'url("art/hero-halloween.svg")' }],
    ['2025-10-31T21:00:00+01:00', { seasonal: false }, { theme: 'none', color: 'blue', effects: 'on', fireworks: 'off', scene: 'url("art/hero-night.svg")' }],
    ['2025-12-24T18:00:00+01:00', { effects: false, scene: false }, { theme: 'christmas', color: 'christmas', effects: 'off', fireworks: 'off', scene: 'none' }],
    ['2026-01-01T00:10:00+01:00', {}, { theme: 'newyear', color: 'newyear', effects: 'on', fireworks: 'on', scene: 'url("art/hero-newyear.svg")' }],
  ];
  for (const [when, settings, expected] of cases) {
    const page = await openPage(ui, { now: new Date(when), config: { settings } });
    await booted(page);
    assert.deepEqual(await root(page), expected, when + JSON.stringify(settings));
    await done(page);
  }
});

test('fireworks start at midnight and stop at 00:30 without a reload', async () => {
  const page = await openPage(ui, { clock: 'install', now: new Date('2025-12-31T23:57:00+01:00') });
  await page.clock.runFor(100);
  await booted(page);
  assert.equal((await root(page)).fireworks, 'off');
  await page.clock.runFor(3 * 60 * 1000);
  assert.equal((await root(page)).fireworks, 'on', 'the edge timer switched them on at 00:00');
  assert.equal(await page.evaluate(() => [nextFireworkEdge(new Date(2026, 0, 1, 0, 10)) / 60000, nextFireworkEdge(new Date(2026, 0, 1, 0, 30)) / 60000 / 60 / 24])
    .then(([a, b]) => `${a} ${Math.round(b)}`), '20 365');
  await page.clock.runFor(29 * 60 * 1000);
  assert.equal((await root(page)).fireworks, 'on', 'still on at 00:29');
  await page.clock.runFor(60 * 1000);
  assert.equal((await root(page)).fireworks, 'off', 'off after 00:30, by the edge timer');
  await done(page);
});

test('lightning flashes on the Halloween banner, but not with reduced motion or animations off', async () => {
  const halloween = new Date('2025-10-31T21:00:00+01:00');
  for (const [what, settings, reduced, expected] of [
    ['plain', {}, false, true],
    ['reduced motion', {}, true, false],
    ['animations off', { animations: false }, false, false],
    ['effects off', { effects: false }, false, false],
  ]) {
    const page = await openPage(ui, { clock: 'install', now: halloween, config: { settings } });
    if (reduced) await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.clock.runFor(100);
    await booted(page);
    await page.waitForSelector('.hero .fx-lightning', { state: 'attached' });
    await page.clock.runFor(61000);
    assert.equal(await page.$eval('.hero .fx-lightning', (e) => e.classList.contains('flash')), expected, what);
    await done(page);
  }
});

test('banner: greeting, name, skin error, sign-in button and figure', async () => {
  const cases = [
    [{ player: STEVE }, { kicker: 'Willkommen zurück', name: 'Steve', error: null, signIn: false, figure: true }],
    [{ player: { ...STEVE, skin_error: 'timeout' }, settings: { skin_figure: false, home_compact: true } },
      { kicker: 'Willkommen zurück', name: 'Steve', error: 'Skin nicht geladen: timeout', signIn: false, figure: false, compact: true }],
    [{}, { kicker: 'Willkommen', name: 'Quillomere Launcher', error: null, signIn: true, figure: true }],
  ];
  for (const [config, expected] of cases) {
    const page = await openPage(ui, { config: { instances: [inst('a', 1)], ...config } });
    await booted(page);
    const got = await page.$eval('.hero', (hero) => ({
      kicker: hero.querySelector('.kicker').textContent,
      name: hero.querySelector('h1').textContent,
      error: hero.querySelector('.skin-error') ? hero.querySelector('.skin-error').textContent : null,
      signIn: !!hero.querySelector('button.primary'),
      figure: !!hero.querySelector('.skinwrap'),
      layers: [hero.querySelector('.fx-lightning') && 1, hero.querySelectorAll('.fx-fall > span').length],
      compact: hero.classList.contains('compact'),
    }));
    assert.deepEqual(got, { compact: false, layers: [1, 5], ...expected });
    await done(page);
  }
});

test('join cards: picture or placeholder, names, and a click joins with the right target', async () => {
  const pic = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  const page = await openPage(ui, {
    config: {
      player: STEVE,
      instances: [inst('a', NOW_SECS - 60), inst('b', NOW_SECS - 120)],
      recent: [
        recent('world', 'a', '<b>Neue Welt</b>', NOW_SECS - 600, { picture: pic }),
        recent('server', 'b', 'play.example.net', NOW_SECS - 7200),
        recent('world', 'gone', 'Alte Welt', NOW_SECS - 90000),
      ],
    },
  });
  await booted(page);
  await page.waitForSelector('.recent-card');
  assert.deepEqual((await calls(page, 'recent_play')).map((c) => c.args), [{ limit: 3 }]);
  const cards = await page.$$eval('.recent-card', (cs) => cs.map((c) => ({
    label: c.getAttribute('aria-label'), title: c.title,
    pic: c.querySelector('img.recent-pic') ? 'img' : c.querySelector('.recent-pic .cube') ? 'block' : c.querySelector('.recent-pic .ic') ? 'server' : null,
    text: [...c.querySelectorAll('.recent-body > *')].map((e) => e.textContent),
    tooltip: c.querySelector('.recent-title').title,
  })));
  assert.deepEqual(cards, [
    { label: 'Beitreten: <b>Neue Welt</b>', title: 'Beitreten', pic: 'img', text: ['<b>Neue Welt</b>', 'Welt · Pack a', 'Zuletzt vor 10 Min.'], tooltip: '<b>Neue Welt</b>' },
    { label: 'Beitreten: play.example.net', title: 'Beitreten', pic: 'server', text: ['play.example.net', 'Server · Pack b', 'Zuletzt vor 2 Std.'], tooltip: 'play.example.net' },
    { label: 'Beitreten: Alte Welt', title: 'Beitreten', pic: 'block', text: ['Alte Welt', 'Welt · Alt gone', 'Zuletzt vor 1 Tagen'], tooltip: 'Alte Welt' },
  ]);
  assert.equal(await page.$$eval('.recent-card b', (b) => b.length), 0, 'a target is never read as markup');

  await page.click('.recent-card >> nth=1');
  await page.waitForFunction(() => state.route === 'instance');
  assert.deepEqual((await calls(page, 'launch_instance')).map((c) => c.args), [{ id: 'b', join: { kind: 'server', target: 'play.example.net' } }]);
  assert.equal(await page.evaluate(() => state.instanceId), 'b');

  // An entry whose instance is gone does nothing; a running one says so.
  await page.evaluate(() => go('home'));
  await page.waitForSelector('.recent-card');
  await page.click('.recent-card >> nth=2');
  assert.equal(await page.evaluate(() => state.route), 'home');
  await page.click('.recent-card >> nth=1');
  await page.waitForFunction(() => state.route === 'instance');
  assert.equal((await calls(page, 'launch_instance')).length, 1, 'no second start of a busy instance');
  assert.deepEqual((await seenToasts(page)).map((t) => t.text), ['Das Modpack läuft schon']);
  await done(page);
});

test('what the home view shows: recent list, quick actions and the six most recently played modpacks', async () => {
  const eight = Array.from({ length: 8 }, (_, i) => inst('p' + i, i === 3 ? null : NOW_SECS - i * 1000, i));
  const cases = [
    // settings, instances, recent reply or failure, expected [recent cards, quick tiles, modpack ids]
    [{}, eight, [recent('world', 'p0', 'W', NOW_SECS)], [1, 0, ['p0', 'p1', 'p2', 'p4', 'p5', 'p6']]],
    [{ home_actions: true }, eight, [], [0, 3, ['p0', 'p1', 'p2', 'p4', 'p5', 'p6']]],
    [{}, [], [recent('world', 'p0', 'W', NOW_SECS)], [1, 3, []]],
    [{ home_recent: 0, home_modpacks: false }, eight, [recent('world', 'p0', 'W', NOW_SECS)], [0, 3, []]],
    [{ home_modpacks: false }, eight, 'FAIL', [0, 0, []]],
  ];
  for (const [settings, instances, reply, [nRecent, nQuick, ids]] of cases) {
    const page = await openPage(ui, {
      config: {
        settings, instances, player: STEVE,
        ...(reply === 'FAIL' ? { failures: { recent_play: 'cannot list instances' } } : { recent: reply }),
      },
    });
    await booted(page);
    const what = JSON.stringify(settings) + instances.length;
    assert.equal(await page.$$eval('#view .recent-card', (c) => c.length), nRecent, what);
    assert.equal(await page.$$eval('#view .quick', (c) => c.length), nQuick, what);
    assert.deepEqual(await page.$$eval('#view .inst-card', (c) => c.map((e) => e.dataset.id)), ids, what);
    assert.equal((await calls(page, 'recent_play')).length, settings.home_recent === 0 ? 0 : 1, what);
    // The view is swapped in once its own calls are answered.
    assert.deepEqual(await seenToasts(page), [], 'a failing recent list is quiet');
    await done(page);
  }
});

test('quick actions open the create dialog, discover and the import', async () => {
  const page = await openPage(ui, { config: { instances: [], replies: { pick_pack_file: null } } });
  await booted(page);
  const tiles = await page.$$eval('.quick', (q) => q.map((e) => [e.querySelector('b').textContent, e.querySelector('.small').textContent]));
  assert.deepEqual(tiles, [
    ['Neues Modpack', 'Vanilla, Fabric, Quilt, Forge, NeoForge'],
    ['Modpacks entdecken', 'Modrinth und CurseForge'],
    ['Modpack importieren', '.mrpack oder CurseForge-.zip'],
  ]);
  await page.click('.quick >> nth=2');
  await page.waitForFunction(() => window.__fake.called('pick_pack_file').length === 1);
  await page.click('.quick >> nth=0');
  await page.waitForSelector('#modal .dialog');
  await page.keyboard.press('Escape');
  await page.click('.quick >> nth=1');
  await page.waitForFunction(() => state.route === 'discover');
  await done(page);
});
