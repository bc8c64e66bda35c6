// A library of 300 instances in Chromium against the fake backend of the
// front-end tests: the time until the library view is painted, the time
// until one card shows a state change (a press of "Spielen", a game start),
// and the frame times while the view scrolls. Each figure is printed beside
// a reference measured in the same run: the whole view built again (what
// every state change cost before cards were patched one at a time), and the
// same scroll with every card laid out (content visibility switched off).
//
//   node bench/ui_library.mjs [instances, default 300] [rounds, default 7]
//
// Needs tests/ui/node_modules (scripts/setup.sh installs it) and Debian's
// Chromium. Figures are medians of the rounds; frames are the 95th
// percentile of all scroll frames of all rounds.
import { startUi, openPage, booted, NOW_SECS } from '../tests/ui/harness.mjs';

const COUNT = Number(process.argv[2] || 300);
const ROUNDS = Number(process.argv[3] || 7);
const LOADERS = ['vanilla', 'fabric', 'quilt', 'forge', 'neoforge'];

const instances = Array.from({ length: COUNT }, (_, i) => ({
  id: `pack-${i}`,
  name: `Modpack ${i + 1}${i % 7 === 0 ? ' mit einem recht langen Namen' : ''}`,
  mc_version: `1.${21 - (i % 12)}.${i % 5}`,
  loader: LOADERS[i % LOADERS.length],
  created: COUNT - i,
  last_played: i % 3 ? NOW_SECS - i * 3600 : null,
  playtime_secs: i % 4 ? i * 977 : 0,
}));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const p95 = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * 0.95))];
};

async function round(ui) {
  const page = await openPage(ui, {
    clock: 'real',
    viewport: { width: 1300, height: 800 },
    config: {
      instances,
      player: { signed_in: true, name: 'Steve', skin: null, slim: false, skin_error: null },
      replies: { launch_instance: null },
    },
  });
  await booted(page);
  const r = await page.evaluate(async () => {
    // Waits until the next frame has been produced after the current task,
    // so a time taken there includes style, layout and paint.
    const painted = () => new Promise((r1) => requestAnimationFrame(() => setTimeout(r1, 0)));
    const out = {};
    await listInstances();
    let t = performance.now();
    await go('library');
    await painted();
    out.open = performance.now() - t;

    // One card changes: "Spielen" pressed, then the game starts.
    const inst = state.instances[150];
    const card = () => document.querySelector(`#view .inst-card[data-id="${inst.id}"]`);
    t = performance.now();
    play(inst);
    while (!card() || !card().classList.contains('busy')) await new Promise((r2) => setTimeout(r2, 0));
    await painted();
    out.change = performance.now() - t;
    t = performance.now();
    window.__fake.emit('game-started', inst.id);
    while (!card() || !card().querySelector('.status-run')) await new Promise((r2) => setTimeout(r2, 0));
    await painted();
    out.started = performance.now() - t;

    // Reference: the whole view built and swapped in again.
    t = performance.now();
    await render();
    await painted();
    out.rebuild = performance.now() - t;

    // Scrolling: 60 frames of 90 pixels each, frame time between frames.
    const scroll = async () => {
      const view = document.querySelector('#view');
      view.scrollTop = 0;
      await painted();
      const times = [];
      let last = performance.now();
      for (let i = 0; i < 60; i++) {
        await new Promise((r2) => requestAnimationFrame(r2));
        const now = performance.now();
        times.push(now - last);
        last = now;
        view.scrollTop += 90;
      }
      return times;
    };
    out.frames = await scroll();
    const style = document.createElement('style');
    style.textContent = '.inst-card { content-visibility: visible !important; }';
    document.head.append(style);
    out.framesAll = await scroll();
    style.remove();
    return out;
  });
  await page.context().close();
  return r;
}

const ui = await startUi();
const results = [];
try {
  await round(ui); // warm-up: the browser's caches
  for (let i = 0; i < ROUNDS; i++) results.push(await round(ui));
} finally {
  await ui.close();
}
const ms = (v) => `${v.toFixed(1)} ms`;
const m = (key) => median(results.map((r) => r[key]));
const frames = p95(results.flatMap((r) => r.frames));
const framesAll = p95(results.flatMap((r) => r.framesAll));
const rows = [
  ['library painted', ms(m('open')), 'target < 200 ms', `reference: whole view rebuilt ${ms(m('rebuild'))}`],
  ['one card: "Spielen" pressed', ms(m('change')), 'target < 16 ms', `reference: whole view rebuilt ${ms(m('rebuild'))}`],
  ['one card: game started', ms(m('started')), 'target < 16 ms', `reference: whole view rebuilt ${ms(m('rebuild'))}`],
  ['scroll frame, 95th percentile', ms(frames), 'target < 20 ms', `reference: every card laid out ${ms(framesAll)}`],
];
console.log(`library of ${COUNT} instances, Chromium, median of ${ROUNDS} rounds`);
const width = rows.map((row) => row.map((c) => c.length)).reduce((a, b) => a.map((x, i) => Math.max(x, b[i])));
for (const row of rows) console.log(row.map((c, i) => c.padEnd(width[i])).join('  '));
