// Test harness: serves the real ui/ files from a loopback server (with the
// window's content security policy as a header, as the shell does), drives
// Debian's Chromium through playwright-core and puts the fake backend into
// every page before its scripts run. Clock and time zone are fixed.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { before, after } from 'node:test';
import assert from 'node:assert/strict';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '../../ui');
const FAKE = path.join(here, 'fake-backend.js');

// Saturday 14 June 2025, 12:00 in Berlin.
export const NOW = new Date('2025-06-14T10:00:00Z');
export const NOW_SECS = Math.floor(NOW.getTime() / 1000);
export const TIME_ZONE = 'Europe/Berlin';

export const CSP = [
  "default-src 'self'",
  "img-src 'self' data: blob: https://launchercontent.mojang.com quillomere: http://quillomere.localhost https://cdn.modrinth.com https://media.forgecdn.net https://media.curseforge.com https://edge.forgecdn.net",
  "style-src 'self' 'unsafe-inline'",
  "script-src 'self'",
  'connect-src ipc: http://ipc.localhost',
].join('; ');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml', '.webp': 'image/webp', '.woff2': 'font/woff2',
};

function serve() {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const file = path.join(UI_DIR, decodeURIComponent(url.pathname));
    if (!file.startsWith(UI_DIR + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': CSP,
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// One browser and server per test file.
export async function startUi() {
  const server = await serve();
  // launch() gives the browser a fresh temporary profile of its own.
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const base = `http://127.0.0.1:${server.address().port}/`;
  return {
    base,
    browser,
    async close() {
      await browser.close();
      await new Promise((r) => server.close(r));
    },
  };
}

// The browser and server of the calling test file: started before its first
// test and closed after its last. Pass the returned object to openPage.
export function useUi() {
  const ui = {};
  before(async () => {
    Object.assign(ui, await startUi());
  });
  after(async () => {
    await ui.close();
  });
  return ui;
}

// Ends a test's page after checking that it saw no script error or policy
// violation.
export async function done(page) {
  assert.deepEqual(page.problems, []);
  await page.context().close();
}

// Opens a page of ours against a fresh fake backend. `config` may hold
// settings, instances, accounts, running, logs, player, replies, failures
// and delays. `clock` is 'fixed' (the date stands still, timers run),
// 'install' (fake timers: time runs on as usual until the test pauses it,
// and the test can move it ahead) or 'real';
// `now` is the date the clock starts from. Script errors and policy
// violations are collected in page.problems, requests for outside
// addresses (failed locally) in page.outside. `locale` is the browser's
// own language and region; the page takes no format from it.
export async function openPage(ui, { config = {}, file = 'index.html', viewport = { width: 1300, height: 800 }, clock = 'fixed', now = NOW, locale = 'de-DE' } = {}) {
  const context = await ui.browser.newContext({ timezoneId: TIME_ZONE, locale, viewport });
  const page = await context.newPage();
  page.once('close', () => context.close().catch(() => {}));
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource|ERR_UNKNOWN_URL_SCHEME/.test(m.text())) page.problems.push(m.text());
  });
  // Nothing leaves the machine: a request for any other address (a
  // catalogue or feed picture) fails here as an unreachable host would, and
  // is kept in page.outside, the request log tests read.
  page.outside = [];
  await context.route((url) => !url.href.startsWith(ui.base), (route) => {
    page.outside.push(route.request().url());
    return route.fulfill({ status: 404 });
  });
  if (clock === 'fixed') await page.clock.setFixedTime(now);
  else if (clock === 'install') await page.clock.install({ time: now });
  await page.addInitScript((c) => {
    window.__QM_FAKE_CONFIG__ = c;
  }, config);
  await page.addInitScript({ path: FAKE });
  // Every toast ever shown, in order: a toast can time out on a busy machine
  // before a test looks at the screen. The box is watched from the end of
  // parsing, before the page's deferred scripts run: a toast of the start
  // (a failing get_settings) is shown before DOMContentLoaded.
  await page.addInitScript(() => {
    window.__seenToasts = [];
    document.addEventListener('readystatechange', () => {
      const box = document.readyState === 'interactive' && document.querySelector('#toast');
      if (!box) return;
      new MutationObserver((changes) => {
        for (const change of changes)
          for (const node of change.addedNodes)
            if (node.classList?.contains('toast')) window.__seenToasts.push({ text: node.textContent, error: node.classList.contains('error') });
      }).observe(box, { childList: true });
    });
  });
  await page.goto(ui.base + file);
  return page;
}

// Waits until the first view has been swapped in.
// Stops the clock of a page opened with clock 'install' where it stands:
// from here its time and its timers move only by page.clock.runFor, however
// long the machine takes between two steps. (pauseAt alone needs a moment
// still ahead of the page's time, which a busy machine can pass first.) The
// date is held first, then the timers, then the date moves with them again.
export async function pauseClock(page) {
  const at = await page.evaluate(() => Date.now());
  await page.clock.setFixedTime(at);
  await page.clock.pauseAt(at);
  await page.clock.setSystemTime(at);
}

export async function booted(page) {
  await page.waitForFunction(() => !!document.querySelector('#view').dataset.route);
}

export const calls = (page, cmd) => page.evaluate((c) => window.__fake.called(c), cmd);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
// A toast goes away after a few seconds, sooner than a busy machine's test
// may look: tests read every toast shown since the page opened (or since
// forgetToasts), gone or not, each as { text, error }, the update banner
// among them. A check that no toast came first waits for what shows that the
// answer in question was handled.
export const seenToasts = (page) => page.evaluate(() => window.__seenToasts);
// Waits until at least `count` toasts matching `want` ({ text, error }, either
// or both; {} for any) have been shown; returns every toast seen.
export async function waitForToast(page, want = {}, count = 1) {
  await page.waitForFunction(([w, n]) => window.__seenToasts.filter((t) =>
    (w.text === undefined || t.text === w.text) && (w.error === undefined || t.error === w.error)).length >= n, [want, count]);
  return seenToasts(page);
}
// Forgets the toasts seen so far: the next case on the same page starts with none.
export const forgetToasts = (page) => page.evaluate(() => {
  window.__seenToasts.length = 0;
});
// The toasts on screen now: only for tests of how long a toast stays.
export const toasts = (page) => page.$$eval('#toast .toast', (els) => els.map((e) => ({ text: e.textContent, error: e.classList.contains('error') })));
export const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Waits until the page is ready to be looked at: its fonts loaded, nothing
// marked busy, every list item in sight filled, every picture in sight
// loaded (or failed), no animation
// that ends still running, and then two more frames for what is patched
// once a frame.
export async function settled(page) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => {
    const inSight = (el) => {
      const r = el.getBoundingClientRect();
      return r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
    };
    return !document.querySelector('[aria-busy="true"]')
      && ![...document.querySelectorAll('.unfilled')].some(inSight)
      && [...document.images].every((img) => img.complete || (img.loading === 'lazy' && !inSight(img)))
      && document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity);
  });
  await frame(page);
}
