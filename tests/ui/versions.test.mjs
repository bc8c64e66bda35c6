// The new-modpack dialog: the picture picker (groups, families, versions,
// loaders, lazy pages, pictures and their time limit), the simple form, the
// painted pictures, the file import and the manual-download dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, calls, seenToasts, waitForToast, frame, done, pauseClock } from './harness.mjs';

const ui = useUi();

const rel = (id) => ({ id, category: 'release' });
const VERSIONS = [
  rel('26.4'), rel('1.21.4'), rel('1.21.3'), rel('1.21'), rel('1.20.1'), rel('1.20'), rel('1.12.2'), rel('1.8.9'), rel('1.8'),
  { id: '25w14a', category: 'snapshot' }, { id: '25w10a', category: 'snapshot' },
  { id: '24w14potato', category: 'aprilfools' },
];

async function dialog(config = {}, { clock = 'fixed' } = {}) {
  const page = await openPage(ui, { clock, config: { ...config, replies: { minecraft_versions: VERSIONS, create_instance: {}, ...(config.replies || {}) } } });
  await booted(page);
  return page;
}

async function openPicker(page) {
  await page.evaluate(() => createDialog());
  await page.waitForSelector('#modal .dialog.picker');
}

const side = (page) => page.evaluate(() => {
  const d = document.querySelector('.picker');
  const vis = (sel) => !d.querySelector(sel).closest('[hidden]');
  return {
    title: d.querySelector('.picker-title').textContent,
    desc: vis('.picker-desc') ? d.querySelector('.picker-desc').textContent : null,
    warn: vis('.picker-warn'),
    chips: vis('.chips') ? [...d.querySelectorAll('.chip')].map((c) => c.textContent + (c.getAttribute('aria-pressed') === 'true' ? '*' : '')) : null,
    loaders: vis('.loaders'),
    create: d.querySelector('.create-btn').textContent,
  };
});

test('picker: families in list order, first family and release chosen, unknown family titled by number', async () => {
  const page = await dialog();
  await openPicker(page);
  assert.deepEqual(await page.$$eval('.picker .seg-btn', (bs) => bs.map((b) => b.textContent)), ['Releases', 'Snapshots', 'Aprilscherze']);
  assert.deepEqual(await page.$$eval('.vcard', (cs) => cs.map((c) => c.querySelector('.vnum').textContent + ' ' + c.querySelector('.vtitle').textContent)),
    ['26.4 Minecraft 26.4', '1.21 Tricky Trials', '1.20 Trails & Tales', '1.12 World of Color', '1.8 Bountiful Update']);
  assert.equal(await page.evaluate(() => document.activeElement.value), 'Mein Modpack');
  assert.deepEqual(await side(page), {
    title: 'Minecraft 26.4', desc: 'Neue Version von Mojang.', warn: false, chips: ['26.4*'], loaders: true, create: 'Erstellen 26.4 · Fabric',
  });
  await page.click('.vcard[data-family="1.21"]');
  assert.deepEqual(await side(page), {
    title: 'Tricky Trials', desc: 'Prüfungskammern, Windladungen und Kupfer in allen Formen.', warn: false,
    chips: ['1.21.4*', '1.21.3', '1.21'], loaders: true, create: 'Erstellen 1.21.4 · Fabric',
  });
  await done(page);
});

test('create sends exactly name, version and loader, closes and refreshes', async () => {
  const page = await dialog();
  await openPicker(page);
  await page.click('.vcard[data-family="1.20"]');
  await page.click('.chip[data-version="1.20"]');
  await page.click('.loader-btn[data-loader="quilt"]');
  await page.fill('.picker input', 'Meine Welt');
  assert.equal((await side(page)).create, 'Erstellen 1.20 · Quilt');
  const lists = (await calls(page, 'list_instances')).length;
  await page.click('.create-btn');
  await page.waitForFunction(() => document.querySelector('#modal').hidden);
  const sent = (await calls(page, 'create_instance')).map((c) => c.args);
  assert.deepEqual(sent, [{ name: 'Meine Welt', mcVersion: '1.20', loader: 'quilt' }]);
  assert.deepEqual(Object.keys(sent[0]), ['name', 'mcVersion', 'loader']);
  await page.waitForFunction((n) => window.__fake.called('list_instances').length > n, lists);
  await done(page);
});

test('other groups create vanilla whatever loader was chosen, and a failure keeps the dialog', async () => {
  const page = await dialog({ failures: { create_instance: 'invalid instance name' } });
  await openPicker(page);
  await page.click('.loader-btn[data-loader="forge"]');
  await page.click('.picker .seg-btn:nth-of-type(2)');
  assert.deepEqual(await side(page), { title: 'Minecraft 25w14a', desc: null, warn: true, chips: null, loaders: false, create: 'Erstellen 25w14a' });
  await page.click('.vcard[data-version="25w10a"]');
  await page.click('.create-btn');
  await waitForToast(page, { text: 'invalid instance name', error: true });
  assert.deepEqual((await calls(page, 'create_instance')).map((c) => c.args), [{ name: 'Mein Modpack', mcVersion: '25w10a', loader: 'vanilla' }]);
  assert.equal(await page.evaluate(() => document.querySelector('#modal').hidden), false);
  assert.equal(await page.$eval('.create-btn', (b) => b.disabled), false);
  // Back to the releases: the same cards, the loader kept.
  const before = await page.evaluate(() => (window.__firstCards = document.querySelector('.vcards')) && 1);
  assert.equal(before, 1);
  await page.click('.picker .seg-btn:nth-of-type(3)');
  assert.equal((await side(page)).create, 'Erstellen 24w14potato');
  assert.equal(await page.$eval('.vcard[data-version="24w14potato"] img', (i) => i.classList.contains('photo')), false, 'no feed picture for April fools');
  await page.click('.picker .seg-btn:nth-of-type(1)');
  assert.equal(await page.evaluate(() => document.querySelector('.vcards') === window.__firstCards), false);
  assert.equal((await side(page)).create, 'Erstellen 26.4 · Forge');
  await done(page);
});

test('a version-picture feed slower than its wait does not block the dialog; built-in and painted pictures show', async () => {
  const page = await dialog({ delays: { version_images: 60000 } }, { clock: 'install' });
  // The page's clock moves only by runFor from here: on a busy machine the
  // wait for the feed would otherwise run out before the first check.
  await pauseClock(page);
  await page.evaluate(() => {
    window.__opened = false;
    createDialog().then(() => (window.__opened = true));
  });
  await page.clock.runFor(1400);
  assert.equal(await page.evaluate(() => !!document.querySelector('.picker')), false, 'waits for the feed a while');
  await page.clock.runFor(200);
  await page.waitForSelector('.picker');
  const pics = await page.$$eval('.vcard', (cs) => cs.map((c) => {
    const img = c.querySelector('img');
    return [c.dataset.family, img.classList.contains('photo') ? img.getAttribute('src') : 'painted'];
  }));
  assert.deepEqual(pics, [['26.4', 'painted'], ['1.21', 'painted'], ['1.20', 'painted'], ['1.12', 'art/ver-1.12.webp'], ['1.8', 'art/ver-1.8.webp']]);
  await page.waitForFunction(() => [...document.querySelectorAll('.vcard img.vart:not(.photo)')].every((i) => i.src.startsWith('blob:')));
  await done(page);
});

test('feed pictures: by exact id, else by family (plain ids only, first wins), never for April fools; failures fall back', async () => {
  const FEED = [
    ['1.21.4', 'https://launchercontent.mojang.com/v2/images/a.png'],
    ['1.21-pre1', 'https://launchercontent.mojang.com/v2/images/pre.png'],
    ['1.21.3', 'https://launchercontent.mojang.com/v2/images/b.png'],
    ['1.20.1', 'https://launchercontent.mojang.com/v2/images/c.png'],
    ['1.20', 'https://launchercontent.mojang.com/v2/images/d.png'],
    ['25w14a', 'https://launchercontent.mojang.com/v2/images/e.png'],
    ['24w14potato', 'https://launchercontent.mojang.com/v2/images/f.png'],
  ];
  const page = await dialog({ replies: { version_images: FEED } });
  const got = await page.evaluate(async () => {
    const pics = await loadVersionImages();
    return [
      pics.byFamily.get('1.21'), pics.byFamily.get('1.20'), pics.byFamily.has('25w14a'),
      pictureFor({ id: '1.21.3', category: 'release' }, pics), pictureFor({ id: '1.21.1', category: 'release' }, pics),
      pictureFor({ id: '25w14a', category: 'snapshot' }, pics), pictureFor({ id: '24w14potato', category: 'aprilfools' }, pics),
      pictureFor({ id: '1.19', category: 'release' }, pics), familyOf('1.21.4'), familyOf('26.1'), bundledImage('1.10'), bundledImage('1.13'),
    ];
  });
  const img = (n) => `https://launchercontent.mojang.com/v2/images/${n}.png`;
  assert.deepEqual(got, [img('a'), img('c'), false, img('b'), img('a'), img('e'), null, null, '1.21', '26.1', 'art/ver-1.10.webp', null]);
  // The test server has no such host: the feed pictures fail and are painted instead.
  await openPicker(page);
  await page.waitForFunction(() => !document.querySelector('.vcard[data-family="1.21"] img.photo'));
  assert.equal(await page.$eval('.vcard[data-family="1.12"] img', (i) => i.getAttribute('src')), 'art/ver-1.12.webp');
  await done(page);
});

test('with pictures off nothing is fetched and every card is painted', async () => {
  const page = await dialog({ settings: { version_pictures: false } });
  await openPicker(page);
  assert.deepEqual(await calls(page, 'version_images'), []);
  assert.equal(await page.$$eval('.vcard img.photo', (l) => l.length), 0);
  await done(page);
});

test('200 snapshots: every card in place at once, pictures only near the shown part, the last one at the end', async () => {
  const snaps = Array.from({ length: 200 }, (_, i) => ({ id: `25w${String(i).padStart(3, '0')}a`, category: 'snapshot' }));
  const page = await dialog({ replies: { minecraft_versions: snaps } });
  await openPicker(page);
  await frame(page);
  assert.equal(await page.$$eval('.picker .segmented', (l) => l.length), 0, 'one group: no group control');
  assert.equal((await side(page)).create, 'Erstellen 25w000a');
  const cards = () => page.$$eval('.picker .vcard', (cs) => ({ count: cs.length, filled: cs.filter((c) => c.firstElementChild).length }));
  const range = () => page.$eval('.picker-grid', (g) => g.scrollHeight);
  const first = await range();
  const top = await cards();
  assert.equal(top.count, 200);
  assert.ok(top.filled > 0 && top.filled < 200, `cards with pictures at the top: ${top.filled}`);
  await page.$eval('.picker-grid', (g) => {
    g.scrollTop = g.scrollHeight;
  });
  await page.waitForFunction(() => document.querySelector('.picker .vcard:last-child .vnum'));
  assert.equal(await page.$eval('.picker .vcard:last-child .vnum', (n) => n.textContent), '25w199a');
  assert.equal(await range(), first);
  await page.click('.picker .vcard:last-child');
  assert.equal((await side(page)).create, 'Erstellen 25w199a');
  await done(page);
});

test('painted pictures: the same family gives the same picture on two loads, families differ', async () => {
  const FAMILIES = ['1.21', '1.20', '1.19', '1.18', '1.17', '1.16', '1.15', '1.14', '1.13', '1.12', '1.9', '1.8', '26.1', '27.5'];
  const paint = async () => {
    const page = await dialog();
    const urls = await page.evaluate((fams) => fams.map((f) => paintArt(f).toDataURL()), FAMILIES);
    const img = await page.evaluate(async () => {
      const a = drawArt('1.19');
      const b = drawArt('1.19');
      // The picture is made off the caller's path: wait until both have
      // their address and the first is decoded, however long a busy
      // machine takes.
      while (!a.src || !b.src) await new Promise((r) => setTimeout(r, 10));
      await a.decode();
      return [a.className, a.getAttribute('alt'), a.src === b.src, a.src.startsWith('blob:'), a.naturalWidth, a.naturalHeight];
    });
    await done(page);
    return { urls, img };
  };
  const one = await paint();
  const two = await paint();
  assert.deepEqual(one.urls, two.urls);
  assert.equal(new Set(one.urls).size, FAMILIES.length, 'every family looks different');
  assert.deepEqual(one.img, ['vart', '', true, true, 64, 36]);
  // The seed is the 32-bit FNV-1a of the text.
  const page = await dialog();
  assert.deepEqual(await page.evaluate(() => [fnv1a(''), fnv1a('a'), fnv1a('1.21')]), [2166136261, 3826002220, fnv1aNode('1.21')]);
  await done(page);
});

function fnv1aNode(text) {
  let hash = 2166136261;
  for (const ch of text) hash = Math.imul(hash ^ ch.charCodeAt(0), 16777619) >>> 0;
  return hash;
}

test('the simple form: first 80 versions, loaders as written, the three values sent', async () => {
  const many = Array.from({ length: 90 }, (_, i) => rel(`1.${90 - i}`));
  const page = await dialog({ settings: { version_picker: 'simple' }, replies: { minecraft_versions: many } });
  await page.evaluate(() => createDialog());
  await page.waitForSelector('#modal .simple-create');
  assert.equal(await page.$eval('#modal .dialog', (d) => d.textContent.replace(/\s+/g, ' ')), 'Neues ModpackNameMinecraft-Version1.90LoadervanillaErstellen');
  const dds = await page.$$('#modal .dropdown');
  await dds[0].click();
  const options = await page.$$eval('.dd-menu .dd-item', (l) => l.map((i) => i.textContent));
  assert.equal(options.length, 80);
  assert.equal(options[79], '1.11');
  await page.click('.dd-menu .dd-item:nth-child(3)');
  await dds[1].click();
  assert.deepEqual(await page.$$eval('.dd-menu .dd-item', (l) => l.map((i) => i.textContent)), ['vanilla', 'fabric', 'quilt', 'forge', 'neoforge']);
  await page.click('.dd-menu .dd-item:nth-child(5)');
  await page.click('#modal button.primary');
  await page.waitForFunction(() => document.querySelector('#modal').hidden);
  assert.deepEqual((await calls(page, 'create_instance')).map((c) => c.args), [{ name: 'Mein Modpack', mcVersion: '1.88', loader: 'neoforge' }]);
  await done(page);
});

test('a failing version list shows its toast, opens nothing and is asked again next time', async () => {
  const page = await openPage(ui, { config: { failures: { minecraft_versions: 'error sending request' } } });
  await booted(page);
  await page.evaluate(() => createDialog());
  assert.deepEqual(await seenToasts(page), [{ text: 'error sending request', error: true }]);
  assert.equal(await page.evaluate(() => document.querySelector('#modal').hidden), true);
  await page.evaluate(() => window.__fake.reply('minecraft_versions', [{ id: '1.21.4', category: 'release' }]));
  await page.evaluate(() => createDialog());
  await page.waitForSelector('.picker');
  await page.evaluate(() => closeModal());
  await page.evaluate(() => createDialog());
  assert.equal((await calls(page, 'minecraft_versions')).length, 3, 'boot, the failed try and one successful fetch');
  await done(page);
});

test('file import: nothing without a file; a pack imports, toasts, lists manual files and refreshes', async () => {
  const manual = [{ name: 'optifine.jar', folder: 'mods', project_id: '1' }, { name: 'jei.jar', folder: 'mods', project_id: '2' }];
  const page = await dialog({ replies: { pick_pack_file: { __sequence: [null, '/home/p/Pack.zip'] }, import_pack_file: { instance: { id: 'pack', name: 'Pack' }, manual } } });
  await page.evaluate(() => importFile());
  assert.deepEqual(await calls(page, 'import_pack_file'), []);
  assert.deepEqual(await seenToasts(page), []);
  const lists = (await calls(page, 'list_instances')).length;
  await page.evaluate(() => importFile());
  assert.deepEqual((await calls(page, 'import_pack_file')).map((c) => c.args), [{ path: '/home/p/Pack.zip' }]);
  assert.deepEqual((await seenToasts(page)).map((t) => t.text), ['Import läuft …', '„Pack“ importiert']);
  assert.equal(await page.$eval('#modal .dialog', (d) => d.textContent),
    'Manuelle Downloads nötigCurseForge erlaubt für diese Dateien keinen Download durch Launcher. Lade sie auf curseforge.com herunter und lege sie in den Mods-Ordner der Instanz:optifine.jarjei.jarSchließen');
  await page.waitForFunction((n) => window.__fake.called('list_instances').length > n, lists);
  await page.evaluate(() => saveSettings({ language: 'en' }));
  await page.evaluate((m) => manualDialog(m), manual);
  assert.equal(await page.$eval('#modal p', (d) => d.textContent),
    'CurseForge does not let launchers download these files. Download them on curseforge.com and put them into the instance’s mods folder:');
  await page.evaluate(() => manualDialog([]));
  assert.equal(await page.evaluate(() => document.querySelector('#modal').hidden), false, 'an empty list opens nothing');
  await done(page);
});

test('the picker in English', async () => {
  const page = await dialog({ settings: { language: 'en' } });
  await openPicker(page);
  await page.click('.vcard[data-family="1.8"]');
  assert.deepEqual(await page.$$eval('.picker .seg-btn', (bs) => bs.map((b) => b.textContent)), ['Releases', 'Snapshots', 'April fools']);
  assert.deepEqual(await side(page), {
    title: 'Bountiful Update', desc: 'The classic for PvP and many servers.', warn: false, chips: ['1.8.9*', '1.8'], loaders: true, create: 'Create 1.8.9 · Fabric',
  });
  assert.equal(await page.evaluate(() => document.querySelector('.picker input').value), 'My modpack');
  assert.equal(await page.$eval('.picker-top p', (p) => p.textContent), 'Choose a Minecraft version');
  await done(page);
});

test('at 860×560 the name field and "Erstellen" stay in view after a family is picked', async () => {
  const many = Array.from({ length: 20 }, (_, i) => rel(`1.${21 - i}`));
  const page = await openPage(ui, { viewport: { width: 860, height: 560 }, config: { replies: { minecraft_versions: many, create_instance: {} } } });
  await booted(page);
  await openPicker(page);
  const inView = () => page.evaluate(() => ['.picker input', '.create-btn'].map((sel) => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.top >= 0 && r.bottom <= innerHeight && !!hit && (hit === el || el.contains(hit));
  }));
  assert.deepEqual(await inView(), [true, true]);
  assert.ok(await page.$eval('.vcard[data-family="1.21"]', (c) => c.getBoundingClientRect().bottom > c.closest('.picker-body').getBoundingClientRect().top + 60),
    'the cards are in view at first');
  await page.click('.vcard[data-family="1.4"]');
  assert.deepEqual(await inView(), [true, true]);
  await page.click('.create-btn');
  await page.waitForFunction(() => document.querySelector('#modal').hidden);
  assert.equal((await calls(page, 'create_instance'))[0].args.mcVersion, '1.4');
  await done(page);
});

// At the smallest size the choices show under a short card grid whose next
// row peeks out; where they still do not fit (a family with very many
// releases), the wheel turned over the cards moves the dialog's body first,
// until the last loader shows, and only then the cards.
test('at 860×560 the chips and loaders show under the cards at once, and the wheel over the cards reaches them first', async () => {
  const families = [['1.21', 5], ['1.20', 7], ['1.19', 5], ['1.18', 3], ['1.17', 2], ['1.16', 6], ['1.8', 10], ['1.7', 11], ['1.6', 40]];
  const list = families.flatMap(([f, n]) => Array.from({ length: n }, (_, i) => rel(n - 1 - i ? `${f}.${n - 1 - i}` : f)));
  const page = await openPage(ui, { viewport: { width: 860, height: 560 }, config: { replies: { minecraft_versions: [...list, { id: '24w10a', category: 'snapshot' }], create_instance: {} } } });
  await booted(page);
  await openPicker(page);
  // Every chip and loader button wholly in the body's shown part and what a
  // click at its centre reaches; nothing scrolled.
  const reach = () => page.evaluate(() => {
    const body = document.querySelector('.picker-body').getBoundingClientRect();
    return [...document.querySelectorAll('.picker .chip, .picker .loader-btn')].filter((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      return !(r.top >= body.top && r.bottom <= body.bottom && hit && el.contains(hit));
    }).map((el) => el.textContent);
  });
  const scrolled = () => page.evaluate(() => ['.picker-body', '.picker-grid'].map((s) => document.querySelector(s).scrollTop));
  for (const family of ['1.21', '1.7']) {
    await page.$eval(`.vcard[data-family="${family}"]`, (c) => c.click());
    await page.$eval('.picker-grid', (g) => {
      g.scrollTop = 0;
    });
    assert.deepEqual(await reach(), [], `${family}: chips and loaders out of reach`);
    assert.deepEqual(await scrolled(), [0, 0]);
  }
  assert.ok(await page.$eval('.picker-grid', (g) => {
    const r = g.getBoundingClientRect();
    return [...g.querySelectorAll('.vcard')].some((c) => {
      const b = c.getBoundingClientRect();
      return b.top < r.bottom - 12 && b.bottom > r.bottom;
    });
  }), 'a row of cards peeks out under the shown ones');

  // Forty chips: the body is too short; the wheel over the middle of the
  // cards scrolls it, not the cards, until the last loader shows.
  await page.$eval('.vcard[data-family="1.6"]', (c) => c.click());
  await page.$eval('.picker-grid', (g) => {
    g.scrollTop = 0;
  });
  assert.ok((await reach()).length > 0);
  const box = await page.$eval('.picker-grid', (g) => {
    const r = g.getBoundingClientRect();
    return [(r.left + r.right) / 2, r.top + 40];
  });
  await page.mouse.move(...box);
  let turns = 0;
  while ((await reach()).length && turns < 20) {
    await page.mouse.wheel(0, 100);
    turns++;
    await frame(page);
  }
  assert.deepEqual(await reach(), [], `still out of reach after ${turns} turns`);
  const [bodyTop, gridTop] = await scrolled();
  assert.ok(bodyTop > 0 && gridTop === 0, `body ${bodyTop}, cards ${gridTop}`);
  // Then the cards scroll, under the pointer where they still show.
  await page.mouse.move(...await page.$eval('.picker-grid', (g) => {
    const r = g.getBoundingClientRect();
    const top = Math.max(r.top, document.querySelector('.picker-body').getBoundingClientRect().top);
    return [(r.left + r.right) / 2, (top + r.bottom) / 2];
  }));
  await page.mouse.wheel(0, 100);
  await page.waitForFunction(() => document.querySelector('.picker-grid').scrollTop > 0);
  await page.click('.picker .loader-btn[data-loader="quilt"]');
  await page.click('.create-btn');
  await page.waitForFunction(() => document.querySelector('#modal').hidden);
  assert.deepEqual((await calls(page, 'create_instance'))[0].args, { name: 'Mein Modpack', mcVersion: '1.6.39', loader: 'quilt' });
  await done(page);
});
