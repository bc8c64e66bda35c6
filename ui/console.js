'use strict';
// Console window: one instance's game output, streamed live. The shell opens
// it as "console.html?id=<instance id>".

// Instance ids: 1 to 64 ASCII letters, digits, "-" or "_".
const INSTANCE_ID = /^[A-Za-z0-9_-]{1,64}$/;

const bridge = () => window.__QM__;
const logEl = document.getElementById('log');
const copyBtn = document.getElementById('copy');
const clearBtn = document.getElementById('clear');
let chunks = [];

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
    appendLog(logEl, chunks, await bridge().invoke('get_log', { id }));
    logEl.scrollTop = logEl.scrollHeight;
  } catch {
    // an empty log until the game writes
  }
  bridge().listen('game-log', (e) => {
    const [from, lines] = e.payload || [];
    if (from === id && Array.isArray(lines)) appendLog(logEl, chunks, lines);
  });
}

start();
