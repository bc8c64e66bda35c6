// Screenshots for review by eye (not a test): the home view, the instance
// page and its five tabs, under the scenery of several dates and times (and
// so several palettes), at the smallest and a common window size.
//   node tour-views.mjs [output folder, default /tmp/qm-tour-views]
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startUi, openPage, booted, settled, UI_DIR } from './harness.mjs';

const out = process.argv[2] || '/tmp/qm-tour-views';
mkdirSync(out, { recursive: true });
const ui = await startUi();

// [name, local date and time in Berlin, colour setting]
const MOMENTS = [
  ['summer-day', '2025-06-14T12:00:00+02:00', 'auto'],
  ['autumn-dusk', '2025-09-20T18:30:00+02:00', 'gold'],
  ['halloween', '2025-10-31T21:00:00+01:00', 'auto'],
  ['christmas', '2025-12-24T17:00:00+01:00', 'auto'],
  ['newyear', '2026-01-01T00:10:00+01:00', 'auto'],
  ['spring-night', '2025-04-10T23:00:00+02:00', 'purple'],
];
const SIZES = [[860, 560], [1300, 800]];

const picture = 'data:image/png;base64,' + readFileSync(path.join(UI_DIR, 'art/loader-fabric.png')).toString('base64');
const config = (now, color) => {
  const secs = Math.floor(now.getTime() / 1000);
  const inst = (id, name, loader, v, played, playtime, created, extra = {}) => ({ id, name, loader, mc_version: v, created, last_played: played, playtime_secs: playtime, ...extra });
  const mod = (file, title, size, extra = {}) => ({ kind: 'mod', file, world: null, enabled: !file.endsWith('.disabled'), size, title, project_id: null, icon: null, manual: false, group: null, missing: false, cf_id: null, ...extra });
  return {
    settings: { color, animations: false, home_actions: true },
    player: { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: null },
    instances: [
      inst('abenteuer', 'Abenteuer mit Freunden', 'fabric', '1.21.4', secs - 600, 7300, 9, { memory_mb: 6144 }),
      inst('technik', 'Technik', 'neoforge', '1.20.1', secs - 90000, 400 * 3600, 8),
      inst('klassik', 'Klassik', 'vanilla', '1.8.9', null, 0, 7),
      inst('zauberei', 'Zauberei und Magie in einer sehr langen Namenszeile', 'forge', '1.12.2', secs - 4000, 50, 6),
    ],
    recent: [
      { kind: 'world', instance_id: 'abenteuer', instance_name: 'Abenteuer mit Freunden', target: 'Neue Welt', when: secs - 600, picture },
      { kind: 'server', instance_id: 'technik', instance_name: 'Technik', target: 'play.example-server-mit-langem-namen.net', when: secs - 90000, picture: null },
      { kind: 'world', instance_id: 'zauberei', instance_name: 'Zauberei', target: 'Burgbau', when: secs - 200000, picture: null },
    ],
    content: {
      abenteuer: [
        mod('sodium-fabric-0.6.0.jar', 'Sodium', 1200000, { group: 'Performance', project_id: 'AANobbMI' }),
        mod('lithium-fabric-0.14.jar', 'Lithium', 700000, { group: 'Performance' }),
        mod('fabric-api-0.110.jar', 'Fabric API', 2300000, { project_id: 'P7dR8mSH' }),
        mod('journeymap-1.21.4.jar.disabled', 'JourneyMap', 5600000, { manual: true }),
        mod('eine-mod-mit-einem-sehr-langen-dateinamen-der-nicht-passt-1.0.0.jar', null, 45000, { manual: true }),
        mod('optifine-1.21.4.jar', null, 0, { missing: true, enabled: false, cf_id: 238222 }),
        { ...mod('faithful-32x.zip', 'Faithful 32x', 9800000), kind: 'resourcepack' },
        { ...mod('complementary-r5.zip', 'Complementary Shaders', 3100000), kind: 'shader' },
        { ...mod('terralith.zip', 'Terralith', 800000), kind: 'datapack', world: 'Neue Welt' },
      ],
    },
    worlds: { abenteuer: [{ instance_id: 'abenteuer', folder: 'Neue Welt', modified: secs - 600, size: 48000000 }, { instance_id: 'abenteuer', folder: 'Riesige Welt', modified: secs - 900000, size: 2400000000 }] },
    hits: [
      { source: 'modrinth', id: 'AANobbMI', title: 'Sodium', description: 'The fastest and most compatible rendering optimization mod for Minecraft.', icon: null, downloads: 61000000, author: 'jellysquid3' },
      { source: 'modrinth', id: 'gvQqBUqZ', title: 'Lithium', description: '<b>No HTML here</b> — a general-purpose optimization mod.', icon: null, downloads: 3400000, author: 'CaffeineMC' },
      { source: 'modrinth', id: 'mOgUt4GM', title: 'Mod Menu', description: 'Adds a mod menu to view the list of mods you have installed.', icon: null, downloads: 950, author: null },
    ],
    deps: { gvQqBUqZ: [{ id: 'P7dR8mSH', title: 'Fabric API', icon: null, installed: true }, { id: 'x1', title: 'Cloth Config', icon: null, installed: false }] },
    logs: { abenteuer: Array.from({ length: 60 }, (_, i) => `[12:00:${String(i % 60).padStart(2, '0')}] [Render thread/INFO]: Zeile ${i} mit einem recht langen Text, der umbrechen muss, wenn das Fenster schmal ist`) },
    running: ['technik'],
  };
};

for (const [width, height] of SIZES) {
  for (const [name, when, color] of MOMENTS) {
    const now = new Date(when);
    const page = await openPage(ui, { viewport: { width, height }, now, config: config(now, color) });
    await booted(page);
    const shot = async (what) => {
      await settled(page);
      await page.screenshot({ path: path.join(out, `${what}-${name}-${width}x${height}.png`) });
    };
    await page.waitForSelector('.hero');
    await shot('home');
    if (!['summer-day', 'autumn-dusk', 'halloween'].includes(name)) {
      await page.context().close();
      continue;
    }
    await page.evaluate(() => openInstance(state.instances[0], 'content'));
    await page.waitForSelector('.content-row');
    await shot('content');
    await page.evaluate(() => {
      state.contentView.filter = 'all';
      state.contentView.open.add('Performance');
      return refresh();
    });
    await page.waitForSelector('.folder-body');
    await page.click('.content-row:not(.missing) .sel');
    await page.click('.content-row:not(.missing) >> nth=1 >> .sel');
    await shot('content-selected');
    await page.click('.bulk-bar button:has-text("Gruppe")');
    await shot('group-dialog');
    await page.evaluate(() => closeModal());
    for (const tab of ['add', 'worlds', 'console', 'settings']) {
      await page.evaluate((t) => openInstance(state.instances[0], t), tab);
      await page.waitForSelector(`.tab-${tab}`);
      if (tab === 'add') {
        await page.waitForSelector('.hit');
        await page.click('.deps-chip');
      }
      await shot(tab);
    }
    // A running instance (stop and further-window buttons) and a long name.
    await page.evaluate(() => openInstance(state.instances[1], 'worlds'));
    await page.waitForSelector('.tab-worlds');
    await shot('header-running');
    await page.evaluate(() => openInstance(state.instances[3], 'worlds'));
    await page.waitForSelector('.tab-worlds');
    await shot('header-long');
    await page.evaluate(() => openInstance(state.instances[1], 'add'));
    await page.waitForSelector('.tab-add .hit');
    await page.click('.hit >> nth=1 >> button.primary');
    await page.waitForSelector('#modal .dialog');
    await shot('ask-deps');
    await page.context().close();
  }
}
await ui.close();
console.log(out);
