// A library of 300 instances in Chromium against the fake backend of the
// front-end tests: the time until the library view is painted (its first
// screen) and until every card is in place, the time
// until one card shows a state change (a press of "Spielen", a game start:
// the script's work, and with the frame that paints it), and the frame times
// while the view scrolls. Each figure is printed beside a reference measured
// in the same run: the whole view built again (what every state change cost
// before cards were changed one at a time), a frame with nothing changed
// (this machine's floor), and the same scroll with every card laid out
// (content visibility switched off). The load average is printed too: on a
// busy machine every frame is slow, changed or not.
//
//   node bench/ui_library.mjs [instances, default 300] [rounds, default 7]
//
// Needs tests/ui/node_modules (scripts/setup.sh installs it) and Debian's
// Chromium. Figures are medians of the rounds; frames are the 95th
// percentile of all scroll frames of all rounds.
import os from 'node:os';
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
    // Every card is in place with the view; those near it are filled in
    // the frame after.
    await painted();
    out.filled = performance.now() - t;

    // The frame floor of this machine: one frame with nothing changed.
    t = performance.now();
    await painted();
    out.idle = performance.now() - t;

    // One card changes: "Spielen" pressed, then the game starts. The script
    // time is the work until the card shows the change; the frame time adds
    // the browser's style, layout and paint of that frame.
    const inst = state.instances[150];
    const card = () => document.querySelector(`#view .inst-card[data-id="${inst.id}"]`);
    const until = async (ok) => {
      while (!ok()) await new Promise((r2) => setTimeout(r2, 0));
    };
    t = performance.now();
    play(inst);
    await until(() => card() && card().classList.contains('busy'));
    out.changeScript = performance.now() - t;
    await painted();
    out.change = performance.now() - t;
    t = performance.now();
    window.__fake.emit('game-started', inst.id);
    await until(() => card() && card().querySelector('.status-run'));
    out.startedScript = performance.now() - t;
    await painted();
    out.started = performance.now() - t;

    // Reference: the view built and swapped in again (its first screen).
    t = performance.now();
    await render();
    out.rebuildScript = performance.now() - t;
    await painted();
    out.rebuild = performance.now() - t;

    // Frame times of 60 frames, scrolling by `step` pixels after each.
    const frames = async (step) => {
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
        view.scrollTop += step;
      }
      return times;
    };
    const scroll = () => frames(90);
    out.frames = await scroll();
    out.framesIdle = await frames(0);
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
const frames = (key) => p95(results.flatMap((r) => r[key]));
const rebuilt = `view built again (first screen): script ${ms(m('rebuildScript'))}, painted ${ms(m('rebuild'))}`;
const rows = [
  ['library painted', ms(m('open')), 'target < 200 ms', `reference: ${rebuilt}`],
  ['every card in place', ms(m('filled')), '', `reference: ${rebuilt}`],
  ['"Spielen" pressed, one card: script', ms(m('changeScript')), 'target < 16 ms', `reference: ${rebuilt}`],
  ['"Spielen" pressed, one card: painted', ms(m('change')), '', `reference: a frame with no change ${ms(m('idle'))}`],
  ['game started, one card: script', ms(m('startedScript')), 'target < 16 ms', `reference: ${rebuilt}`],
  ['game started, one card: painted', ms(m('started')), '', `reference: a frame with no change ${ms(m('idle'))}`],
  ['scroll frame, 95th percentile', ms(frames('frames')), 'target < 20 ms',
    `reference: every card laid out ${ms(frames('framesAll'))}; frames at rest ${ms(frames('framesIdle'))}`],
];
console.log(`library of ${COUNT} instances, Chromium, median of ${ROUNDS} rounds (load average ${os.loadavg()[0].toFixed(1)})`);
const width = rows.map((row) => row.map((c) => c.length)).reduce((a, b) => a.map((x, i) => Math.max(x, b[i])));
for (const row of rows) console.log(row.map((c, i) => c.padEnd(width[i])).join('  '));
