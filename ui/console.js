'use strict';
// Console window: one instance's game output, streamed live. The shell opens
// it as "console.html?id=<instance id>".

const LOG_MAX_LINES = 3000;
const LOG_BOTTOM_SLACK = 24;
// Instance ids: 1 to 64 ASCII letters, digits, "-" or "_".
const INSTANCE_ID = /^[A-Za-z0-9_-]{1,64}$/;

const bridge = () => window.__QM__;
const logEl = document.getElementById('log');
const copyBtn = document.getElementById('copy');
const clearBtn = document.getElementById('clear');
let chunks = [];

// Appends one batch whole as one text node, drops the oldest nodes beyond
// LOG_MAX_LINES and follows the bottom only when the view sat there.
function appendLines(lines) {
  if (!lines.length) return;
  const atBottom = logEl.scrollTop + logEl.clientHeight >= logEl.scrollHeight - LOG_BOTTOM_SLACK;
  const node = document.createTextNode((logEl.firstChild ? '\n' : '') + lines.join('\n'));
  logEl.append(node);
  chunks.push({ node, count: lines.length });
  let total = chunks.reduce((n, c) => n + c.count, 0);
  while (total > LOG_MAX_LINES && chunks.length > 1) {
    const old = chunks.shift();
    old.node.remove();
    total -= old.count;
    const first = logEl.firstChild;
    if (first && first.data.startsWith('\n')) first.data = first.data.slice(1);
  }
  if (atBottom) logEl.scrollTop = logEl.scrollHeight;
}

function translateButtons() {
  copyBtn.textContent = tr('Kopieren');
  clearBtn.textContent = tr('Leeren');
}

async function start() {
  const id = new URLSearchParams(location.search).get('id') || '';
  if (!INSTANCE_ID.test(id)) return;
  try {
    const settings = await bridge().invoke('get_settings', {});
    LANG = settings && settings.language === 'en' ? 'en' : 'de';
  } catch {
    // keep the default language
  }
  translateButtons();

  clearBtn.addEventListener('click', async () => {
    try {
      await bridge().invoke('clear_log', { id });
    } catch {
      return;
    }
    logEl.replaceChildren();
    chunks = [];
  });
  copyBtn.addEventListener('click', () => {
    if (navigator.clipboard) navigator.clipboard.writeText(logEl.textContent).catch(() => {});
  });

  try {
    appendLines(await bridge().invoke('get_log', { id }));
    logEl.scrollTop = logEl.scrollHeight;
  } catch {
    // an empty log until the game writes
  }
  bridge().listen('game-log', (e) => {
    const [from, lines] = e.payload || [];
    if (from === id && Array.isArray(lines)) appendLines(lines);
  });
}

start();
