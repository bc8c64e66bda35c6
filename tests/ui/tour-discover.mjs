// Screenshots for review by eye (not a test): discover, the project page
// with its tabs, the pack install dialog, the options view, the screenshots
// gallery and the four wizard steps, in several palettes, at the smallest
// and a common window size.
//   node tour-discover.mjs [output folder, default /tmp/qm-tour-discover]
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startUi, openPage, booted, settled, UI_DIR } from './harness.mjs';

const out = process.argv[2] || '/tmp/qm-tour-discover';
mkdirSync(out, { recursive: true });
const ui = await startUi();

// [name, local date and time in Berlin, colour setting]
const MOMENTS = [
  ['summer-auto', '2025-06-14T12:00:00+02:00', 'auto'],
  ['halloween', '2025-10-31T21:00:00+01:00', 'auto'],
  ['spring-purple', '2025-04-10T23:00:00+02:00', 'purple'],
  ['autumn-gold', '2025-09-20T18:30:00+02:00', 'gold'],
];
const SIZES = [[860, 560], [1300, 800]];
const picture = 'data:image/png;base64,' + readFileSync(path.join(UI_DIR, 'art/loader-fabric.png')).toString('base64');

const BODY = `# Cosmic Voyage

A modpack about **space travel**, *automation* and ~~boredom~~ exploration. Built for \`1.20.1\` with Fabric.

![banner](https://cdn.modrinth.com/data/cosmic/banner.png)

## Features

- Rockets and space stations
- Over 200 mods, tuned for speed
  - Sodium, Lithium and friends
  - Shaders ready
- Quests for the first hours

| Mod | Version |
|---|---|
| Sodium | 0.5.3 |
| Create | 0.5.1 with a very long note that has to wrap somewhere in the table |

> Back up your worlds before updating.
> Old saves may lose items.

\`\`\`
-Xmx6G -XX:+UseG1GC
\`\`\`

[Wiki](https://example.org/wiki) · [Discord](https://discord.gg/x) · a very long word: Donaudampfschifffahrtsgesellschaftskapitänsmützenabzeichenhalterung`;

const details = (title, extra = {}) => ({
  title, summary: 'Explore the stars with over 200 mods, quests and rockets.', icon: null, body: BODY, body_format: 'markdown',
  downloads: 2345678, followers: 12345, categories: ['adventure', 'technology', 'quests', 'multiplayer', 'lightweight'],
  game_versions: ['1.20.1', '1.20', '1.19.4', '1.19.2', '1.19.1', '1.19', '1.18.2', '1.18.1', '1.18', '1.17.1', '1.16.5', '1.16.4', '1.16.3', '1.12.2'],
  loaders: ['fabric', 'quilt'], license: 'LGPL-3.0-only', updated: '2025-05-01T10:00:00Z', page_url: 'https://modrinth.com/modpack/cosmic',
  gallery: Array.from({ length: 5 }, (_, i) => ({ url: `https://cdn.modrinth.com/data/cosmic/g${i}.png`, title: i === 2 ? 'A station in orbit with a very long caption that wraps' : `Picture ${i + 1}` })),
  links: [{ label: 'Source', url: 'https://github.com/x/cosmic' }, { label: 'Issues', url: 'https://github.com/x/cosmic/issues' }],
  ...extra,
});

const config = (color) => ({
  settings: { color, animations: false, discord_application_id: '123456789012345678', active_account: 'u1' },
  player: { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: null },
  accounts: [{ uuid: 'u1', name: 'Steve', skin: null }, { uuid: 'u2', name: 'Alex_2011_with_a_long_name', skin: null }],
  packs: Array.from({ length: 24 }, (_, i) => ({
    source: i % 5 === 4 ? 'curseforge' : 'modrinth', id: 'p' + i, title: i === 1 ? 'Cosmic Voyage' : i === 3 ? 'A modpack with a really very long name that does not fit' : `Pack number ${i}`,
    description: i === 2 ? 'A description that goes on and on over several lines so that the row has to cut it somewhere, because nobody wants to read a novel in a list of search hits.' : 'Adventure, quests and tech.',
    icon: null, downloads: 1234 * (i + 1) * (i + 1) * 97, author: i % 3 ? 'someone' : null,
  })),
  details: { 'modrinth|p1': details('Cosmic Voyage'), 'modrinth|sodium': details('Sodium', { gallery: [] }) },
  contents: {
    'modrinth|p1': [
      ...['Sodium', 'Lithium', 'Create', 'Farmer\'s Delight', 'Xaero\'s Minimap', 'Jade'].map((title) => ({ kind: 'mod', title, icon: null, project_id: title === 'Sodium' ? 'sodium' : 'x' })),
      { kind: 'resourcepack', title: 'Faithful 32x', icon: null, project_id: 'f' },
      { kind: 'shader', title: 'Complementary Shaders', icon: null, project_id: null },
      { kind: 'other', title: 'config/cosmic.toml', icon: null, project_id: null },
    ],
  },
  packVersions: { 'modrinth|p1': Array.from({ length: 8 }, (_, i) => ({ id: 'v' + i, name: `Cosmic Voyage 2.${8 - i}.0`, game_versions: ['1.19.2', i < 4 ? '1.20.1' : '1.19.4'], loaders: i % 2 ? ['fabric'] : ['fabric', 'quilt'] })) },
  shots: Array.from({ length: 40 }, (_, i) => ({ instance_id: i % 3 ? 'abenteuer' : 'technik', file: `2025-06-${String(14 - (i % 14)).padStart(2, '0')}_12.00.${String(i).padStart(2, '0')}.png`, modified: 2000 - i, size: 1 })),
  replies: { check_update: { current: '0.17.6', version: '0.18.0', notes: 'Faster start, a new discover view and many fixes.', can_apply: true, download_url: null } },
});

for (const [width, height] of SIZES) {
  for (const [name, when, color] of MOMENTS) {
    const now = new Date(when);
    const page = await openPage(ui, { viewport: { width, height }, now, config: config(color) });
    await booted(page);
    // The gallery's pictures come through the launcher's own scheme, which
    // the test browser does not know: shown from a data address here.
    await page.evaluate((pic) => {
      window.pUrl = () => pic;
    }, picture);
    const shot = async (what) => {
      await settled(page);
      await page.screenshot({ path: path.join(out, `${what}-${name}-${width}x${height}.png`) });
    };
    await page.evaluate(() => go('discover'));
    await page.waitForSelector('.disc-hits .hit');
    await shot('discover');
    await page.click('.disc-hits .hit >> nth=1 >> .hit-title');
    await page.waitForSelector('.proj-head');
    await shot('project');
    for (const tab of ['Galerie', 'Mods', 'Versionen']) {
      await page.click(`.proj-tabs .seg-btn:has-text("${tab}")`);
      await page.waitForSelector('.proj-main :is(.gal-item, .pack-row, .ver-row)');
      await shot('project-' + tab.toLowerCase());
    }
    await page.click('.ver-row button');
    await page.waitForSelector('#modal .pack-install .dropdown');
    await page.click('#modal .dropdown');
    await shot('install-versions');
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__fake.hold('install_modrinth_pack'));
    await page.click('#modal .pack-install button.primary');
    await page.evaluate(() => window.__fake.emit('progress', { stage: 'pack', done: 120, total: 311 }));
    await shot('install');
    await page.keyboard.press('Escape');
    await page.evaluate(() => go('settings'));
    await page.waitForSelector('#view .settings');
    await shot('options');
    await page.click('#view .update-box button');
    await page.waitForSelector('#view .update-box button:has-text("Jetzt aktualisieren")');
    await page.evaluate(() => {
      document.querySelector('#view').scrollTop = 0;
    });
    await shot('options-update');
    for (const at of [0.35, 0.7, 1]) {
      await page.evaluate((f) => {
        const v = document.querySelector('#view');
        v.scrollTop = (v.scrollHeight - v.clientHeight) * f;
      }, at);
      await shot(`options-${Math.round(at * 100)}`);
    }
    await page.evaluate(() => go('shots'));
    await page.waitForSelector('.shot');
    await shot('shots');
    await page.click('.shot >> nth=2');
    await shot('shot-dialog');
    await page.keyboard.press('Escape');
    await page.evaluate(() => showSetup(0));
    for (let step = 0; step < 4; step++) {
      await page.waitForSelector(`#setup .setup-step-${step}`);
      await shot(`wizard-${step}`);
      await page.click('#setup .setup-next');
    }
    await page.context().close();
  }
}
await ui.close();
console.log(out);
