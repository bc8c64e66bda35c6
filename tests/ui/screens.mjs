// Screenshots for review by eye (not a test): the frame with the shared
// widgets, a dialog, toasts and the update banner, per palette, at the
// smallest and a common window size, and the console page.
//   node screens.mjs [output folder, default /tmp/qm-screens]
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startUi, openPage, booted, NOW_SECS } from './harness.mjs';

const out = process.argv[2] || '/tmp/qm-screens';
mkdirSync(out, { recursive: true });
const ui = await startUi();
const SIZES = [[860, 560], [1300, 800]];

for (const [width, height] of SIZES) {
  for (const color of ['blue', 'halloween', 'gold', 'newyear']) {
    const page = await openPage(ui, {
      viewport: { width, height },
      config: {
        settings: { color, animations: false },
        player: { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: null },
      },
    });
    await booted(page);
    await page.evaluate((now) => {
      const inst = (id, loader, v, played, secs) => ({ id, name: id, loader, mc_version: v, last_played: played, playtime_secs: secs });
      const card = (i) => h('div', { class: 'card', style: 'display: flex; gap: 14px; align-items: center' },
        instIcon(i), h('div', { style: 'flex: 1; min-width: 0; display: grid; gap: 6px' },
          h('h3', {}, i.name), tags(i), h('div', { class: 'small dim' }, metaLine(i)), statusLine(i)),
        h('button', { class: 'primary' }, 'Spielen'));
      state.running.add('Technik');
      state.progress = { stage: 'assets', done: 1234, total: 3400 };
      VIEWS.home = (box) => box.append(
        h('div', { class: 'kicker' }, 'Willkommen zurück'), h('h1', {}, 'Steve'),
        h('div', { style: 'display: grid; grid-template-columns: repeat(auto-fill, minmax(270px, 1fr)); gap: 6px' },
          card(inst('Abenteuer', 'fabric', '1.21.4', now - 600, 7300)),
          card(inst('Technik', 'neoforge', '1.20.1', now - 90000, 400 * 3600)),
          card(inst('Klassik', 'vanilla', '1.8.9', 0, 0)),
          card(inst('Zauberei', 'forge', '1.12.2', now - 4000, 50)),
          card(inst('Quilt', 'quilt', '1.19.2', now - 30, 600))),
        h('h2', { style: 'margin-top: 20px' }, 'Steuerung'),
        h('div', { style: 'display: flex; flex-wrap: wrap; gap: 10px; align-items: center' },
          dropdown({ options: [['a', 'Automatisch'], ['b', 'Blau']], value: 'a', label: 'Farbe' }),
          segmented([['m', 'Mods'], ['r', 'Ressourcen'], ['s', 'Shader']], 'm', () => {}),
          h('button', {}, 'Normal'), h('button', { class: 'danger' }, 'Löschen'), h('button', { class: 'ghost' }, 'Ghost'),
          h('input', { placeholder: 'Suchen …' }), cube('vanilla', 'sm'), cube('quilt'), logo(null)),
        h('h2', { style: 'margin-top: 20px' }, 'Lädt'), skeleton(2, 60));
      return render();
    }, NOW_SECS);
    await page.evaluate(() => {
      toast('Import läuft …');
      toast('Spiel beendet mit Code 1', true);
    });
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: path.join(out, `main-${color}-${width}x${height}.png`) });
    if (color === 'blue') {
      await page.evaluate(() => window.__fake.emit('game-crashed', ['Technik', { kind: 'missing_dependency', subject: 'fabric-api' }]));
      await page.screenshot({ path: path.join(out, `dialog-${width}x${height}.png`) });
      await page.evaluate(() => {
        closeModal();
        document.querySelector('#dropzone').hidden = false;
      });
      await page.screenshot({ path: path.join(out, `drop-${width}x${height}.png`) });
      await page.evaluate(() => {
        document.querySelector('#dropzone').hidden = true;
        go('library');
      });
      await page.screenshot({ path: path.join(out, `nav-library-${width}x${height}.png`) });
    }
    await page.context().close();
  }
  const log = Array.from({ length: 80 }, (_, i) => `[12:00:${String(i % 60).padStart(2, '0')}] [Render thread/INFO]: Zeile ${i} mit einem recht langen Text, der umbrechen muss, wenn das Fenster schmal ist`);
  const page = await openPage(ui, { viewport: { width, height }, file: 'console.html?id=Technik', config: { logs: { Technik: log } } });
  await page.waitForFunction(() => window.__fake.listening('game-log') === 1);
  await page.screenshot({ path: path.join(out, `console-${width}x${height}.png`) });
  await page.context().close();
}
await ui.close();
console.log(out);
