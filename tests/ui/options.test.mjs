// Options view, screenshots gallery and first-start wizard: every control
// stores its key with the right value, failed stores show the stored value
// again, accounts, the update section's states, the gallery (also with
// 2,000 pictures) and the wizard's steps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, calls, seenToasts, waitForToast, done, pauseClock } from './harness.mjs';

const ui = useUi();

const STEVE = { uuid: 'u1', name: 'Steve', skin: null };
const ALEX = { uuid: 'u2', name: 'Alex', skin: null };

async function options(config = {}) {
  const page = await openPage(ui, { config });
  await booted(page);
  await page.evaluate(() => go('settings'));
  await page.waitForSelector('#view .settings');
  return page;
}

const saves = async (page) => (await calls(page, 'save_settings')).map((c) => c.args.settings);

// Runs `act` and returns what the next store changed against the page's
// settings before it: {key: value} for every key that differs.
async function changeOf(page, act) {
  const before = await page.evaluate(() => JSON.parse(JSON.stringify(state.settings)));
  const n = (await saves(page)).length;
  await act();
  await page.waitForFunction((k) => window.__fake.called('save_settings').length > k, n);
  const sent = (await saves(page))[n];
  const diff = {};
  for (const key of Object.keys(sent)) if (JSON.stringify(sent[key]) !== JSON.stringify(before[key])) diff[key] = sent[key];
  return diff;
}

test('every switch stores its own key with the flipped value', async () => {
  const page = await options({ settings: { discord_application_id: '123456789012345678' } });
  // [key, value it stores when clicked from the defaults]
  const table = [
    ['auto_update_check', false], ['scene', false], ['seasonal', false], ['effects', false], ['skin_figure', false],
    ['show_playtime', false], ['show_snapshots', true], ['show_experimental', true], ['show_april_fools', true],
    ['animations', false], ['compact_lists', true], ['console_window', true], ['multi_start', false], ['crash_help', false],
    ['content_groups', false], ['groups_as_folders', false], ['mod_updates', false], ['mod_updates_autofilter', false],
    ['sync_options', false], ['version_pictures', false], ['home_modpacks', false], ['home_actions', true],
    ['home_compact', true], ['discord_presence', true], ['modrinth_enabled', false], ['curseforge_enabled', false],
    ['curseforge_proxy', false],
  ];
  for (const [key, value] of table) {
    const diff = await changeOf(page, () => page.click(`#view input[role="switch"][data-key="${key}"]`));
    assert.deepEqual(diff, { [key]: value }, key);
    await page.waitForSelector(`#view input[data-key="${key}"]`);
    assert.equal(await page.$eval(`#view input[data-key="${key}"]`, (i) => i.checked), value, `${key} shows the stored value`);
  }
  // The module switches store the whole map with one member changed and
  // take the entry out of the top bar.
  assert.deepEqual(await changeOf(page, () => page.click('#view input[data-module="discover"]')),
    { modules: { console: true, discover: false, screenshots: true, worlds: true } });
  await page.waitForFunction(() => !document.querySelector('#nav [data-route="discover"]'));
  assert.deepEqual(await changeOf(page, () => page.click('#view input[data-module="screenshots"]')),
    { modules: { console: true, discover: false, screenshots: false, worlds: true } });
  await done(page);
});

test('number, text and drop-down fields, swatches and language store the right values', async () => {
  const page = await options({ settings: { java_path: '/usr/bin/java', extra_jvm_args: '-Xss4m', curseforge_key: 'k' } });
  const fill = (key, text) => async () => {
    await page.fill(`#view input[data-key="${key}"]`, text);
    await page.press(`#view input[data-key="${key}"]`, 'Enter');
    await page.$eval(`#view input[data-key="${key}"]`, (i) => i.blur());
  };
  const table = [
    ['pixel_scale', '3', { pixel_scale: 3 }, '3'],
    ['default_memory_mb', '6144', { default_memory_mb: 6144 }, '6144'],
    // 0 is stored as entered; the backend makes it 1 and the field follows.
    ['parallel_downloads', '0', { parallel_downloads: 0 }, '1'],
    ['java_path', '', { java_path: null }, ''],
    ['extra_jvm_args', '', { extra_jvm_args: '' }, ''],
    ['curseforge_key', '', { curseforge_key: '' }, ''],
    ['java_path', '/opt/jdk/bin/java', { java_path: '/opt/jdk/bin/java' }, '/opt/jdk/bin/java'],
  ];
  for (const [key, text, want, shown] of table) {
    assert.deepEqual(await changeOf(page, fill(key, text)), want, `${key} = ${JSON.stringify(text)}`);
    await page.waitForFunction(([k, v]) => document.querySelector(`#view input[data-key="${k}"]`).value === v, [key, shown]);
  }
  assert.equal(await page.$eval('#view input[data-key="curseforge_key"]', (i) => i.type), 'password', 'the key is not shown in the clear');

  const pick = (key, nth) => async () => {
    await page.click(`#view .dropdown[data-key="${key}"]`);
    await page.click(`.dd-menu .dd-item >> nth=${nth}`);
  };
  assert.deepEqual(await changeOf(page, pick('version_picker', 1)), { version_picker: 'simple' });
  assert.deepEqual(await changeOf(page, pick('after_start', 1)), { after_start: 'minimize' });
  assert.deepEqual(await changeOf(page, pick('home_recent', 0)), { home_recent: 0 });
  assert.equal(await page.$eval('#view .dropdown[data-key="home_recent"]', (d) => d.textContent), 'Nicht anzeigen');

  assert.equal(await page.$eval('#view .swatch[aria-pressed="true"]', (b) => b.dataset.color), 'auto');
  assert.deepEqual(await changeOf(page, () => page.click('#view .swatch[data-color="purple"]')), { color: 'purple' });
  await page.waitForSelector('#view .swatch[data-color="purple"][aria-pressed="true"]');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.color), 'purple');

  assert.deepEqual(await changeOf(page, () => page.click('#view .segmented .seg-btn:has-text("English")')), { language: 'en' });
  await page.waitForFunction(() => document.querySelector('#view h1').textContent === 'Options');
  assert.equal(await page.$eval('#nav [data-route="settings"]', (b) => b.textContent), 'Options');
  await done(page);
});

test('every field of the options page has the one field look: 40 pixels high, dark, a 2-pixel border that turns accent on focus', async () => {
  for (const viewport of [{ width: 860, height: 560 }, { width: 1920, height: 1080 }]) {
    const page = await openPage(ui, { viewport, config: { settings: { animations: false, color: 'blue', discord_application_id: '123456789012345678' } } });
    await booted(page);
    await page.evaluate(() => go('settings'));
    await page.waitForSelector('#view .settings');
    // Each field as the player sees it, at rest and with the focus.
    const fields = await page.$$eval('#view .settings input:not([type="checkbox"])', (inputs) => inputs.map((input) => {
      const look = () => {
        const c = getComputedStyle(input);
        return {
          height: Math.round(input.getBoundingClientRect().height), border: `${c.borderWidth} ${c.borderStyle} ${c.borderColor}`,
          radius: c.borderRadius, background: c.backgroundColor, color: c.color, font: `${c.fontSize} ${c.fontFamily}`,
        };
      };
      const rest = look();
      input.focus();
      const focused = look().border;
      input.blur();
      return { key: input.dataset.key, type: input.type, width: Math.round(input.getBoundingClientRect().width), look: { ...rest, focused } };
    }));
    assert.deepEqual(fields.map((f) => f.key), ['pixel_scale', 'default_memory_mb', 'java_path', 'extra_jvm_args', 'parallel_downloads', 'curseforge_key']);
    const want = {
      height: 40, border: '2px solid rgb(44, 49, 60)', radius: '10px', background: 'rgb(15, 17, 21)', color: 'rgb(237, 241, 248)',
      font: '14px Rubik, system-ui, sans-serif', focused: '2px solid rgb(63, 122, 224)',
    };
    assert.deepEqual(fields.filter((f) => JSON.stringify(f.look) !== JSON.stringify(want)), [], `${viewport.width}: fields with a look of their own`);
    assert.deepEqual(fields.filter((f) => f.type !== 'number' && f.width < 260), [], `${viewport.width}: text fields narrower than 260 pixels`);
    await done(page);
  }
});

test('the language switch is as wide as its buttons, as the swatches above it, at the smallest and a large window', async () => {
  for (const viewport of [{ width: 860, height: 560 }, { width: 1920, height: 1080 }]) {
    const page = await openPage(ui, { viewport, config: { settings: { animations: false } } });
    await booted(page);
    await page.evaluate(() => go('settings'));
    await page.waitForSelector('#view .settings .segmented');
    const tray = await page.$eval('#view .settings .segmented', (seg) => {
      const r = seg.getBoundingClientRect();
      const buttons = [...seg.querySelectorAll('.seg-btn')].map((b) => b.getBoundingClientRect());
      const field = seg.parentElement.getBoundingClientRect();
      return { buttons: buttons.length, leftInField: Math.round(r.left - field.left), spareRight: Math.round(r.right - buttons.at(-1).right), spareLeft: Math.round(buttons[0].left - r.left) };
    });
    // 3 pixels of padding and the 2-pixel outline on each side.
    assert.deepEqual(tray, { buttons: 2, leftInField: 0, spareRight: 5, spareLeft: 5 }, `${viewport.width}`);
    await done(page);
  }
});

test('a failed store shows the stored value again; the Discord section needs an application id', async () => {
  const page = await options({ settings: { discord_application_id: '123456789012345678' }, failures: { save_settings: 'invalid Discord application id' } });
  await page.click('#view input[data-key="discord_presence"]');
  assert.deepEqual(await waitForToast(page, { error: true }), [{ text: 'invalid Discord application id', error: true }]);
  assert.equal(await page.$eval('#view input[data-key="discord_presence"]', (i) => i.checked), false);
  await page.fill('#view input[data-key="parallel_downloads"]', '8');
  await page.$eval('#view input[data-key="parallel_downloads"]', (i) => i.blur());
  await waitForToast(page, { text: 'invalid Discord application id', error: true }, 2);
  assert.equal(await page.$eval('#view input[data-key="parallel_downloads"]', (i) => i.value), '16');
  await done(page);

  const without = await options();
  assert.equal(await without.$('#view input[data-key="discord_presence"]'), null);
  assert.ok(!(await without.$eval('#view .settings', (s) => s.textContent)).includes('Discord'));
  await done(without);
});

test('accounts: use, remove and sign in', async () => {
  const page = await options({
    settings: { active_account: 'u1' }, accounts: [STEVE, ALEX],
    player: { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: null },
  });
  const rows = () => page.$$eval('#view .acct-row', (rs) => rs.map((r) => r.textContent));
  assert.deepEqual(await rows(), ['SteveaktivEntfernen', 'AlexNutzenEntfernen']);

  assert.deepEqual(await changeOf(page, () => page.click('#view .acct-row[data-uuid="u2"] .use')), { active_account: 'u2' });
  await page.waitForFunction(() => document.querySelector('#view .acct-row[data-uuid="u2"] .tag'));
  assert.deepEqual(await rows(), ['SteveNutzenEntfernen', 'AlexaktivEntfernen']);
  assert.equal(await page.$eval('#nav .acct', (b) => b.textContent), 'Alex', 'the top bar shows who plays now');

  const settingsReads = (await calls(page, 'get_settings')).length;
  await page.click('#view .acct-row[data-uuid="u2"] .danger');
  await page.waitForFunction(() => document.querySelectorAll('#view .acct-row').length === 1);
  assert.deepEqual((await calls(page, 'remove_account')).map((c) => c.args), [{ uuid: 'u2' }]);
  assert.equal((await calls(page, 'get_settings')).length, settingsReads + 1, 'the settings are read again');
  assert.equal(await page.evaluate(() => state.settings.active_account), null);
  assert.equal(await page.$eval('#nav .acct', (b) => b.textContent), 'Anmelden');

  await page.click('#view button.primary:has-text("Mit Microsoft anmelden")');
  await page.waitForFunction(() => document.querySelectorAll('#view .acct-row').length === 2);
  assert.deepEqual(await rows(), ['SteveNutzenEntfernen', 'NeoaktivEntfernen']);
  assert.deepEqual(await seenToasts(page), [{ text: 'Angemeldet als Neo', error: false }]);
  await done(page);

  const none = await options();
  assert.equal(await none.$eval('#view .set-section', (s) => s.textContent),
    'KontoNicht angemeldet. Melde dich mit Microsoft an, um zu spielen.Mit Microsoft anmelden');
  await done(none);
});

const updateText = (page) => page.$eval('#view .update-box', (b) => ({
  text: b.querySelector('.update-text').textContent,
  notes: b.querySelector('.update-notes').hidden ? null : b.querySelector('.update-notes').textContent,
  buttons: [...b.querySelectorAll('button')].map((x) => (x.disabled ? '(' + x.textContent + ')' : x.textContent)),
}));

test('update check: latest, failures in plain German, a manual download, and applying with restart later', async () => {
  const start = await options();
  assert.deepEqual(await updateText(start), { text: 'Du hast Version 0.17.6.', notes: null, buttons: ['Nach Updates suchen'] });
  await done(start);

  const table = [
    [{ reply: null }, { text: 'Du hast die neueste Version (0.17.6).', notes: null, buttons: ['Erneut suchen'] }],
    [{ fail: 'no release has been published yet' }, { text: 'Es ist noch keine Version veröffentlicht.', notes: null, buttons: ['Erneut versuchen'] }],
    [{ fail: 'apply: checksum mismatch, update discarded' },
      { text: 'Die Datei ist beschädigt angekommen. Das Update wurde verworfen, deine Version ist unverändert.', notes: null, buttons: ['Erneut versuchen'] }],
    [{ fail: 'HTTP status server error (502 Bad Gateway)' },
      { text: 'Updates sind gerade nicht erreichbar. HTTP status server error (502 Bad Gateway)', notes: null, buttons: ['Erneut versuchen'] }],
    [{ reply: { current: '0.17.6', version: '0.18.0', notes: 'Schneller <b>Start</b>', can_apply: false, download_url: 'https://example.org/q.AppImage' } },
      { text: 'Version 0.18.0 ist verfügbar (du hast 0.17.6).',
        notes: 'Schneller <b>Start</b> Dieser Launcher läuft nicht als AppImage und kann sich nicht selbst ersetzen. Installiere die neue Datei von Hand.',
        buttons: ['Herunterladen', 'Erneut suchen'] }],
    [{ reply: { current: '0.17.6', version: '0.18.0', notes: null, can_apply: false, download_url: null } },
      { text: 'Version 0.18.0 ist verfügbar (du hast 0.17.6).',
        notes: 'Dieser Launcher läuft nicht als AppImage und kann sich nicht selbst ersetzen. Installiere die neue Datei von Hand.',
        buttons: ['Erneut suchen'] }],
  ];
  for (const [answer, want] of table) {
    const page = await options({ settings: { auto_update_check: false }, holds: ['check_update'],
      ...(answer.fail ? { failures: { check_update: answer.fail } } : { replies: { check_update: answer.reply } }) });
    await page.click('#view .update-box button');
    assert.deepEqual(await updateText(page), { text: 'Suche …', notes: null, buttons: ['(Suche …)'] });
    await page.evaluate(() => window.__fake.release('check_update'));
    await page.waitForFunction(() => document.querySelector('#view .update-text').textContent !== 'Suche …');
    assert.deepEqual(await updateText(page), want, JSON.stringify(answer));
    if (want.buttons[0] === 'Herunterladen') {
      await page.click('#view .update-box button:has-text("Herunterladen")');
      await page.waitForFunction(() => window.__fake.called('open_url').length === 1);
      assert.deepEqual((await calls(page, 'open_url')).map((c) => c.args), [{ url: 'https://example.org/q.AppImage' }]);
    }
    await done(page);
  }

  const page = await options({ settings: { auto_update_check: false },
    replies: { check_update: { current: '0.17.6', version: '0.18.0', notes: 'Neu', can_apply: true, download_url: null } } });
  await page.click('#view .update-box button');
  await page.waitForSelector('#view .update-box button:has-text("Jetzt aktualisieren")');
  assert.deepEqual(await updateText(page), { text: 'Version 0.18.0 ist verfügbar (du hast 0.17.6).', notes: 'Neu', buttons: ['Jetzt aktualisieren'] });
  await page.evaluate(() => window.__fake.hold('apply_update'));
  await page.click('#view .update-box button');
  assert.deepEqual(await updateText(page), { text: 'Lade Version 0.18.0 und prüfe sie …', notes: 'Neu', buttons: ['(Aktualisiere …)'] });
  await page.evaluate(() => window.__fake.release('apply_update'));
  await page.waitForSelector('#view .update-box button:has-text("Später")');
  assert.deepEqual(await updateText(page), { text: 'Version 0.18.0 ist installiert. Starte den Launcher neu, um sie zu nutzen.', notes: 'Neu', buttons: ['Jetzt neu starten', 'Später'] });
  // A view built anew shows where the update stands.
  await page.evaluate(() => render());
  await page.click('#view .update-box button:has-text("Später")');
  assert.deepEqual(await updateText(page), { text: 'Neustart ausstehend. Die neue Version läuft beim nächsten Start.', notes: 'Neu', buttons: [] });
  assert.deepEqual(await calls(page, 'restart_app'), []);
  await done(page);

  const restart = await options({ settings: { auto_update_check: false }, failures: { restart_app: 'no executable' },
    replies: { check_update: { current: '0.17.6', version: '0.18.0', notes: null, can_apply: true, download_url: null } } });
  await restart.click('#view .update-box button');
  await restart.click('#view .update-box button:has-text("Jetzt aktualisieren")');
  await restart.click('#view .update-box button:has-text("Jetzt neu starten")');
  assert.deepEqual(await waitForToast(restart, { error: true }), [{ text: 'no executable', error: true }]);
  await done(restart);
});

test('screenshots: count, encoded addresses, names as they are, the full picture in a dialog, and none', async () => {
  const shots = [
    { instance_id: 'alpha', file: '2025-06-14_12.00.00.png', modified: 2, size: 10 },
    { instance_id: 'mein pack', file: 'Start #1 %.png', modified: 1, size: 10 },
  ];
  const page = await openPage(ui, { config: { settings: { language: 'en' }, shots } });
  // The page cannot read the launcher's own scheme here, so every picture
  // fails and gives way to its stand-in: the addresses are those asked for.
  const asked = [];
  page.on('request', (r) => {
    if (r.url().startsWith('quillomere:')) asked.push(r.url());
  });
  await booted(page);
  await page.evaluate(() => go('shots'));
  await page.waitForFunction(() => document.querySelectorAll('.shot .shot-pic.ph').length === 2);
  assert.equal(await page.$eval('#view .view-head', (e) => e.textContent), 'Screenshots2 images');
  assert.deepEqual(await page.$$eval('.shot', (ts) => ts.map((t) => [t.title, t.querySelector('.shot-pic').getAttribute('aria-label')])), [
    ['2025-06-14_12.00.00.png', '2025-06-14_12.00.00.png'],
    ['Start #1 %.png', 'Start #1 %.png'],
  ]);
  assert.deepEqual(asked.slice().sort(), ['quillomere://shot/alpha/2025-06-14_12.00.00.png', 'quillomere://shot/mein%20pack/Start%20%231%20%25.png']);
  await page.click('.shot >> nth=1');
  await page.waitForSelector('#modal .shot-dialog .shot-full.ph');
  assert.deepEqual(await page.$eval('#modal .shot-dialog', (d) => [d.querySelector('.shot-full').getAttribute('aria-label'), d.querySelector('.shot-where').textContent]),
    ['Start #1 %.png', 'mein pack · Start #1 %.png']);
  assert.equal(asked[2], 'quillomere://shot/mein%20pack/Start%20%231%20%25.png');
  await page.click('#modal .actions button');
  assert.equal(await page.$('#modal .shot-dialog'), null);
  await done(page);

  const none = await openPage(ui, {});
  await booted(none);
  await none.evaluate(() => go('shots'));
  await none.waitForSelector('#view .empty');
  assert.equal(await none.$eval('#view', (v) => v.textContent), 'Screenshots0 BilderNoch keine Screenshots. Drücke F2 im Spiel.');
  await done(none);
});

// Every tile is in place with the gallery, so its range is whole from the
// start; only the tiles near the shown part have pictures, so thousands of
// screenshots never load at once.
test('2,000 screenshots: every tile in place at once, pictures only near the shown part', async () => {
  const shots = Array.from({ length: 2000 }, (_, i) => ({ instance_id: 'pack' + (i % 7), file: `shot-${i}.png`, modified: 2000 - i, size: 1 }));
  const page = await openPage(ui, { config: { shots } });
  await booted(page);
  await page.evaluate(() => go('shots'));
  await page.waitForSelector('.shot-grid');
  assert.equal(await page.$eval('#view .view-head', (e) => e.textContent), 'Screenshots2000 Bilder');
  const tiles = () => page.$$eval('.shot', (ts) => ({ count: ts.length, pictures: ts.filter((t) => t.firstElementChild).length }));
  const range = () => page.$eval('#view', (v) => v.scrollHeight);
  const first = await range();
  assert.equal((await tiles()).count, 2000);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const { pictures } = await tiles();
  assert.ok(pictures > 0 && pictures < 200, `tiles with pictures at the top: ${pictures}`);
  await page.evaluate(() => {
    const v = document.querySelector('#view');
    v.scrollTop = v.scrollHeight;
  });
  await page.waitForFunction(() => document.querySelector('.shot:last-child').firstElementChild);
  assert.equal(await page.$eval('.shot:last-child', (t) => t.title), 'shot-1999.png', 'in the order delivered');
  assert.equal(await range(), first);
  assert.ok((await tiles()).pictures < 2 * pictures + 100, 'pictures only near the shown parts');
  assert.equal(await page.$$eval('.shot img', (is) => is.filter((i) => i.loading !== 'lazy').length), 0);
  await done(page);
});

// ---------------------------------------------------------------------------
// Wizard

async function wizard(config = {}) {
  const page = await openPage(ui, { config: { ...config, settings: { setup_done: false, ...(config.settings || {}) } } });
  await booted(page);
  await page.waitForSelector('#setup .setup-card');
  return page;
}

const wizardState = (page) => page.evaluate(() => {
  const card = document.querySelector('#setup .setup-card');
  return {
    dots: [...card.querySelectorAll('.dot')].map((d) => d.className.replace('dot', '').trim() || '-').join(' '),
    heading: card.querySelector('h1').textContent,
    buttons: [...card.querySelectorAll('.setup-top button, .setup-bottom button')].map((b) => b.textContent),
    focused: document.activeElement.textContent,
  };
});

test('wizard: four steps forward and back, language and colour stored at once, accounts, and the finish', async () => {
  const page = await wizard({ accounts: [] });
  assert.equal(await page.$eval('#setup .setup-card', (c) => c.getAttribute('aria-label')), 'Einrichtung');
  assert.equal(await page.evaluate(() => document.querySelector('#app').inert), true, 'the page behind is out of reach');
  assert.deepEqual(await wizardState(page), { dots: 'on - - -', heading: 'Willkommen bei Quillomere Launcher', buttons: ['Überspringen', 'Weiter'], focused: 'Weiter' });
  assert.equal(await page.$eval('.setup-lang[aria-pressed="true"]', (b) => b.textContent), 'Deutsch');

  assert.deepEqual(await changeOf(page, () => page.click('.setup-lang[data-lang="en"]')), { language: 'en' });
  await page.waitForFunction(() => document.querySelector('#setup h1').textContent === 'Welcome to Quillomere Launcher');
  assert.equal(await page.$eval('.setup-lang[aria-pressed="true"]', (b) => b.textContent), 'English');
  assert.equal(await page.$eval('#nav [data-route="settings"]', (b) => b.textContent), 'Options', 'the top bar follows');
  await page.click('.setup-lang[data-lang="de"]');
  await page.waitForFunction(() => document.querySelector('#setup h1').textContent === 'Willkommen bei Quillomere Launcher');

  await page.click('.setup-next');
  assert.deepEqual(await wizardState(page), { dots: 'done on - -', heading: 'Wähle dein Aussehen', buttons: ['Überspringen', 'Zurück', 'Weiter'], focused: 'Weiter' });
  assert.equal(await page.$eval('.setup-preview', (p) => p.getAttribute('aria-label')), 'Vorschau');
  assert.deepEqual(await changeOf(page, () => page.click('#setup .swatch[data-color="green"]')), { color: 'green' });
  await page.waitForSelector('#setup .swatch[data-color="green"][aria-pressed="true"]');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.color), 'green');

  await page.click('.setup-next');
  assert.deepEqual(await wizardState(page), { dots: 'done done on -', heading: 'Minecraft-Konten', buttons: ['Überspringen', 'Zurück', 'Weiter'], focused: 'Weiter' });
  assert.equal(await page.$eval('.setup-none', (p) => p.textContent), 'Noch kein Konto angemeldet.');
  await page.click('.setup-add');
  await page.waitForSelector('#setup .acct-row');
  assert.deepEqual(await page.$$eval('#setup .acct-row', (rs) => rs.map((r) => r.textContent)), ['Neo']);
  assert.equal((await calls(page, 'ms_login')).length, 1);

  await page.click('.setup-back');
  assert.equal((await wizardState(page)).heading, 'Wähle dein Aussehen');
  await page.click('.setup-next');
  await page.click('.setup-next');
  assert.deepEqual(await wizardState(page), { dots: 'done done done on', heading: 'Alles bereit', buttons: ['Zurück', 'Los geht\'s'], focused: 'Los geht\'s' });
  assert.deepEqual(await changeOf(page, () => page.click('.setup-next')), { setup_done: true });
  await page.waitForFunction(() => document.querySelector('#setup').hidden);
  assert.equal(await page.$eval('#setup', (s) => s.childElementCount), 0);
  assert.equal(await page.evaluate(() => document.querySelector('#app').inert), false);
  await done(page);
});

test('wizard: skipping on the first step stores setup_done; a failed store keeps it; the options open it again', async () => {
  const page = await wizard({ failures: { save_settings: 'disk full' } });
  await page.click('.setup-skip');
  await waitForToast(page, { text: 'disk full', error: true });
  assert.equal(await page.$eval('#setup', (s) => s.hidden), false, 'the wizard stays');
  await done(page);

  const ok = await wizard();
  assert.deepEqual(await changeOf(ok, () => ok.click('.setup-skip')), { setup_done: true });
  await ok.waitForFunction(() => document.querySelector('#setup').hidden);
  assert.equal(await ok.evaluate(() => window.__fake.db.settings.setup_done), true);
  await ok.evaluate(() => go('settings'));
  await ok.click('#view .redo-setup');
  await ok.waitForSelector('#setup .setup-card');
  assert.equal((await wizardState(ok)).heading, 'Willkommen bei Quillomere Launcher');
  await done(ok);

  const later = await openPage(ui, { config: { settings: { setup_done: true } } });
  await booted(later);
  assert.equal(await later.$eval('#setup', (s) => s.hidden), true);
  await done(later);
});

test('wizard: clicks on skip while it fades out neither store again nor hold it on the screen', async () => {
  const page = await openPage(ui, { clock: 'install', config: { settings: { setup_done: false } } });
  await page.clock.runFor(100);
  await booted(page);
  await page.waitForSelector('#setup .setup-card');
  await pauseClock(page);
  await page.click('#setup .setup-skip');
  await page.waitForSelector('#setup.out');
  // A double click, or a test that clicks until the wizard is gone: the
  // button is there until the fade ends.
  for (let i = 0; i < 3; i++) {
    await page.clock.runFor(60);
    await page.evaluate(() => { const b = document.querySelector('#setup .setup-skip'); if (b) b.click(); });
  }
  await page.clock.runFor(60);
  assert.equal(await page.$eval('#setup', (s) => s.hidden), true, 'gone 180 ms after the first click');
  assert.equal(await page.evaluate(() => window.__fake.called('save_settings').length), 1);
  await done(page);
});

test('the update banner of the start waits until the wizard is done', async () => {
  const page = await openPage(ui, {
    clock: 'install',
    config: { settings: { setup_done: false }, replies: { check_update: { current: '0.17.6', version: '0.18.0', notes: null, can_apply: true, download_url: null } } },
  });
  await page.clock.runFor(100);
  await booted(page);
  await page.waitForSelector('#setup .setup-card');
  await page.clock.runFor(3000);
  await page.waitForFunction(() => window.__fake.called('check_update').length === 1);
  await page.clock.runFor(10);
  assert.equal(await page.$eval('#toast .banner', (b) => b.getClientRects().length), 0, 'not over the wizard');
  await page.click('#setup .setup-skip');
  await page.waitForSelector('#toast .banner', { state: 'visible' });
  assert.equal(await page.$eval('#toast .banner', (b) => b.firstChild.textContent), 'Version 0.18.0 ist verfügbar');
  await page.clock.runFor(200);
  assert.equal(await page.$eval('#setup', (s) => s.hidden), true);
  // Opened again from the options, the wizard hides the banner again.
  await page.evaluate(() => showSetup(0));
  assert.equal(await page.$eval('#toast .banner', (b) => b.getClientRects().length), 0);
  await done(page);
});
