// Dates, numbers and sizes are written in the launcher's own language,
// whatever language and region the browser (the machine) runs in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, done, NOW_SECS } from './harness.mjs';

const ui = useUi();

const ALPHA = { id: 'alpha', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 2, last_played: null, playtime_secs: 0, memory_mb: 3584 };
const MOD = {
  kind: 'mod', file: 'sodium.jar', world: null, enabled: true, size: 2345678, title: 'Sodium', project_id: null,
  icon: null, manual: false, group: null, missing: false, cf_id: null,
};
const PACK = { source: 'modrinth', id: 'm1', title: 'Pack 1', description: 'Ein Pack', icon: null, downloads: 1500, author: 'Autor' };
const DETAILS = { title: 'Pack 1', summary: 'Ein Pack', body: '', body_format: 'markdown', downloads: 1234567, followers: 321, license: 'MIT', updated: '2025-05-01T10:00:00Z' };

const CASES = [
  {
    browser: 'en-US', language: 'de',
    worlds: ['Groß2,4 GB · 14.6.2025', 'Klein1 MB · 1.1.1970'],
    memory: ['3,5 GB', 'Standard verwenden 4 GBDein Rechner hat 15,5 GB'],
    file: 'sodium.jar · 2,3 MB',
    sizes: ['1 KB', '1.000 KB', '1,5 MB', '123,5 MB'],
    project: ['1,2 Mio. Downloads', 'Aktualisiert: 1.5.2025'],
  },
  {
    browser: 'de-DE', language: 'en',
    worlds: ['Groß2.4 GB · 6/14/2025', 'Klein1 MB · 1/1/1970'],
    memory: ['3.5 GB', 'Use the default 4 GBYour computer has 15.5 GB'],
    file: 'sodium.jar · 2.3 MB',
    sizes: ['1 KB', '1,000 KB', '1.5 MB', '123.5 MB'],
    project: ['1.2M downloads', 'Updated: 5/1/2025'],
  },
];

test('worlds, memory, content sizes and project details are written in the UI\'s language, not the browser\'s', async () => {
  for (const c of CASES) {
    const what = `browser ${c.browser}, UI ${c.language}`;
    const page = await openPage(ui, {
      locale: c.browser,
      config: {
        settings: { language: c.language },
        instances: [{ ...ALPHA }],
        memory: 15872,
        content: { alpha: [{ ...MOD }] },
        worlds: {
          alpha: [
            { instance_id: 'alpha', folder: 'Groß', modified: NOW_SECS, size: 2400000000 },
            { instance_id: 'alpha', folder: 'Klein', modified: 0, size: 400 },
          ],
        },
        packs: [PACK],
        details: { 'modrinth|m1': DETAILS },
      },
    });
    await booted(page);
    // The browser really runs in the other language.
    assert.equal(await page.evaluate(() => navigator.language), c.browser, what);

    await page.evaluate(() => openInstance(state.instances[0], 'worlds'));
    await page.waitForSelector('.world-row');
    assert.deepEqual(await page.$$eval('.world-row', (r) => r.map((e) => e.textContent)), c.worlds, what);

    await page.evaluate(() => openInstance(state.instances[0], 'settings'));
    await page.waitForSelector('.mem-card');
    assert.deepEqual(await page.$eval('.mem-card', (m) => [m.querySelector('.mem-value').textContent, m.querySelector('.mem-row').textContent]),
      c.memory, what);

    await page.evaluate(() => openInstance(state.instances[0], 'content'));
    await page.waitForSelector('.content-row .row-file');
    assert.equal(await page.$eval('.content-row .row-file', (e) => e.textContent), c.file, what);
    assert.deepEqual(await page.evaluate(() => [0, 999999, 1500000, 123456789].map(fmtMb)), c.sizes, what);

    await page.evaluate(() => go('discover'));
    await page.click('.disc-hits .hit .hit-title');
    await page.waitForSelector('.proj-side .side-details');
    const shown = await page.evaluate(() => [
      document.querySelector('.proj-meta span').textContent,
      document.querySelector('.proj-side .side-details').lastElementChild.textContent,
    ].map((t) => t.replace(/\u00a0/g, ' ')));
    assert.deepEqual(shown, c.project, what);
    await done(page);
  }
});
