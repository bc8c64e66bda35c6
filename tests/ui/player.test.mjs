// The player: account button and menu, the optimistic account switch,
// sign-in, skin refresh, the skin cache, heads and the skin figure (its
// boxes, drawing, drag, coast and spin).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useUi, openPage, booted, calls, seenToasts, waitForToast, forgetToasts, frame, done, pauseClock } from './harness.mjs';

const ui = useUi();

// Skins made in the page: one colour for the first layer, the hat square
// (40, 8) optionally in another; 64 by 32 for old skins.
const SKIN_MAKER = `window.makeSkin = (face, hat, height = 64) => {
  const c = document.createElement('canvas');
  c.width = 64;
  c.height = height;
  const g = c.getContext('2d');
  g.fillStyle = face;
  g.fillRect(0, 0, 32, 32);
  g.fillRect(16, 16, 40, 16);
  if (height === 64) g.fillRect(16, 48, 32, 16);
  if (hat) {
    g.fillStyle = hat;
    g.fillRect(40, 8, 4, 8);
  }
  return c.toDataURL();
};`;

// The top-left and top-right pixel of a head canvas.
const HEAD_PIXELS = `window.headPx = (canvas) => {
  const d = canvas.getContext('2d').getImageData(0, 0, 8, 8).data;
  return [[d[0], d[1], d[2]], [d[4 * 7], d[4 * 7 + 1], d[4 * 7 + 2]]];
};`;

// Settles once a skin picture has loaded and the page's own load listeners,
// added before the test's, have drawn it.
const LOADED = `window.loaded = (img) => new Promise((r) => img.addEventListener('load', r, { once: true }));`;

// Test helpers go in through the debugging channel (the page's policy
// refuses inline scripts and eval).
async function withSkins(page) {
  await page.evaluate(SKIN_MAKER + HEAD_PIXELS + LOADED);
}

test('account switch redraws head and figure before a slow save_settings answers', async () => {
  const page = await openPage(ui, {
    config: {
      settings: { active_account: 'u1' },
      holds: ['save_settings'],
      replies: { refresh_skin: null },
    },
  });
  await booted(page);
  await withSkins(page);
  await page.evaluate(async () => {
    const red = makeSkin('#ff0000');
    const blue = makeSkin('#0000ff', '#00ff00');
    window.__fake.db.accounts = [{ uuid: 'u1', name: 'Rot', skin: red }, { uuid: 'u2', name: 'Blau', skin: blue }];
    window.__fake.db.player = { signed_in: true, name: 'Rot', skin: red, slim: false, skin_error: null };
    window.__blue = blue;
    await loadPlayer();
    await Promise.all([skinImage(red).decode(), skinImage(blue).decode()]);
    renderNav();
    VIEWS.home = (box) => box.append(h('section', { class: 'hero' }, h('h1', {}, state.player.name), skinFigure(state.player.skin, state.player.slim)));
    await render();
  });
  await page.click('#nav .acct');
  // The account list was kept empty from the start; its background read fills the open menu.
  await page.waitForFunction(() => document.querySelectorAll('.acct-menu .menu-item[data-uuid]').length === 2);
  assert.equal(await page.$eval('.acct-menu', (m) => m.textContent), 'Konto wechselnRotBlau+Konto hinzufügen');
  assert.equal(await page.$eval('.acct-menu .menu-item.on', (i) => i.dataset.uuid), 'u1');
  await page.evaluate(() => {
    window.__fake.db.player = { signed_in: true, name: 'Blau', skin: window.__blue, slim: false, skin_error: null };
  });
  await page.click('.acct-menu .menu-item[data-uuid="u2"]');
  await page.waitForFunction(() => document.querySelector('#nav .acct').title === 'Konto: Blau');
  const shown = await page.evaluate(() => {
    const wrap = document.querySelector('.hero .skinwrap');
    return {
      saves: window.__fake.called('save_settings').length,
      answered: state.settings.active_account,
      menu: !!document.querySelector('.acct-menu'),
      head: headPx(document.querySelector('#nav .acct canvas.avatar')),
      label: document.querySelector('#nav .acct').getAttribute('aria-label'),
      heading: document.querySelector('.hero h1').textContent,
      figureIsBlue: wrap.figKey.startsWith(window.__blue),
    };
  });
  assert.deepEqual(shown, {
    saves: 1, answered: 'u2', menu: false, head: [[0, 255, 0], [0, 0, 255]], label: 'Konto wechseln, angemeldet als Blau', heading: 'Blau', figureIsBlue: true,
  });
  assert.equal(await page.evaluate(() => window.__fake.db.settings.active_account), 'u1', 'the save has not answered yet');
  await page.evaluate(() => window.__fake.release('save_settings'));
  await page.waitForFunction(() => window.__fake.db.settings.active_account === 'u2');
  await page.waitForFunction(() => window.__fake.called('player_info').length >= 3);
  assert.equal((await calls(page, 'save_settings'))[0].args.settings.active_account, 'u2');
  await done(page);
});

test('a failing save keeps the switched display and shows the error', async () => {
  const page = await openPage(ui, {
    config: {
      settings: { active_account: 'u1' },
      accounts: [{ uuid: 'u1', name: 'Rot', skin: null }, { uuid: 'u2', name: 'Blau', skin: null }],
      player: { signed_in: true, name: 'Rot', skin: null, slim: false, skin_error: null },
      failures: { save_settings: 'Permission denied', refresh_account_skins: 'offline' },
    },
  });
  await booted(page);
  await page.click('#nav .acct');
  await page.waitForSelector('.acct-menu');
  await page.click('.acct-menu .menu-item[data-uuid="u2"]');
  assert.deepEqual(await waitForToast(page, { error: true }), [{ text: 'Permission denied', error: true }]);
  assert.equal(await page.$eval('#nav .acct', (b) => b.title), 'Konto: Blau');
  await done(page);
});

test('account menu: toggles, closes on Escape and outside presses, refreshes missing skins in the background', async () => {
  const page = await openPage(ui, {
    config: {
      settings: { active_account: 'u1' },
      accounts: [{ uuid: 'u1', name: 'Rot', skin: null }, { uuid: 'u2', name: 'Blau', skin: null }],
      player: { signed_in: true, name: 'Rot', skin: null, slim: false, skin_error: null },
      holds: ['refresh_account_skins'],
    },
  });
  await booted(page);
  await withSkins(page);
  await page.evaluate(() => window.__fake.reply('refresh_account_skins', [{ uuid: 'u1', name: 'Rot', skin: makeSkin('#ff0000') }, { uuid: 'u2', name: 'Blau', skin: null }, { uuid: 'u3', name: 'Neu', skin: null }]));
  const open = () => page.evaluate(() => !!document.querySelector('.acct-menu'));
  await page.click('#nav .acct');
  await page.waitForSelector('.acct-menu');
  assert.equal(await page.$eval('#nav .acct', (b) => b.getAttribute('aria-expanded')), 'true');
  // The menu is open while the refresh is still out.
  await page.evaluate(() => window.__fake.release('refresh_account_skins'));
  await page.waitForFunction(() => document.querySelectorAll('.acct-menu .menu-item[data-uuid]').length === 3);
  assert.deepEqual((await calls(page, 'refresh_account_skins')).length, 1);
  await page.click('#nav .acct');
  assert.equal(await open(), false, 'a second click closes');
  await page.click('#nav .acct');
  await page.waitForSelector('.acct-menu');
  await page.keyboard.press('Escape');
  assert.equal(await open(), false);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('acct')), true);
  await page.click('#nav .acct');
  await page.waitForSelector('.acct-menu');
  await page.mouse.click(600, 600);
  assert.equal(await open(), false);
  await done(page);
});

test('sign-in: success reloads settings and player and toasts; failure shows its text', async () => {
  const page = await openPage(ui, { config: { replies: { refresh_skin: null } } });
  await booted(page);
  assert.equal(await page.$eval('#nav .acct', (b) => [b.className, b.textContent].join('|')), 'nav-item acct signin|Anmelden');
  await page.evaluate(() => window.__fake.fail('ms_login', 'login cancelled'));
  await page.click('#nav .acct');
  assert.deepEqual(await waitForToast(page), [{ text: 'login cancelled', error: true }]);
  await forgetToasts(page);
  await page.evaluate(() => {
    window.__fake.reply('ms_login', { uuid: 'u9', name: 'Alex' });
    window.__fake.db.settings.active_account = 'u9';
    window.__fake.db.player = { signed_in: true, name: 'Alex', skin: null, slim: true, skin_error: null };
  });
  const settingsCalls = (await calls(page, 'get_settings')).length;
  await page.evaluate(() => loginPrompt());
  await page.click('#modal button.primary');
  await page.waitForFunction(() => document.querySelector('#nav .acct').title === 'Konto: Alex');
  assert.deepEqual(await seenToasts(page), [{ text: 'Angemeldet als Alex', error: false }]);
  assert.equal((await calls(page, 'get_settings')).length, settingsCalls + 1);
  assert.equal(await page.evaluate(() => [state.settings.active_account, document.querySelector('#modal').hidden].join()), 'u9,true');
  await done(page);
});

test('skin refresh: a new skin updates the button; a reply for a switched account is dropped', async () => {
  const page = await openPage(ui, {
    config: {
      settings: { active_account: 'u1' },
      player: { signed_in: true, name: 'Rot', skin: null, slim: false, skin_error: null },
      replies: { refresh_skin: { signed_in: true, name: 'Rot', skin: null, slim: false, skin_error: null } },
    },
  });
  await booted(page);
  await withSkins(page);
  await page.evaluate(() => {
    window.__before = document.querySelector('#nav .acct canvas');
  });
  await page.evaluate(async () => {
    await refreshSkin();
  });
  assert.equal(await page.evaluate(() => document.querySelector('#nav .acct canvas') === window.__before), true, 'an equal reply changes nothing');
  await page.evaluate(async () => {
    window.__fake.reply('refresh_skin', { signed_in: true, name: 'Rot', skin: makeSkin('#123456'), slim: false, skin_error: null });
    window.__fake.hold('refresh_skin');
    const p = refreshSkin();
    state.settings.active_account = 'u2';
    window.__fake.release('refresh_skin');
    await p;
  });
  assert.equal(await page.evaluate(() => state.player.skin), null, 'dropped');
  await page.evaluate(async () => {
    await refreshSkin();
  });
  assert.match(await page.evaluate(() => state.player.skin), /^data:image\/png/);
  assert.equal(await page.evaluate(() => document.querySelector('#nav .acct canvas') !== window.__before), true);
  await done(page);
});

test('skin cache: at most 12, the oldest decoded again; a broken skin shows the default one; heads draw face and hat', async () => {
  const page = await openPage(ui);
  await booted(page);
  await withSkins(page);
  const got = await page.evaluate(async () => {
    const urls = Array.from({ length: 13 }, (_, i) => makeSkin(`rgb(${i * 10}, 0, 0)`));
    const first = skinImage(urls[0]);
    const kept = urls.slice(1, 12).map((u) => skinImage(u));
    const sameWhileKept = skinImage(urls[0]) === first;
    skinImage(urls[12]);
    const stillKept = kept.every((img, i) => skinImage(urls[i + 1]) === img);
    const again = skinImage(urls[0]) !== first;
    // The page's own listeners on a skin come first, so once the test's
    // own one hears the event the page has handled it.
    const broken = skinImage('data:image/png;base64,AAAA');
    await new Promise((r) => broken.addEventListener('error', r, { once: true }));
    const headSkin = makeSkin('#ff0000', '#00ff00');
    const head = headCanvas(headSkin);
    await loaded(skinImage(headSkin));
    return { sameWhileKept, stillKept, again, broken: broken.src.endsWith('art/default-skin.png'), size: skinCache.size, head: headPx(head), cls: head.className };
  });
  assert.deepEqual(got, { sameWhileKept: true, stillKept: true, again: true, broken: true, size: 12, head: [[0, 255, 0], [255, 0, 0]], cls: 'avatar' });
  await done(page);
});

test('figure boxes: wide, slim and old skins', async () => {
  const page = await openPage(ui);
  await booted(page);
  const got = await page.evaluate(() => {
    const pick = (boxes) => Object.fromEntries(boxes.map((b) => [b.name, { c: b.center.slice(0, 2), s: b.size.map((v) => +v.toFixed(2)), front: b.regions.front, top: b.regions.top }]));
    return { wide: pick(skinBoxes(false, false)), slim: pick(skinBoxes(true, false)), old: pick(skinBoxes(false, true)) };
  });
  assert.deepEqual(Object.keys(got.wide), ['head', 'body', 'rightArm', 'leftArm', 'rightLeg', 'leftLeg', 'hat', 'jacket', 'rightSleeve', 'leftSleeve', 'rightTrousers', 'leftTrousers']);
  assert.deepEqual(got.wide.head, { c: [0, -12], s: [8, 8, 8], front: [8, 8, 8, 8], top: [8, 0, 8, 8] });
  assert.deepEqual(got.wide.hat, { c: [0, -12], s: [8.56, 8.56, 8.56], front: [40, 8, 8, 8], top: [40, 0, 8, 8] });
  assert.deepEqual(got.wide.body, { c: [0, -2], s: [8, 12, 4], front: [20, 20, 8, 12], top: [20, 16, 8, 4] });
  assert.deepEqual(got.wide.rightArm, { c: [-6, -2], s: [4, 12, 4], front: [44, 20, 4, 12], top: [44, 16, 4, 4] });
  assert.deepEqual(got.wide.leftArm, { c: [6, -2], s: [4, 12, 4], front: [36, 52, 4, 12], top: [36, 48, 4, 4] });
  assert.deepEqual(got.wide.leftLeg, { c: [2, 10], s: [4, 12, 4], front: [20, 52, 4, 12], top: [20, 48, 4, 4] });
  assert.deepEqual(got.wide.leftSleeve.front, [52, 52, 4, 12]);
  assert.deepEqual(got.wide.leftTrousers.front, [4, 52, 4, 12]);
  assert.deepEqual(got.wide.jacket, { c: [0, -2], s: [8.4, 12.6, 4.2], front: [20, 36, 8, 12], top: [20, 32, 8, 4] });
  // Slim arms: 3 pixels wide and half a pixel closer to the body.
  assert.deepEqual(got.slim.rightArm, { c: [-5.5, -2], s: [3, 12, 4], front: [44, 20, 3, 12], top: [44, 16, 3, 4] });
  assert.deepEqual(got.slim.leftArm.c, [5.5, -2]);
  // Old skins: the left limbs wear the right limbs' texture, only the hat on top.
  assert.deepEqual(Object.keys(got.old), ['head', 'body', 'rightArm', 'leftArm', 'rightLeg', 'leftLeg', 'hat']);
  assert.deepEqual(got.old.leftArm.front, got.old.rightArm.front);
  assert.deepEqual(got.old.leftLeg.front, got.old.rightLeg.front);
  assert.deepEqual(got.old.leftArm.c, [6, -2]);
  await done(page);
});

test('figure faces: facing away is skipped, shading from the light, far faces first', async () => {
  const page = await openPage(ui);
  await booted(page);
  const got = await page.evaluate(() => {
    const head = skinBoxes(false, false).slice(0, 1);
    const front = figureFaces(head, 0, 0).map((f) => [f.face, f.shade]);
    const turned = figureFaces(head, -24, 0).map((f) => f.face);
    const tilted = figureFaces(head, 0, -30).map((f) => [f.face, f.shade]);
    const all = figureFaces(skinBoxes(false, false), -24, 10);
    const sorted = all.every((f, i) => i === 0 || all[i - 1].depth <= f.depth);
    return { front, turned, tilted, sorted };
  });
  // Straight on only the front shows; the light comes from the front-left and above.
  assert.deepEqual(got.front, [['front', 1]]);
  assert.deepEqual(got.turned.sort(), ['front', 'left']);
  assert.deepEqual(got.tilted.map((f) => f[0]).sort(), ['front', 'top']);
  assert.equal(got.tilted.find((f) => f[0] === 'top')[1], 0, 'the top faces the light');
  assert.equal(got.sorted, true);
  await done(page);
});

test('the figure is built once per skin, draws pixels, and old and slim skins draw too', async () => {
  const page = await openPage(ui);
  await booted(page);
  await withSkins(page);
  const got = await page.evaluate(async () => {
    const url = makeSkin('#ff0000');
    const a = skinFigure(url, false);
    const b = skinFigure(url, false);
    const c = skinFigure(url, true);
    document.querySelector('#view').replaceChildren(c);
    await loaded(skinImage(url));
    const canvas = c.querySelector('canvas');
    const g = canvas.getContext('2d');
    const mid = g.getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data;
    const oldSkin = makeSkin('#00ff00', null, 32);
    const old = skinFigure(oldSkin, false);
    document.querySelector('#view').replaceChildren(old);
    await loaded(skinImage(oldSkin));
    const oc = old.querySelector('canvas');
    const legs = oc.getContext('2d').getImageData(oc.width / 2 - 8, oc.height / 2 + 80, 1, 1).data;
    const dflt = skinFigure(null, false);
    return {
      same: a === b, rebuilt: a !== c, aria: c.getAttribute('aria-hidden'), frames: c.figure.frames,
      mid: [mid[0] > 100, mid[1], mid[2], mid[3]], legs: [legs[0], legs[1] > 100, legs[2], legs[3]], dflt: dflt.figKey,
    };
  });
  assert.deepEqual(got, {
    same: true, rebuilt: true, aria: 'true', frames: 1, mid: [true, 0, 0, 255], legs: [0, true, 0, 255], dflt: 'art/default-skin.png|wide',
  });
  await done(page);
});

test('figure motion: a short press spins once with a hop, a drag turns and coasts, nothing is drawn at rest', async () => {
  const page = await openPage(ui, { clock: 'install' });
  await booted(page);
  await withSkins(page);
  await page.evaluate(() => {
    const f = skinFigure(makeSkin('#ff0000'), false);
    f.style.margin = '100px';
    document.querySelector('#view').replaceChildren(f);
  });
  await page.waitForFunction(() => document.querySelector('.skinwrap canvas'));
  const fig = () => page.evaluate(() => {
    const f = document.querySelector('.skinwrap').figure;
    return { yaw: +f.yaw.toFixed(3), pitch: +f.pitch.toFixed(3), hop: +f.hop.toFixed(3), mode: f.mode, frames: f.frames };
  });
  const box = await page.$eval('.skinwrap canvas', (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  assert.deepEqual(await fig(), { yaw: -24, pitch: 0, hop: 0, mode: 'rest', frames: 1 });
  // From here the page's clock stands still and moves only by runFor: on a
  // busy machine the press would otherwise last longer and the spin would
  // run on between the release and the first step.
  await pauseClock(page);

  // A press that moves 5 pixels and lasts under 350 ms: a click, a full turn.
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + 5, box.y);
  assert.equal(await page.evaluate(() => document.querySelector('.skinwrap').classList.contains('grabbing')), true);
  await page.mouse.up();
  assert.equal((await fig()).mode, 'spin');
  await page.clock.runFor(375);
  const mid = await fig();
  assert.ok(mid.hop > 21 && mid.hop <= 22, `hops at the middle of the spin (${mid.hop})`);
  await page.clock.runFor(500);
  const spun = await fig();
  assert.deepEqual({ ...spun, frames: 0 }, { yaw: -20 + 360, pitch: 0, hop: 0, mode: 'rest', frames: 0 });
  await page.clock.runFor(500);
  assert.equal((await fig()).frames, spun.frames, 'nothing is drawn at rest');

  // A drag of 10 pixels: turns by 0.8 per pixel, then coasts and settles.
  await page.mouse.down();
  await page.mouse.move(box.x + 10, box.y, { steps: 2 });
  await page.mouse.move(box.x + 15, box.y - 10);
  const dragged = await fig();
  assert.deepEqual([dragged.yaw, dragged.pitch, dragged.mode], [340 + 8, 4, 'drag']);
  await page.mouse.up();
  assert.equal((await fig()).mode, 'coast');
  await page.clock.runFor(3000);
  const coasted = await fig();
  assert.equal(coasted.mode, 'rest');
  assert.ok(coasted.yaw > 348 + 40, `coasts on (${coasted.yaw})`);
  assert.ok(coasted.pitch > 4 && coasted.pitch <= 25, `pitch coasts and stays in range (${coasted.pitch})`);
  // Pitch is held between -35 and 25 degrees.
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x, box.y - 400, { steps: 4 });
  assert.equal((await fig()).pitch, 25);
  await page.mouse.move(box.x, box.y + 400, { steps: 4 });
  assert.equal((await fig()).pitch, -35);
  await page.mouse.up();
  await done(page);
});

test('in English: the account button, the menu and the sign-in prompt', async () => {
  const page = await openPage(ui, {
    config: {
      settings: { language: 'en', active_account: 'u1' },
      accounts: [{ uuid: 'u1', name: 'Rot', skin: 'data:image/png;base64,AAAA' }],
      player: { signed_in: true, name: 'Rot', skin: null, slim: false, skin_error: null },
      replies: { refresh_skin: null },
    },
  });
  await booted(page);
  assert.deepEqual(await page.$eval('#nav .acct', (b) => [b.title, b.getAttribute('aria-label')]), ['Account: Rot', 'Switch account, signed in as Rot']);
  await page.click('#nav .acct');
  await page.waitForSelector('.acct-menu');
  assert.equal(await page.$eval('.acct-menu', (m) => m.textContent), 'Switch accountRot+Add account');
  await page.keyboard.press('Escape');
  await page.evaluate(() => loginPrompt());
  assert.equal(await page.$eval('#modal .dialog', (d) => d.textContent),
    'Sign-in neededTo play you need a Microsoft account with Minecraft: Java Edition.Sign in with Microsoft');
  await done(page);
});
