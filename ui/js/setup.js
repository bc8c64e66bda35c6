'use strict';
// First-start wizard: language, colour, accounts and done, over the whole
// window until it is finished or skipped.

const SETUP_STEPS = 4;
const SETUP_FADE_MS = 180;
let setupCard = null;
let setupHideTimer = null;

// Shows the wizard at a step; the card is built once per showing and the
// page behind it is out of reach (no focus, no clicks) while it is open.
// Update banners wait under it: in a small window they would cover its
// buttons.
function showSetup(step = 0) {
  state.setupStep = step;
  clearTimeout(setupHideTimer);
  const layer = $('#setup');
  layer.classList.remove('out');
  setupCard = dialogShell({ class: 'setup-card', label: 'Einrichtung' });
  layer.replaceChildren(setupCard);
  layer.hidden = false;
  $('#app').inert = true;
  document.body.classList.add('setup-open');
  renderSetup();
}

function setupGo(step) {
  state.setupStep = step;
  renderSetup();
}

function renderSetup() {
  if (!setupCard) return;
  const step = Math.min(Math.max(state.setupStep || 0, 0), SETUP_STEPS - 1);
  const last = step === SETUP_STEPS - 1;
  setupCard.setAttribute('aria-label', tr('Einrichtung'));
  const dots = h('div', { class: 'setup-dots', 'aria-hidden': 'true' },
    Array.from({ length: SETUP_STEPS }, (_, i) => h('span', { class: i === step ? 'dot on' : i < step ? 'dot done' : 'dot' })));
  const primary = last
    ? h('button', { type: 'button', class: 'primary setup-next', onclick: finishSetup }, 'Los geht\'s')
    : h('button', { type: 'button', class: 'primary setup-next', onclick: () => setupGo(step + 1) }, 'Weiter');
  refill(setupCard,
    h('div', { class: 'setup-top' }, dots,
      last ? null : h('button', { type: 'button', class: 'ghost sm setup-skip', onclick: finishSetup }, 'Überspringen')),
    h('div', { class: `setup-body setup-step-${step}` }, SETUP_BODIES[step]()),
    h('div', { class: 'setup-bottom' },
      step > 0 ? h('button', { type: 'button', class: 'setup-back', onclick: () => setupGo(step - 1) }, 'Zurück') : null,
      h('div', { class: 'setup-spacer' }),
      primary));
  primary.focus();
}

const SETUP_BODIES = [
  () => {
    const lang = state.settings && state.settings.language === 'en' ? 'en' : 'de';
    return [
      h('h1', {}, 'Willkommen bei Quillomere Launcher'),
      h('p', { class: 'dim' }, 'Wähle deine Sprache'),
      h('div', { class: 'setup-langs' }, LANGUAGES.map(([key, label]) => h('button', {
        type: 'button', class: 'lg setup-lang', 'data-lang': key, 'aria-pressed': String(key === lang),
        onclick: async () => {
          try {
            await saveSettings({ language: key });
          } catch {
            return;
          }
          renderNav();
          renderSetup();
        },
      }, label))),
      h('p', { class: 'small dim' }, 'Du kannst das später in den Optionen ändern.'),
    ];
  },
  () => [
    h('h1', {}, 'Wähle dein Aussehen'),
    h('div', { class: 'setup-preview', role: 'img', 'aria-label': 'Vorschau' }),
    h('div', { class: 'field' }, h('div', { class: 'field-label small dim' }, 'Farbe'), colorSwatches(renderSetup)),
  ],
  () => {
    const list = accountCache || [];
    if (!accountCache) {
      listAccounts(true).then(() => {
        if (setupCard && state.setupStep === 2 && accountCache) renderSetup();
      }, () => {});
    }
    return [
      h('h1', {}, 'Minecraft-Konten'),
      h('p', { class: 'dim' }, 'Melde dich mit deinem Microsoft-Konto an. Du kannst mehrere Konten hinzufügen und später oben wechseln.'),
      list.length
        ? h('div', { class: 'acct-list' }, list.map((a) => h('div', { class: 'acct-row', 'data-uuid': a.uuid },
          headCanvas(a.skin), h('span', { class: 'acct-name' }, nameText(a.name)))))
        : h('p', { class: 'small dim setup-none' }, 'Noch kein Konto angemeldet.'),
      h('div', { class: 'actions' }, h('button', { type: 'button', class: 'primary setup-add', onclick: addAccount }, 'Microsoft-Konto hinzufügen')),
      h('p', { class: 'small dim' }, 'Zum Spielen ist ein Microsoft-Konto nötig. Du kannst es auch später hinzufügen.'),
    ];
  },
  () => [
    h('h1', {}, 'Alles bereit'),
    h('p', { class: 'dim' }, 'Du kannst jetzt Modpacks entdecken, Instanzen anlegen und spielen.'),
  ],
];

// Stores that the setup is done, then fades the wizard out; when storing
// fails the wizard stays (the toast tells why). A click while it fades out
// (its buttons are there until the fade ends) does nothing more.
async function finishSetup() {
  if (!setupCard) return;
  try {
    await saveSettings({ setup_done: true });
  } catch {
    return;
  }
  const layer = $('#setup');
  layer.classList.add('out');
  setupCard = null;
  $('#app').inert = false;
  document.body.classList.remove('setup-open');
  clearTimeout(setupHideTimer);
  setupHideTimer = setTimeout(() => {
    layer.hidden = true;
    layer.classList.remove('out');
    layer.replaceChildren();
  }, SETUP_FADE_MS);
  renderNav();
  render();
}
