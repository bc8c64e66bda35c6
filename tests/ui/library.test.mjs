// Library view and the launch flow: signed-out play, busy and progress,
// game events on the card, launch failures, stop, further windows, export,
// delete and quick join.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, calls, emit, seenToasts, waitForToast, frame, done } from './harness.mjs';

const ui = useUi();

const ALPHA = { id: 'alpha', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 2, last_played: null, playtime_secs: 0 };
const BETA = { id: 'beta', name: 'Beta', mc_version: '1.20.1', loader: 'vanilla', created: 1, last_played: null, playtime_secs: 3660 };
const STEVE = { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: null };

async function library(config) {
  const page = await openPage(ui, { config: { instances: [ALPHA, BETA], player: STEVE, ...config } });
  await booted(page);
  await page.evaluate(() => go('library'));
  await page.waitForSelector('.inst-card');
  return page;
}

const card = (page, id) => page.$eval(`.inst-card[data-id="${id}"]`, (c) => ({
  play: c.querySelector('.inst-actions button').textContent,
  playClass: c.querySelector('.inst-actions button').className,
  status: c.querySelector('.status-run, .progress') ? c.querySelector('.status-run, .progress').textContent : null,
  bar: c.querySelector('[data-progress-bar] .fill') ? c.querySelector('[data-progress-bar] .fill').style.width : null,
  deleteDisabled: c.querySelector('.del').disabled,
}));

test('cards in list order with name, tags, last play and play time; a card opens its instance', async () => {
  const page = await library();
  const got = await page.$$eval('.inst-card', (cs) => cs.map((c) => [c.dataset.id, c.getAttribute('aria-label'), c.getAttribute('role'),
    c.querySelector('.inst-name').title, c.querySelector('.inst-body').textContent]));
  assert.deepEqual(got, [
    ['alpha', 'Alpha', 'link', 'Alpha', 'Alpha1.21.4FabricNoch nie gespielt'],
    ['beta', 'Beta', 'link', 'Beta', 'Beta1.20.1VanillaNoch nie gespielt1 Std. 1 Min. gespielt'],
  ]);
  await page.click('.inst-card[data-id="beta"] .inst-name');
  assert.deepEqual(await page.evaluate(() => [state.route, state.instanceId, state.tab]), ['instance', 'beta', 'content']);
  await done(page);
});

test('an empty library offers to create or discover', async () => {
  const page = await openPage(ui, { config: { instances: [] } });
  await booted(page);
  await page.evaluate(() => go('library'));
  await page.waitForSelector('.lib-empty');
  assert.equal(await page.$eval('.lib-empty', (e) => e.textContent), 'Noch keine Instanzen.Neues ModpackModpacks entdecken');
  await page.click('.lib-empty button:nth-child(2)');
  assert.equal(await page.evaluate(() => state.route), 'discover');
  await done(page);
});

test('signed out, play opens the sign-in prompt and calls nothing', async () => {
  const page = await library({ player: { signed_in: false, name: '', skin: null, slim: false, skin_error: null } });
  await page.click('.inst-card[data-id="alpha"] .play-btn');
  await page.waitForSelector('#modal .dialog');
  assert.equal(await page.$eval('#modal .dialog', (d) => d.textContent),
    'Anmeldung nötigZum Spielen brauchst du ein Microsoft-Konto mit Minecraft: Java Edition.Mit Microsoft anmelden');
  assert.deepEqual(await calls(page, 'launch_instance'), []);
  assert.equal(await page.evaluate(() => state.busy.size), 0);
  assert.equal(await page.evaluate(() => state.route), 'library', 'the click on the button did not open the card');
  await done(page);
});

test('signed in: busy with progress, "Beenden" after game-started, stop, toast after a failing exit', async () => {
  const page = await library({ replies: { launch_instance: null, stop_instance: null } });
  await page.click('.inst-card[data-id="alpha"] .play-btn');
  await page.waitForFunction(() => document.querySelector('.inst-card[data-id="alpha"].busy'));
  assert.deepEqual((await calls(page, 'launch_instance')).map((c) => c.args), [{ id: 'alpha', join: null }]);
  assert.deepEqual(await card(page, 'alpha'),
    { play: 'Abbrechen', playClass: 'danger stop-btn', status: 'Bereite vor …', bar: '0%', deleteDisabled: true });
  assert.equal((await card(page, 'beta')).play, 'Spielen', 'only the pressed card is busy');

  await emit(page, 'progress', { stage: 'assets', done: 1, total: 4 });
  await frame(page);
  assert.deepEqual(await card(page, 'alpha'),
    { play: 'Abbrechen', playClass: 'danger stop-btn', status: 'assets 1/4', bar: '25%', deleteDisabled: true });

  await emit(page, 'game-started', 'alpha');
  await page.waitForFunction(() => document.querySelector('.inst-card[data-id="alpha"] .status-run'));
  assert.deepEqual(await card(page, 'alpha'),
    { play: 'Beenden', playClass: 'danger stop-btn', status: 'Minecraft läuft', bar: null, deleteDisabled: true });

  await page.click('.inst-card[data-id="alpha"] .stop-btn');
  assert.deepEqual((await calls(page, 'stop_instance')).map((c) => c.args), [{ id: 'alpha' }]);
  assert.equal(await page.evaluate(() => state.route), 'library');

  await emit(page, 'game-exited', ['alpha', 137]);
  await page.waitForFunction(() => !document.querySelector('.inst-card[data-id="alpha"].busy'));
  assert.deepEqual(await card(page, 'alpha'),
    { play: 'Spielen', playClass: 'primary play-btn', status: null, bar: null, deleteDisabled: false });
  assert.deepEqual(await seenToasts(page), [{ text: 'Spiel beendet mit Code 137', error: true }]);
  await done(page);
});

test('launch replies and failures', async () => {
  const table = [
    // reply or failure, expected toasts, sign-in prompt, still busy
    [{ reply: 'join-unsupported' }, [{ text: 'Direktes Beitreten geht mit dieser Minecraft-Version nicht. Das Modpack startet normal.', error: false }], false, true],
    [{ reply: null }, [], false, true],
    [{ fail: 'launch: session: login required' }, [], true, false],
    [{ fail: 'launch: no Java runtime for 21' }, [{ text: 'launch: no Java runtime for 21', error: true }], false, false],
  ];
  for (const [outcome, expectedToasts, prompt, busy] of table) {
    const config = outcome.fail ? { failures: { launch_instance: outcome.fail } } : { replies: { launch_instance: outcome.reply } };
    const page = await library(config);
    const playerCalls = (await calls(page, 'player_info')).length;
    await page.evaluate(() => play(state.instances[0], { kind: 'world', target: 'Neue Welt' }));
    await page.waitForFunction(() => document.querySelector('#view .inst-card'));
    const what = JSON.stringify(outcome);
    assert.deepEqual((await calls(page, 'launch_instance')).map((c) => c.args), [{ id: 'alpha', join: { kind: 'world', target: 'Neue Welt' } }], what);
    assert.deepEqual(await seenToasts(page), expectedToasts, what);
    assert.equal(await page.evaluate(() => !!document.querySelector('#modal:not([hidden]) .dialog')), prompt, what);
    assert.equal(await page.evaluate(() => state.busy.has('alpha')), busy, what);
    await page.waitForFunction((b) => document.querySelector('.inst-card[data-id="alpha"]').classList.contains('busy') === b, busy);
    if (prompt) {
      assert.equal((await calls(page, 'player_info')).length, playerCalls + 1, 'the player is loaded again');
      assert.equal(await page.$eval('#modal h2', (e) => e.textContent), 'Anmeldung nötig');
    }
    await done(page);
  }
});

test('delete: disabled while busy, the dialog stays open on failure and closes and refreshes on success', async () => {
  const page = await library({ failures: { delete_instance: 'not an instance directory' } });
  await page.evaluate(() => {
    state.busy.add('beta');
    return render();
  });
  assert.equal((await card(page, 'beta')).deleteDisabled, true);
  await page.click('.inst-card[data-id="alpha"] .del');
  assert.equal(await page.$eval('#modal .dialog', (d) => d.textContent),
    '„Alpha“ löschen?Welten, Mods und Einstellungen dieser Instanz werden von der Festplatte gelöscht.Endgültig löschen');
  assert.equal(await page.evaluate(() => state.route), 'library', 'the delete button does not open the card');
  await page.click('#modal button.danger');
  await waitForToast(page, { text: 'not an instance directory', error: true });
  assert.equal(await page.evaluate(() => document.querySelector('#modal').hidden), false);
  assert.equal(await page.$eval('#modal button.danger', (b) => b.disabled), false);

  const lists = (await calls(page, 'list_instances')).length;
  await page.evaluate(() => {
    window.__fake.reply('delete_instance', null);
    window.__fake.db.instances = window.__fake.db.instances.filter((i) => i.id !== 'alpha');
  });
  await page.click('#modal button.danger');
  await page.waitForFunction(() => !document.querySelector('.inst-card[data-id="alpha"]'));
  assert.deepEqual((await calls(page, 'delete_instance')).map((c) => c.args), [{ id: 'alpha' }, { id: 'alpha' }]);
  assert.equal(await page.evaluate(() => document.querySelector('#modal').hidden), true);
  assert.equal((await calls(page, 'list_instances')).length, lists + 1);
  await done(page);
});

test('further windows: shown only while running, counts up and down, starts an extra copy', async () => {
  const page = await library({ replies: { launch_instance: null } });
  const label = () => page.evaluate(() => {
    const b = extraBtn(state.instances[0]);
    return b && b.textContent;
  });
  assert.equal(await label(), null);
  await page.evaluate(() => state.running.add('alpha'));
  assert.equal(await label(), 'Weiteres Fenster');
  await emit(page, 'extra-started', 'alpha');
  await emit(page, 'extra-started', 'alpha');
  assert.equal(await label(), 'Weiteres Fenster (3 offen)');
  await emit(page, 'extra-exited', 'alpha');
  assert.equal(await label(), 'Weiteres Fenster (2 offen)');
  await emit(page, 'extra-exited', 'alpha');
  await emit(page, 'extra-exited', 'alpha');
  assert.equal(await label(), 'Weiteres Fenster', 'never below zero');
  await page.evaluate(() => (state.settings.multi_start = false));
  assert.equal(await label(), null);
  await page.evaluate(() => {
    state.settings.multi_start = true;
    document.querySelector('#view').append(extraBtn(state.instances[0]));
  });
  await page.click('#view .extra-btn');
  assert.deepEqual(await page.$$eval('#modal .dialog button', (bs) => bs.map((b) => b.textContent.trim())), ['', 'Fenster starten']);
  await page.click('#modal button.primary');
  await page.waitForFunction(() => !document.querySelector('#view .extra-btn').disabled);
  assert.deepEqual((await calls(page, 'launch_instance')).map((c) => c.args), [{ id: 'alpha', join: null, extra: true }]);
  await done(page);
});

test('export: the chosen format is sent; a path shows a toast, a cancelled save nothing', async () => {
  const page = await library({ replies: { export_instance: { __sequence: ['/home/p/Alpha.mrpack', null] } } });
  for (const format of ['mrpack', 'zip']) {
    await page.evaluate(() => exportChoice(state.instances[0]));
    assert.equal(await page.$eval('#modal h2', (e) => e.textContent), '„Alpha“ exportieren');
    await page.click(`#modal .choice[data-format="${format}"]`);
    await page.waitForFunction((n) => window.__fake.called('export_instance').length === n, format === 'zip' ? 2 : 1);
  }
  // Each answer came within the task that asked: the cancelled save has been handled.
  assert.deepEqual((await calls(page, 'export_instance')).map((c) => c.args), [{ id: 'alpha', format: 'mrpack' }, { id: 'alpha', format: 'zip' }]);
  assert.deepEqual(await seenToasts(page), [{ text: 'Gespeichert: /home/p/Alpha.mrpack', error: false }]);
  await done(page);
});

test('quick join of a busy instance opens it and starts nothing', async () => {
  const page = await library({ replies: { launch_instance: null } });
  await page.evaluate(() => state.busy.add('alpha'));
  await page.evaluate(() => joinRecent({ kind: 'world', instance_id: 'alpha', target: 'Welt' }));
  await page.evaluate(() => joinRecent({ kind: 'world', instance_id: 'gone', target: 'Welt' }));
  assert.deepEqual(await seenToasts(page), [{ text: 'Das Modpack läuft schon', error: false }]);
  assert.deepEqual(await calls(page, 'launch_instance'), []);
  assert.deepEqual(await page.evaluate(() => [state.route, state.instanceId]), ['instance', 'alpha']);
  await page.evaluate(() => joinRecent({ kind: 'server', instance_id: 'beta', target: 'mc.example.org' }));
  assert.deepEqual((await calls(page, 'launch_instance')).map((c) => c.args), [{ id: 'beta', join: { kind: 'server', target: 'mc.example.org' } }]);
  await done(page);
});

test('in English the library, its dialogs and the launch texts are English', async () => {
  const page = await library({ settings: { language: 'en' }, replies: { launch_instance: 'join-unsupported' } });
  assert.equal(await page.$eval('.view-head', (e) => e.textContent), 'LibraryImport modpackNew modpack');
  assert.equal((await card(page, 'alpha')).play, 'Play');
  await page.evaluate(() => confirmDelete(state.instances[0]));
  assert.equal(await page.$eval('#modal .dialog', (d) => d.textContent),
    'Delete “Alpha”?Worlds, mods and settings of this instance are deleted from the disk.Delete for good');
  await page.evaluate(() => exportChoice(state.instances[0]));
  assert.match(await page.$eval('#modal .dialog', (d) => d.textContent), /^Export “Alpha”Modrinth modpack \(\.mrpack\)For sharing\./);
  await page.evaluate(() => closeModal());
  await page.click('.inst-card[data-id="alpha"] .play-btn');
  assert.deepEqual(await waitForToast(page), [{ text: 'Joining directly does not work with this Minecraft version. The modpack starts normally.', error: false }]);
  assert.equal((await card(page, 'alpha')).play, 'Cancel');
  await done(page);
});

test('a state change builds only the changed card; a re-read list changes only the cards whose data changed', async () => {
  const page = await library({ replies: { launch_instance: null } });
  const mark = () => page.evaluate(() => document.querySelectorAll('.inst-card').forEach((c) => (c.__old = true)));
  const kept = () => page.$$eval('.inst-card', (cs) => cs.map((c) => [c.dataset.id, !!c.__old]));
  const lists = (await calls(page, 'list_instances')).length;
  await mark();
  await page.focus('.inst-card[data-id="alpha"] .play-btn');
  await page.keyboard.press('Enter');
  assert.deepEqual(await kept(page), [['alpha', false], ['beta', true]]);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Abbrechen: Alpha', 'the focus stays on the card');

  // The game starts: the card changes at once, the list is read again and
  // nothing else changes.
  await mark();
  await emit(page, 'game-started', 'alpha');
  assert.deepEqual(await kept(page), [['alpha', false], ['beta', true]]);
  await page.waitForFunction((n) => window.__fake.called('list_instances').length === n + 1, lists);
  await frame(page);
  assert.deepEqual(await kept(page), [['alpha', false], ['beta', true]]);

  // The game ends and the list comes back with its play time: that card only.
  await mark();
  await page.evaluate(() => {
    window.__fake.db.instances = window.__fake.db.instances.map((i) => (i.id === 'alpha' ? { ...i, playtime_secs: 120, last_played: i.created } : i));
  });
  await emit(page, 'game-exited', ['alpha', 0]);
  await page.waitForFunction(() => document.querySelector('.inst-card[data-id="alpha"]').textContent.includes('2 Min. gespielt'));
  assert.deepEqual(await kept(page), [['alpha', false], ['beta', true]]);
  assert.equal((await card(page, 'alpha')).play, 'Spielen');

  // A new member of the list renders the view anew.
  await page.evaluate(() => {
    window.__fake.db.instances = [{ ...window.__fake.db.instances[0], id: 'gamma', name: 'Gamma' }, ...window.__fake.db.instances];
    refresh();
  });
  await page.waitForSelector('.inst-card[data-id="gamma"]');
  await done(page);
});

test('cards: off-screen cards skip layout, the action rows of one grid row line up, a shared picture is decoded once', async () => {
  const many = Array.from({ length: 12 }, (_, i) => ({ ...BETA, id: `p${i}`, name: `P${i}`, playtime_secs: i % 2 ? 0 : 3660, loader: i % 3 ? 'fabric' : 'vanilla' }));
  // The home view shows no cards here, so the library's first render meets
  // the loader logo for the first time.
  const page = await openPage(ui, { config: { instances: many, player: STEVE, settings: { home_modpacks: false } } });
  await booted(page);
  const decodes = await page.evaluate(async () => {
    state.busy.add('p1');
    let n = 0;
    const decode = HTMLImageElement.prototype.decode;
    HTMLImageElement.prototype.decode = function counted() {
      n++;
      return decode.call(this);
    };
    await go('library');
    HTMLImageElement.prototype.decode = decode;
    return n;
  });
  // Whether a card skips layout is settled in the next rendering update.
  await frame(page);
  const got = await page.evaluate(() => {
    const cards = [...document.querySelectorAll('.inst-card')];
    const rows = new Map();
    for (const c of cards) {
      const top = Math.round(c.getBoundingClientRect().top);
      if (!rows.has(top)) rows.set(top, new Set());
      rows.get(top).add(Math.round(c.querySelector('.inst-actions').getBoundingClientRect().top));
    }
    return {
      visibility: getComputedStyle(cards[0]).contentVisibility,
      actionTops: [...rows.values()].map((s) => s.size),
      pictures: new Set([...document.querySelectorAll('.inst-card img')].map((i) => i.src)).size,
      images: document.querySelectorAll('.inst-card img').length,
    };
  });
  assert.equal(got.visibility, 'auto');
  assert.ok(got.actionTops.length >= 2, 'more than one grid row');
  assert.deepEqual(got.actionTops, got.actionTops.map(() => 1), 'one action-row height per grid row');
  assert.equal(got.images, 20);
  assert.equal(decodes, 1, 'the loader logo of eight cards, decoded once; the launcher logo was already there');
  await done(page);
});

// The view's height, the cards whole and those a player sees, whole or not.
function libraryState() {
  const view = document.querySelector('#view');
  const box = view.getBoundingClientRect();
  const cards = [...view.querySelectorAll('.inst-card')];
  return {
    ids: cards.map((c) => c.dataset.id),
    height: view.scrollHeight,
    filled: cards.filter((c) => !c.classList.contains('unfilled')).map((c) => c.dataset.id),
    seen: cards.filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    }).map((c) => [c.dataset.id, !!c.querySelector('.inst-body .inst-name')]),
  };
}

test('300 cards: every card in place with the view, the scroll range whole from the first frame, the end reached at once', async () => {
  const many = Array.from({ length: 300 }, (_, i) => ({ ...BETA, id: `p${i}`, name: `Pack ${i}`, created: 300 - i, loader: ['fabric', 'vanilla', 'quilt'][i % 3], playtime_secs: i % 4 ? 3660 : 0 }));
  const ids = many.map((i) => i.id);
  // The grid and the compact list: one card a line, and lower cards; in the
  // smallest window, the usual one and a large one (as many cards across and
  // down as fit, below the library's head).
  for (const settings of [{}, { compact_lists: true }]) for (const viewport of [{ width: 860, height: 560 }, { width: 1920, height: 1080 }, { width: 1300, height: 800 }]) {
    // The page's own frames (no stand-in clock), as the first painted one
    // is looked at.
    const page = await openPage(ui, { viewport, clock: 'real', config: { instances: many, player: STEVE, settings, replies: { launch_instance: null } } });
    await booted(page);
    // Read in the view's first painted frame.
    await page.evaluate(`window.libraryState = ${libraryState}`);
    const first = await page.evaluate(async () => {
      await go('library');
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return window.libraryState();
    });
    const at = `${JSON.stringify(settings)} at ${viewport.width}×${viewport.height}`;
    assert.deepEqual(first.ids, ids, `${at}: every card, in the order of the list`);
    assert.ok(first.filled.length < 300, `${at}: ${first.filled.length} cards built whole with the view`);
    assert.deepEqual(first.seen.filter(([, whole]) => !whole), [], `${at}: every card in sight is whole`);
    if (viewport.width !== 1300) {
      await done(page);
      continue;
    }

    // Straight to the end: the last card shows, whole, and the range has
    // not moved; cards on the way stay cheap.
    await page.evaluate(() => {
      const view = document.querySelector('#view');
      view.scrollTop = view.scrollHeight;
    });
    await page.waitForFunction(() => {
      const last = document.querySelector('.inst-card[data-id="p299"]');
      return !!last.querySelector('.inst-name') && last.getBoundingClientRect().bottom <= document.querySelector('#view').getBoundingClientRect().bottom;
    });
    await frame(page);
    const end = await page.evaluate(() => window.libraryState());
    assert.equal(end.height, first.height, 'the scroll range is the same as in the first frame');
    assert.ok(end.seen.some(([id]) => id === 'p299'));
    assert.deepEqual(end.seen.filter(([, whole]) => !whole), [], 'every card in sight is whole');
    assert.ok(end.filled.length < 300, `${end.filled.length} cards whole after the jump`);
    assert.equal(await page.$eval('.inst-card[data-id="p299"] .inst-body', (b) => b.textContent), 'Pack 2991.20.1QuiltNoch nie gespielt1 Std. 1 Min. gespielt');
    await done(page);
  }

  // A card works before it is whole: the focus fills it, so the keys reach
  // its buttons; a click on it opens its instance; a state change builds it.
  const page = await openPage(ui, { config: { instances: many, player: STEVE, replies: { launch_instance: null } } });
  await booted(page);
  await page.evaluate(() => go('library'));
  assert.equal(await page.$eval('.inst-card[data-id="p200"]', (c) => c.classList.contains('unfilled')), true);
  await page.focus('.inst-card[data-id="p200"]');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Spielen: Pack 200');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('.inst-card[data-id="p200"]').classList.contains('busy'));
  assert.deepEqual((await calls(page, 'launch_instance')).map((c) => c.args), [{ id: 'p200', join: null }]);
  await page.$eval('.inst-card[data-id="p250"]', (c) => c.click());
  assert.deepEqual(await page.evaluate(() => [state.route, state.instanceId]), ['instance', 'p250']);
  await done(page);
});

test('while another view shows, the pictures of the library\'s first screen are fetched ahead, only those and only then', async () => {
  const many = Array.from({ length: 80 }, (_, i) => ({ ...BETA, id: `p${i}`, name: `Pack ${i}`, created: 80 - i, icon: i % 2 ? 'icon-1.png' : null }));
  const withIcon = many.filter((i) => i.icon).map((i) => i.id);
  const page = await openPage(ui, { clock: 'install', config: { instances: many, player: STEVE, settings: { home_modpacks: false } } });
  await page.clock.runFor(100);
  await booted(page);
  // The instance ids whose icons the page has fetched and decoded.
  const fetched = () => page.evaluate(() => [...decodedPictures.keys()]
    .filter((src) => src.includes('icon/')).map((src) => decodeURIComponent(src.split('icon/')[1].split('/')[0])));
  await page.clock.runFor(1000);
  const ahead = await fetched();
  assert.ok(ahead.length > 0 && ahead.length < withIcon.length / 2, `${ahead.length} of ${withIcon.length} icons fetched ahead`);
  assert.deepEqual(ahead, withIcon.slice(0, ahead.length), 'from the start of the list, in its order');
  // Every icon the library's first screen shows was among them.
  await page.evaluate(() => go('library'));
  await page.clock.runFor(100);
  const shown = await page.evaluate(() => {
    const box = document.querySelector('#view').getBoundingClientRect();
    return [...document.querySelectorAll('.inst-card')].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    }).map((c) => c.dataset.id).filter((id) => id.match(/\d+$/)[0] % 2);
  });
  assert.ok(shown.length > 0);
  assert.deepEqual(shown.filter((id) => !ahead.includes(id)), [], 'every icon in sight was fetched ahead');
  // Nothing more once the library shows, also for a view left before its
  // moment came.
  await page.evaluate(async () => {
    await go('home');
    await go('library');
    decodedPictures.clear();
  });
  await page.clock.runFor(1000);
  assert.deepEqual(await fetched(), []);
  await done(page);
});
