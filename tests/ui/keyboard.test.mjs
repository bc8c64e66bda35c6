// Keyboard and assistive use: the focus inside dialogs, the account menu's
// arrow keys, the names of the buttons repeated on every card; and what a
// new player meets: the first start, a quiet boot, loading placeholders.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, calls, waitForToast, done } from './harness.mjs';

const ui = useUi();

const STEVE = { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: null };
const ALPHA = { id: 'alpha', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 2, last_played: null, playtime_secs: 0 };
const BETA = { id: 'beta', name: 'Beta', mc_version: '1.20.1', loader: 'vanilla', created: 1, last_played: null, playtime_secs: 3660 };

const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el === document.body ? 'body' : (el.id || el.getAttribute('aria-label') || el.textContent.trim());
});

test('first start: the wizard holds the keyboard until it is finished or skipped', async () => {
  const page = await openPage(ui, { config: { settings: { setup_done: false } } });
  await booted(page);
  await page.waitForSelector('#setup .setup-card');
  assert.equal(await focused(page), 'Weiter');
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => !document.querySelector('#app').contains(document.activeElement)), 'never behind the wizard');
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#setup', (e) => e.hidden), false, 'Escape does not skip it');
  await page.click('#setup .setup-skip');
  await page.waitForFunction(() => document.querySelector('#setup').hidden);
  await page.click('#nav .nav-item[data-route="library"]');
  await page.waitForSelector('#view .lib-empty');
  assert.equal(await page.evaluate(() => state.settings.setup_done), true);
  await done(page);
});

test('first start: Tab and Shift+Tab go round the wizard\'s own controls, never out of the page', async () => {
  const page = await openPage(ui, { config: { settings: { setup_done: false } } });
  await booted(page);
  await page.waitForSelector('#setup .setup-card');
  const inCard = () => page.evaluate(() => document.querySelector('#setup .setup-card').contains(document.activeElement));
  const walk = async (key, n) => {
    const seen = [];
    for (let i = 0; i < n; i++) {
      await page.keyboard.press(key);
      assert.ok(await inCard(), `${key} ${i + 1}: focus left the wizard for ${await focused(page)}`);
      seen.push(await focused(page));
    }
    return seen;
  };
  const swatches = ['Automatisch', 'Blau', 'Grün', 'Rot', 'Gold', 'Lila'];
  for (const [step, controls] of [
    [0, ['Überspringen', 'Deutsch', 'English', 'Weiter']],
    [1, ['Überspringen', ...swatches, 'Zurück', 'Weiter']],
  ]) {
    if (step) await page.evaluate((s) => setupGo(s), step);
    assert.equal(await focused(page), 'Weiter', `step ${step}`);
    // From the last control Tab wraps to the first and goes round once;
    // Shift+Tab goes back round the other way.
    assert.deepEqual(await walk('Tab', controls.length), controls, `step ${step}`);
    assert.deepEqual(await walk('Shift+Tab', controls.length), [...controls.slice(0, -1).reverse(), 'Weiter'], `step ${step}`);
  }
  await done(page);
});

test('boot: account list, version list, pictures and skin failing at start show nothing', async () => {
  const page = await openPage(ui, {
    config: {
      player: STEVE,
      failures: { list_accounts: 'list_accounts is not available yet', minecraft_versions: 'offline', version_images: 'offline', refresh_skin: 'offline' },
    },
  });
  await booted(page);
  await page.waitForFunction(() => ['list_accounts', 'minecraft_versions', 'version_images', 'refresh_skin']
    .every((c) => window.__fake.called(c).length === 1));
  // Asked by the player, the same failure is told. The fake answers within
  // the task that asks, so the start's failures were all handled before this
  // click; its toast is the first and only one ever shown.
  await page.click('#nav .acct');
  assert.deepEqual(await waitForToast(page, { error: true }), [{ text: 'list_accounts is not available yet', error: true }]);
  await done(page);
});

test('dialogs: focus moves in, Tab stays inside, Escape and close return it; named by their heading', async () => {
  const page = await openPage(ui, { config: { instances: [ALPHA, BETA], player: STEVE } });
  await booted(page);
  await page.evaluate(() => go('library'));
  await page.waitForSelector('.inst-card');
  await page.focus('.inst-card[data-id="alpha"] .del');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#modal .dialog');
  const dlg = await page.$eval('#modal .dialog', (d) => ({ role: d.getAttribute('role'), name: document.getElementById(d.getAttribute('aria-labelledby')).textContent }));
  assert.deepEqual(dlg, { role: 'dialog', name: '„Alpha“ löschen?' });
  assert.equal(await focused(page), 'Endgültig löschen', 'the first control, not the X');
  const order = [];
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('Tab');
    order.push(await focused(page));
  }
  assert.deepEqual(order, ['Schließen', 'Endgültig löschen', 'Schließen'], 'Tab goes round the dialog');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'Endgültig löschen');
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#modal', (m) => m.hidden), true);
  assert.equal(await focused(page), 'Löschen: Alpha', 'back where it was');

  // A dialog that replaces another returns to where the first one came from;
  // the X returns the focus too.
  await page.focus('.inst-card[data-id="beta"] .play-btn');
  await page.evaluate(() => {
    exportChoice(state.instances[1]);
    confirmDelete(state.instances[1]);
  });
  await page.click('#modal .dlg-x');
  assert.equal(await focused(page), 'Spielen: Beta');
  await done(page);
});

test('account menu: opens on the active account, arrows go round, Home and End, Escape returns to the button', async () => {
  const accounts = [{ uuid: 'u1', name: 'Steve', skin: 'data:,a' }, { uuid: 'u2', name: 'Alex', skin: 'data:,b' }];
  const page = await openPage(ui, { config: { player: STEVE, accounts, settings: { active_account: 'u2' } } });
  await booted(page);
  await page.focus('#nav .acct');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.acct-menu');
  const seen = [await focused(page)];
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'Home', 'End']) {
    await page.keyboard.press(key);
    seen.push(await focused(page));
  }
  assert.deepEqual(seen, ['Alex', '+Konto hinzufügen', 'Steve', 'Alex', 'Steve', 'Steve', '+Konto hinzufügen']);
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.acct-menu'), null);
  assert.equal(await focused(page), 'Konto wechseln, angemeldet als Steve');
  assert.equal(await page.$eval('#modal', (m) => m.hidden), true);
  await done(page);
});

test('repeated card buttons carry the instance name, in both languages', async () => {
  for (const [language, expected] of [
    ['de', [['Spielen: Alpha', 'Löschen: Alpha'], ['Abbrechen: Beta', 'Löschen: Beta']]],
    ['en', [['Play: Alpha', 'Delete: Alpha'], ['Cancel: Beta', 'Delete: Beta']]],
  ]) {
    const page = await openPage(ui, { config: { instances: [ALPHA, BETA], player: STEVE, settings: { language } } });
    await booted(page);
    await page.evaluate(() => {
      state.busy.add('beta');
      return go('library');
    });
    const names = await page.$$eval('.inst-card', (cs) => cs.map((c) => [...c.querySelectorAll('.inst-actions button')].map((b) => b.getAttribute('aria-label'))));
    assert.deepEqual(names, expected, language);
    await done(page);
  }
});

// A view reached through the top bar or a card holds the keys that scroll
// it (the focus would otherwise stay on the bar's button, or on nothing once
// the card went with its view); no focus ring shows until Tab is pressed.
test('a view reached by a click or by Enter scrolls with the keys at once; only Tab shows a ring', async () => {
  const many = Array.from({ length: 60 }, (_, i) => ({ ...BETA, id: `p${i}`, name: `Pack ${i}`, created: 60 - i }));
  const mods = Array.from({ length: 60 }, (_, i) => ({
    kind: 'mod', file: `mod-${i}.jar`, world: null, enabled: true, size: 1000, title: `Mod ${i}`, project_id: null,
    icon: null, manual: false, group: null, missing: false, cf_id: null,
  }));
  const page = await openPage(ui, { viewport: { width: 1100, height: 700 }, config: { instances: many, player: STEVE, content: { p0: mods } } });
  await booted(page);
  const rings = () => page.evaluate(() => [...document.querySelectorAll(':focus-visible')]
    .filter((e) => getComputedStyle(e).outlineStyle !== 'none' || getComputedStyle(e).boxShadow !== 'none')
    .map((e) => e.outerHTML.slice(0, 60)));
  const scrolls = async (where) => {
    // Where each key takes the view: past the top, at the end, at the top.
    for (const [key, reached] of [['PageDown', 'down'], ['End', 'end'], ['Home', 'top'], ['ArrowDown', 'down']]) {
      await page.keyboard.press(key);
      await page.waitForFunction((to) => {
        const v = document.querySelector('#view');
        if (to === 'end') return v.scrollTop + v.clientHeight >= v.scrollHeight - 1;
        return to === 'top' ? v.scrollTop === 0 : v.scrollTop > 0;
      }, reached).catch(async () => assert.fail(`${where}: ${key} did not scroll the view; the focus is on ${await focused(page)}`));
    }
  };
  for (const how of ['click', 'Enter']) {
    await page.evaluate(() => go('home'));
    if (how === 'click') {
      await page.click('#nav .nav-item[data-route="library"]');
    } else {
      await page.focus('#nav .nav-item[data-route="library"]');
      await page.keyboard.press('Enter');
    }
    await page.waitForSelector('#view[data-route="library"] .lib-grid');
    await scrolls(`the library by ${how}`);
    assert.deepEqual(await rings(), [], how);
  }
  await page.keyboard.press('Home');
  await page.waitForFunction(() => document.querySelector('#view').scrollTop === 0);
  await page.click('.inst-card[data-id="p0"] .inst-name');
  await page.waitForSelector('#view[data-route="instance"] .content-list');
  await scrolls('the instance page from a card');
  assert.deepEqual(await rings(), []);
  await page.keyboard.press('Tab');
  assert.deepEqual(await page.evaluate(() => {
    const e = document.activeElement;
    return [document.querySelector('#view').contains(e) && e.id !== 'view', e.matches(':focus-visible') && getComputedStyle(e).outlineStyle !== 'none'];
  }), [true, true], 'the first control of the view, with its ring');
  await done(page);
});

test('a slow instance list shows the library head over placeholders, then the cards', async () => {
  const page = await openPage(ui, { config: { instances: [ALPHA, BETA], player: STEVE } });
  await booted(page);
  await page.evaluate(() => {
    window.__fake.hold('list_instances');
    refresh();
    go('library');
  });
  await page.waitForSelector('#view[aria-busy="true"] .skeleton');
  assert.equal(await page.$eval('#view h1', (e) => e.textContent), 'Bibliothek');
  assert.equal(await page.$eval('#view', (v) => v.dataset.route), 'home', 'the library is not shown yet');
  await page.evaluate(() => window.__fake.release('list_instances'));
  await page.waitForSelector('#view .inst-card');
  assert.deepEqual(await page.$eval('#view', (v) => [v.dataset.route, v.hasAttribute('aria-busy'), !!v.querySelector('.skeleton')]), ['library', false, false]);
  // A fast list shows no placeholder at all.
  await page.evaluate(() => {
    window.__seen = false;
    new MutationObserver(() => {
      if (document.querySelector('#view .skeleton')) window.__seen = true;
    }).observe(document.querySelector('#view'), { childList: true, subtree: true });
    go('home');
  });
  await page.waitForFunction(() => document.querySelector('#view').dataset.route === 'home');
  await page.evaluate(() => go('library'));
  assert.equal(await page.evaluate(() => window.__seen), false);
  await done(page);
});

test('"Neues Modpack" shows the dialog at once while the versions load; closing it cancels', async () => {
  const VERSIONS = [{ id: '1.21.4', category: 'release' }];
  // The versions answer a minute later, when the test moves the clock on.
  const page = await openPage(ui, { clock: 'install', config: { replies: { minecraft_versions: VERSIONS }, delays: { minecraft_versions: 60000 } } });
  await booted(page);
  await page.evaluate(() => {
    versionsRequest = null;
    versionsReady = false;
    window.__opening = createDialog();
  });
  await page.waitForSelector('#modal .dialog[aria-busy="true"] .skeleton');
  assert.equal(await page.$eval('#modal .dialog h2', (e) => e.textContent), 'Neues Modpack');
  await page.keyboard.press('Escape');
  await page.clock.runFor(61000);
  await page.evaluate(() => window.__opening);
  assert.equal(await page.$eval('#modal', (m) => m.hidden), true, 'a closed loading dialog opens nothing later');
  // With the list kept, the picker opens without the loading step.
  await page.evaluate(() => createDialog());
  assert.equal(await page.$$eval('#modal .dialog', (ds) => ds.map((d) => d.className).join()), 'dialog picker');
  assert.equal(await focused(page), 'Name');
  assert.equal((await calls(page, 'minecraft_versions')).length, 2);
  await done(page);
});

test('Enter in the name field creates, in the picker and in the simple form', async () => {
  for (const picker of ['pictures', 'simple']) {
    const page = await openPage(ui, {
      config: { settings: { version_picker: picker }, replies: { minecraft_versions: [{ id: '1.21.4', category: 'release' }], create_instance: {} } },
    });
    await booted(page);
    await page.evaluate(() => createDialog());
    await page.waitForFunction(() => document.activeElement && document.activeElement.getAttribute('aria-label') === 'Name');
    await page.keyboard.type('Neu');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#modal').hidden);
    assert.deepEqual((await calls(page, 'create_instance')).map((c) => c.args.name), ['Neu'], picker);
    await done(page);
  }
});
