// Screenshots for review by eye (not a test): the library with idle, busy
// and running cards, the new-modpack picker (releases and snapshots, with
// built-in and painted pictures), the simple form, the account menu and the
// skin figure at rest and turned, at a small and a common window size.
//   node tour.mjs [output folder, default /tmp/qm-tour]
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startUi, openPage, booted, NOW_SECS } from './harness.mjs';

const out = process.argv[2] || '/tmp/qm-tour';
mkdirSync(out, { recursive: true });
const ui = await startUi();

const inst = (id, name, loader, v, played, secs, created) => ({ id, name, loader, mc_version: v, created, last_played: played, playtime_secs: secs });
const INSTANCES = [
  inst('abenteuer', 'Abenteuer mit Freunden', 'fabric', '1.21.4', NOW_SECS - 600, 7300, 9),
  inst('technik', 'Technik', 'neoforge', '1.20.1', NOW_SECS - 90000, 400 * 3600, 8),
  inst('klassik', 'Klassik', 'vanilla', '1.8.9', null, 0, 7),
  inst('zauberei', 'Zauberei und Magie in einer sehr langen Namenszeile', 'forge', '1.12.2', NOW_SECS - 4000, 50, 6),
  inst('quilt', 'Quilt', 'quilt', '1.19.2', NOW_SECS - 30, 600, 5),
];
const rel = (id) => ({ id, category: 'release' });
const VERSIONS = [
  '1.21.4', '1.21.3', '1.21.1', '1.21', '1.20.6', '1.20.4', '1.20.1', '1.19.4', '1.19.2', '1.18.2', '1.17.1', '1.16.5', '1.15.2',
  '1.14.4', '1.13.2', '1.12.2', '1.11.2', '1.10.2', '1.9.4', '1.8.9', '1.7.10', '1.6.4', '1.5.2', '1.4.7', '1.3.2', '1.2.5', '1.1', '1.0',
].map(rel).concat(Array.from({ length: 60 }, (_, i) => ({ id: `25w${String(40 - i).padStart(2, '0')}a`, category: 'snapshot' })));

for (const [width, height] of [[860, 560], [1300, 800]]) {
  const page = await openPage(ui, {
    viewport: { width, height },
    clock: 'install',
    config: {
      settings: { animations: false, active_account: 'u1' },
      instances: INSTANCES,
      running: ['technik'],
      player: { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: null },
      accounts: [{ uuid: 'u1', name: 'Steve', skin: null }, { uuid: 'u2', name: 'Alex_2011', skin: null }],
      replies: { minecraft_versions: VERSIONS, launch_instance: null, refresh_skin: null, refresh_account_skins: [{ uuid: 'u1', name: 'Steve', skin: null }, { uuid: 'u2', name: 'Alex_2011', skin: null }] },
    },
  });
  await booted(page);
  const shot = async (name) => {
    await page.evaluate(() => document.fonts.ready);
    await page.clock.runFor(300);
    await page.screenshot({ path: path.join(out, `${name}-${width}x${height}.png`) });
  };
  await page.evaluate(() => {
    state.busy.add('quilt');
    state.progress = { stage: 'assets', done: 1234, total: 3400 };
    return go('library');
  });
  await shot('library');
  await page.evaluate(() => confirmDelete(state.instances[0]));
  await shot('delete');
  await page.evaluate(() => exportChoice(state.instances[1]));
  await shot('export');
  await page.evaluate(() => closeModal());
  await page.evaluate(() => createDialog());
  await page.waitForSelector('.picker');
  await shot('picker-releases');
  await page.click('.vcard[data-family="1.20"]');
  await page.click('.loader-btn[data-loader="neoforge"]');
  await page.$eval('.picker-grid', (g) => {
    g.scrollTop = g.scrollHeight;
  });
  await shot('picker-scrolled');
  await page.click('.picker .seg-btn:nth-of-type(2)');
  await shot('picker-snapshots');
  await page.evaluate(async () => {
    closeModal();
    createDialogSimple(await loadVersions());
  });
  await shot('simple');
  await page.evaluate(() => {
    closeModal();
    manualDialog([{ name: 'optifine-1.20.1.jar' }, { name: 'jei-1.20.1-forge.jar' }]);
  });
  await shot('manual');
  await page.evaluate(() => closeModal());
  await page.click('#nav .acct');
  await page.waitForSelector('.acct-menu');
  await shot('accounts');
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    VIEWS.home = (box) => box.append(h('section', { class: 'hero', style: 'display: flex; gap: 30px; align-items: flex-end; padding: 20px; min-height: 340px; background: linear-gradient(#3f6ab0, #0f1115)' },
      skinFigure(null, false),
      h('div', {}, h('div', { class: 'kicker' }, 'Willkommen zurück'), h('h1', {}, state.player.name))));
    return go('home');
  });
  await shot('figure');
  const box = await page.$eval('.skinwrap canvas', (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + 120, box.y + 40, { steps: 6 });
  await page.mouse.up();
  await page.clock.runFor(3000);
  await shot('figure-turned');
  await page.context().close();
}
await ui.close();
console.log(out);
