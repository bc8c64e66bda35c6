// Pictures that cannot be shown (a damaged file, a failing host), one of each
// kind the page shows outside of the catalogue's lists, and the box each
// must leave behind: a stand-in with a block where the picture would be, as
// large as the picture's place, never the browser's broken-picture sign.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, done, frame, NOW_SECS } from './harness.mjs';

const ui = useUi();

const at = (name) => `https://cdn.modrinth.com/data/m1/${name}.png`;
// A PNG cut short after its first bytes, as a damaged world icon comes.
const DAMAGED_PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAA';
const ALPHA = { id: 'alpha', name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', created: 1, last_played: NOW_SECS - 60, playtime_secs: 0 };
const CONFIG = {
  instances: [ALPHA],
  recent: [{ kind: 'world', instance_id: 'alpha', instance_name: 'Alpha', mc_version: '1.21.4', loader: 'fabric', icon: null, target: 'Insel', when: NOW_SECS - 600, picture: DAMAGED_PNG }],
  // The page cannot read the launcher's own scheme here: every screenshot fails.
  shots: [{ instance_id: 'alpha', file: 'shot.png', modified: 2, size: 10 }],
  details: {
    'modrinth|m1': {
      title: 'Pack 1', summary: '', icon: null, body_format: 'markdown', gallery: [], links: [],
      downloads: 1, followers: 1, categories: [], game_versions: ['1.21.4'], loaders: ['fabric'], license: 'MIT', updated: '2025-05-01T10:00:00Z', page_url: 'https://modrinth.com/modpack/m1',
      body: `![Banner](${at('banner')})\n\n<img src="${at('map')}" alt="Karte" width="300" height="120">\n\nText mit ![Symbol](${at('symbol')}) darin.`,
    },
  },
};

// Where each picture shows, and what its place must look like once it
// failed: `box` names the check of its size.
const PICTURES = [
  { name: 'world icon on the home page', open: 'home', sel: '.recent-card .recent-pic', cls: 'recent-pic ph', label: null, box: { size: '52x52' } },
  { name: 'screenshot tile', open: 'shots', sel: '.shot > .shot-pic', cls: 'ph shot-pic', label: 'shot.png', box: { fillsPlace: true } },
  { name: 'screenshot dialog', open: 'shot', sel: '#modal .shot-dialog .shot-full', cls: 'ph shot-full', label: 'shot.png', box: { wide16x9: true } },
  { name: 'description picture with its size', open: 'project', sel: '.md > p:nth-child(2) > .md-pic', cls: 'ph md-pic', label: 'Karte', box: { size: '300x120' } },
  { name: 'description picture in a line of text', open: 'project', sel: '.md > p:nth-child(3) > .md-pic', cls: 'ph inline md-pic', label: 'Symbol', box: { oneLine: true } },
  { name: 'description picture without a size', open: 'project', sel: '.md > p:nth-child(1) > .md-pic', cls: 'ph md-pic', label: 'Banner', box: { size: '160x90' } },
];

const OPEN = {
  home: async (page) => {
    await page.evaluate(() => go('home'));
    await page.waitForSelector('.recent-card');
  },
  shots: async (page) => {
    await page.evaluate(() => go('shots'));
    await page.waitForSelector('.shot');
  },
  shot: async (page) => {
    await OPEN.shots(page);
    await page.click('.shot');
    await page.waitForSelector('#modal .shot-dialog');
  },
  project: async (page) => {
    await page.evaluate(() => openProject({ source: 'modrinth', id: 'm1', title: 'Pack 1', icon: null }));
    await page.waitForSelector('.md > p:nth-child(3)');
  },
};

// The picture's place once its load has ended: what stands there, and its
// box against the place it sits in (inside its border).
const look = (page, sel) => page.$eval(sel, (e) => {
  const r = e.getBoundingClientRect();
  const place = e.parentElement;
  const p = e.closest('p');
  const block = e.querySelector('svg.cube');
  const b = block && block.getBoundingClientRect();
  return {
    tag: e.tagName, cls: e.className, label: e.getAttribute('aria-label'), block: !!block,
    // The block keeps its square shape, whole inside the box.
    blockSquare: !!b && b.width > 0 && Math.abs(b.width - b.height) < 0.5,
    blockInside: !!b && b.left >= r.left - 0.5 && b.right <= r.right + 0.5 && b.top >= r.top - 0.5 && b.bottom <= r.bottom + 0.5,
    size: `${Math.round(r.width)}x${Math.round(r.height)}`,
    fillsPlace: Math.abs(r.width - place.clientWidth) <= 1 && Math.abs(r.height - place.clientHeight) <= 1,
    wide16x9: Math.round(r.height) === Math.round(Math.min(r.width * 9 / 16, innerHeight - 200)),
    oneLine: !!p && p.getBoundingClientRect().height <= parseFloat(getComputedStyle(p).lineHeight) + 1,
  };
});

test('a picture that cannot be shown leaves a stand-in as large as its place: world icon, screenshot tile and dialog, description pictures sized, in a line and unsized', async () => {
  for (const language of ['de', 'en']) {
    const page = await openPage(ui, { viewport: { width: 860, height: 560 }, config: { ...CONFIG, settings: { language } } });
    await booted(page);
    let shown = null;
    for (const pic of PICTURES) {
      if (pic.open !== shown) await OPEN[pic.open](page);
      shown = pic.open;
      // Its load has ended when the stand-in took its place, or the picture
      // is complete without a size and stays so for two frames.
      await page.waitForFunction((sel) => {
        const e = document.querySelector(sel);
        return !!e && (e.tagName !== 'IMG' || (e.complete && e.naturalWidth === 0));
      }, pic.sel);
      await frame(page);
      const got = await look(page, pic.sel);
      const want = { tag: 'DIV', cls: pic.cls, label: pic.label, block: true, blockSquare: true, blockInside: true, ...pic.box };
      assert.deepEqual(Object.fromEntries(Object.keys(want).map((k) => [k, got[k]])), want, `${pic.name} (${language}): ${JSON.stringify(got)}`);
      assert.deepEqual(await page.evaluate(() => [...document.images].filter((i) => i.getAttribute('src') && i.complete && i.naturalWidth === 0).map((i) => i.outerHTML)), [], pic.name);
    }
    for (const name of ['banner', 'map', 'symbol']) assert.ok(page.outside.includes(at(name)), name);
    await done(page);
  }
});
