'use strict';
// Options (route "settings"): accounts, launcher updates and every setting,
// each stored at once; and the screenshots gallery (route "shots").

// Colour swatches: key, label, the swatch's paint.
const COLORS = [
  ['auto', 'Automatisch', 'conic-gradient(#3f7ae0, #f08a1c, #e0453a, #f2c94c, #3f7ae0)'],
  ['blue', 'Blau', '#3f7ae0'],
  ['green', 'Grün', '#4fb948'],
  ['red', 'Rot', '#e0503c'],
  ['gold', 'Gold', '#e0a91f'],
  ['purple', 'Lila', '#9a62e0'],
];
const LANGUAGES = [['de', 'Deutsch'], ['en', 'English']];
const CF_PROXY_HOST = 'cf-proxy.pimvaro.net';
// The largest value each number key's type holds; a larger one would fail
// the backend's strict reading instead of being clamped.
const U8_MAX = 255;
const U32_MAX = 4294967295;
const HOME_RECENT_MAX = 6;

// ---------------------------------------------------------------------------
// Controls. Each stores its key at once; a failed store (the toast tells
// it) shows the stored value again.

function setRow(label, control, hint) {
  return h('div', { class: 'set-row' },
    h('div', { class: 'set-text' }, h('div', { class: 'set-label' }, label), hint ? h('div', { class: 'small dim' }, hint) : null),
    control);
}

function switchControl(label, checked, onChange) {
  const input = h('input', { type: 'checkbox', role: 'switch', 'aria-label': label, checked });
  input.addEventListener('change', () => onChange(input));
  return [h('label', { class: 'switch' }, input, h('span', { class: 'knob', 'aria-hidden': 'true' })), input];
}

// A switch for one key. `on` says how a value reads: 'true' (ticked only
// when true) or 'unless-false' (ticked unless false). `after` runs once the
// value is stored.
function toggle(key, label, { on = 'true', hint = null, after = null } = {}) {
  const shown = (s) => (on === 'unless-false' ? s[key] !== false : s[key] === true);
  const [el, input] = switchControl(label, shown(state.settings || {}), async (box) => {
    try {
      await saveSettings({ [key]: box.checked });
    } catch {
      box.checked = shown(state.settings || {});
      return;
    }
    if (after) after();
  });
  input.dataset.key = key;
  return setRow(label, el, hint);
}

function moduleToggle(name, label) {
  const shown = (s) => !!(s.modules && s.modules[name] === true);
  const [el, input] = switchControl(label, shown(state.settings || {}), async (box) => {
    const s = state.settings || {};
    try {
      await saveSettings({ modules: { ...(s.modules || {}), [name]: box.checked } });
    } catch {
      box.checked = shown(state.settings || {});
    }
  });
  input.dataset.module = name;
  return setRow(label, el);
}

function numberField(key, label, { min, max, step = 1, typeMax = U8_MAX } = {}) {
  const input = h('input', { type: 'number', class: 'set-num', min, max, step, 'aria-label': label, 'data-key': key });
  const stored = () => String((state.settings || {})[key] ?? '');
  input.value = stored();
  input.addEventListener('change', async () => {
    const n = Number(input.value);
    if (input.value.trim() === '' || !Number.isFinite(n)) {
      input.value = stored();
      return;
    }
    try {
      await saveSettings({ [key]: Math.min(Math.max(Math.round(n), 0), typeMax) });
    } catch {
      // the stored value shows again below
    }
    input.value = stored();
  });
  return setRow(label, input);
}

// `optional`: an emptied field stores null (the key is then absent).
function textField(key, label, { placeholder = null, optional = false, secret = false } = {}) {
  const input = h('input', { type: secret ? 'password' : 'text', class: 'set-text-field', placeholder, 'aria-label': label, 'data-key': key, autocomplete: 'off', spellcheck: 'false' });
  const stored = () => (state.settings || {})[key] ?? '';
  input.value = stored();
  input.addEventListener('change', async () => {
    const value = optional && input.value === '' ? null : input.value;
    try {
      await saveSettings({ [key]: value });
    } catch {
      // the stored value shows again below
    }
    input.value = stored();
  });
  return setRow(label, input);
}

function choice(key, label, options, fallback, { number = false } = {}) {
  const s = state.settings || {};
  const value = options.some(([k]) => k === s[key]) ? s[key] : fallback;
  const box = dropdown({
    options, value, label,
    onChange: async (v) => {
      try {
        await saveSettings({ [key]: number ? Number(v) : v });
      } catch {
        const now = (state.settings || {})[key];
        box.value = options.some(([k]) => k === now) ? now : fallback;
      }
    },
  });
  box.dataset.key = key;
  return box;
}

// The colour swatches of the options and the wizard; `after` runs once the
// colour is stored.
function colorSwatches(after) {
  const current = (state.settings && state.settings.color) || 'auto';
  return h('div', { class: 'swatches', role: 'group', 'aria-label': 'Farbe' }, COLORS.map(([key, label, paint]) => h('button', {
    type: 'button', class: 'swatch', 'data-color': key, title: label, 'aria-label': label, 'aria-pressed': String(key === current),
    onclick: async () => {
      try {
        await saveSettings({ color: key });
      } catch {
        return;
      }
      after();
    },
  }, h('span', { class: 'swatch-paint', style: `background: ${paint}`, 'aria-hidden': 'true' }))));
}

function section(title, ...kids) {
  return h('section', { class: 'panel set-section' }, h('h2', {}, title), kids);
}

function smallText(text) {
  return h('p', { class: 'small dim' }, text);
}

// After a change that the whole page shows (colour, landscape, language).
function rerender() {
  return render();
}

// The page's version list follows these switches: the next create dialog
// fetches it anew.
function forgetVersionList() {
  versionsRequest = null;
  versionsReady = false;
}

// ---------------------------------------------------------------------------
// The options view

async function viewSettings(box) {
  const s = state.settings || {};
  const [accounts, version] = await Promise.all([
    listAccounts().catch(() => []),
    appVersion().catch(() => ''),
  ]);
  box.append(h('div', { class: 'view-head' }, h('h1', {}, 'Optionen')));
  box.append(h('div', { class: 'settings' },
    accountsSection(accounts || []),
    updateSection(version),
    section('Module', smallText('Blende aus, was du nicht brauchst.'),
      moduleToggle('discover', 'Entdecken'),
      moduleToggle('screenshots', 'Screenshots')),
    section('Aussehen',
      h('div', { class: 'field' }, h('div', { class: 'field-label small dim' }, 'Farbe'), colorSwatches(rerender)),
      smallText('Die Landschaft folgt dem Datum. Automatisch ist Blau, zu Halloween, Weihnachten und Silvester mit passenden Farben.'),
      h('div', { class: 'field' }, h('div', { class: 'field-label small dim' }, 'Sprache'),
        segmented(LANGUAGES, s.language === 'en' ? 'en' : 'de', async (lang) => {
          try {
            await saveSettings({ language: lang });
          } catch {
            render();
            return;
          }
          renderNav();
          render();
        })),
      toggle('scene', 'Landschaft in den Bannern', { on: 'unless-false', after: rerender }),
      toggle('seasonal', 'Jahreszeiten und Events (Halloween, Weihnachten, Silvester …)', { on: 'unless-false', after: rerender }),
      toggle('effects', 'Bewegte Effekte (Schnee, Feuerwerk, Blitze)', { on: 'unless-false', after: rerender }),
      toggle('skin_figure', '3D-Figur auf der Startseite', { on: 'unless-false', after: rerender }),
      toggle('show_playtime', 'Spielzeit anzeigen', { on: 'unless-false', after: rerender }),
      setRow('Versionsauswahl bei „Neues Modpack“',
        choice('version_picker', 'Versionsauswahl', [['fancy', 'Mit Bildern (schön)'], ['simple', 'Einfache Liste']], 'fancy')),
      toggle('show_snapshots', 'Snapshots und Pre-Releases anbieten', { after: forgetVersionList }),
      toggle('show_experimental', 'Experimentelle Versionen anbieten', { after: forgetVersionList }),
      toggle('show_april_fools', 'Aprilscherz-Versionen anbieten', { after: forgetVersionList }),
      numberField('pixel_scale', 'Pixelgröße (1–4)', { min: 1, max: 4 }),
      toggle('animations', 'Animationen'),
      toggle('compact_lists', 'Kompakte Listen'),
      h('div', { class: 'actions' }, h('button', { type: 'button', class: 'redo-setup', onclick: () => showSetup(0) }, 'Einrichtung wiederholen'))),
    section('Spiel',
      numberField('default_memory_mb', 'Standard-Arbeitsspeicher (MB)', { min: 512, max: 65536, step: 256, typeMax: U32_MAX }),
      textField('java_path', 'Java-Pfad', { placeholder: 'automatisch', optional: true }),
      textField('extra_jvm_args', 'Zusätzliche JVM-Argumente'),
      numberField('parallel_downloads', 'Parallele Downloads', { min: 1, max: 32 }),
      setRow('Nach dem Start des Spiels',
        choice('after_start', 'Nach dem Start des Spiels',
          [['keep', 'Launcher offen lassen'], ['minimize', 'Launcher minimieren'], ['close', 'Launcher schließen']], 'keep'),
        'Das Spiel läuft auch bei geschlossenem Launcher weiter. Beim nächsten Öffnen erkennt er es wieder. Mit eigenem Konsolenfenster wird nur minimiert.'),
      toggle('console_window', 'Konsole nach dem Start in einem eigenen Fenster öffnen'),
      toggle('multi_start', 'Weiteres Fenster eines laufenden Modpacks erlauben', { hint: 'Zeigt „Weiteres Fenster“, solange ein Modpack läuft.' }),
      toggle('crash_help', 'Absturz-Hilfe anzeigen', { hint: 'Erklärt in einfachen Worten, warum das Spiel abgestürzt ist, wenn der Launcher die Ursache erkennt.' }),
      toggle('content_groups', 'Gruppen im Mods-Tab anbieten'),
      toggle('groups_as_folders', 'Gruppen als Ordner zeigen', { hint: 'Aus: eine einfache Liste, die Gruppe steht als Tag an jedem Eintrag.' }),
      toggle('mod_updates', 'Mod-Updates im Mods-Tab anbieten', { hint: 'Zeigt die Schaltfläche „Nach Updates suchen“. Es wird nie von selbst gesucht.' }),
      toggle('mod_updates_autofilter', 'Nach der Update-Suche nur Mods mit Update zeigen'),
      toggle('sync_options', 'Minecraft-Einstellungen zwischen Modpacks teilen', { hint: 'Sichtfeld, Steuerung und Serverliste einmal einstellen. Jedes Modpack kann einzeln aussteigen.' })),
    section('Hinweise und Bildnachweis',
      smallText('Versionsbilder: ab 1.13 aus Mojangs öffentlichem Patch-Notes-Feed, für 1.6 bis 1.12 verkleinerte Bilder aus dem Minecraft Wiki; sie zeigen Spielmaterial von Mojang. Die Loader-Logos gehören den Projekten Fabric, Quilt, Minecraft Forge und NeoForged und dienen nur dazu, den Loader zu erkennen. Schrift: Rubik (SIL Open Font License).'),
      toggle('version_pictures', 'Versionsbilder anzeigen', { on: 'unless-false', hint: 'Aus: einfache gemalte Bilder, und beim Öffnen von „Neues Modpack“ wird nichts bei Mojang geladen.' })),
    section('Startseite',
      setRow('Zuletzt gespielte Welten und Server',
        choice('home_recent', 'Zuletzt gespielte Welten und Server',
          Array.from({ length: HOME_RECENT_MAX + 1 }, (_, n) => [n, n === 0 ? 'Nicht anzeigen' : String(n)]), 3, { number: true })),
      toggle('home_modpacks', 'Modpacks anzeigen', { on: 'unless-false' }),
      toggle('home_actions', 'Schnellaktionen anzeigen (Neues Modpack, Entdecken, Importieren)'),
      toggle('home_compact', 'Niedrigerer Banner'),
      smallText('Die 3D-Figur und die Landschaft stellst du unter Aussehen ein.')),
    s.discord_application_id ? section('Discord Rich Presence',
      smallText('Teilt nach dem Einschalten „Im Launcher“ oder „Spielt Minecraft“ mit deiner Discord-Desktop-App. Discord kann die Aktivität in deinem Profil anzeigen. Keine Konto-, Server-, Welt- oder Modpack-Namen.'),
      toggle('discord_presence', 'Aktivität mit Discord teilen'),
      smallText('Standardmäßig aus. Ausschalten entfernt die Anzeige. Discord muss lokal laufen; beim Schließen des Launchers endet die Anzeige, auch wenn Minecraft weiterläuft.')) : null,
    section('Quellen',
      toggle('modrinth_enabled', 'Modrinth'),
      toggle('curseforge_enabled', 'CurseForge'),
      toggle('curseforge_proxy', 'CurseForge über den pimvaro-Proxy', {
        hint: h('span', {}, 'Ohne eigenen Schlüssel gehen Suchanfragen und deine IP-Adresse über ', nameText(CF_PROXY_HOST), ' zu CurseForge. Aus: nur mit eigenem Schlüssel.'),
      }),
      textField('curseforge_key', 'Eigener CurseForge API-Key (optional)', { placeholder: 'leer lassen', secret: true }))));
}

// ---------------------------------------------------------------------------
// Accounts

function accountsSection(accounts) {
  const active = state.settings && state.settings.active_account;
  const rows = accounts.length
    ? h('div', { class: 'acct-list' }, accounts.map((a) => h('div', { class: 'acct-row', 'data-uuid': a.uuid },
      headCanvas(a.skin),
      h('span', { class: 'acct-name' }, nameText(a.name)),
      a.uuid === active
        // "aktiv" stands for "enabled" in the content list's table entry.
        ? h('span', { class: 'tag accent' }, nameText(LANG === 'en' ? 'active' : 'aktiv'))
        : h('button', { type: 'button', class: 'sm use', onclick: () => useAccount(a) }, 'Nutzen'),
      h('button', { type: 'button', class: 'sm danger', onclick: () => removeAccount(a) }, 'Entfernen'))))
    : smallText('Nicht angemeldet. Melde dich mit Microsoft an, um zu spielen.');
  return section('Konto', rows,
    h('div', { class: 'actions' }, h('button', { type: 'button', class: 'primary', onclick: addAccount }, 'Mit Microsoft anmelden')));
}

// The top bar follows the account that plays now, as the account menu does.
async function useAccount(acc) {
  await switchAccount(acc);
  if (state.route === 'settings') render();
}

async function removeAccount(acc) {
  forgetAccounts();
  try {
    await call('remove_account', { uuid: acc.uuid });
  } catch {
    render();
    return;
  }
  try {
    state.settings = await call('get_settings');
    applySettings();
  } catch {
    // keep the page's settings
  }
  try {
    await loadPlayer();
  } catch {
    // the toast told it
  }
  updateAccountButton();
  render();
}

// ---------------------------------------------------------------------------
// Updates: one state for the page, so a view built anew shows where a check
// or an update stands; each change paints the shown section again.

const updateState = { phase: 'idle', info: null, error: null };

function setUpdate(phase, patch = {}) {
  Object.assign(updateState, { phase }, patch);
  const shown = document.querySelector('#view .update-box');
  if (shown) shown.replaceWith(updateBox(shown.dataset.version));
}

function updateError(e) {
  const text = errText(e);
  if (text.includes('no release has been published yet')) return 'Es ist noch keine Version veröffentlicht.';
  if (text.includes('checksum')) return 'Die Datei ist beschädigt angekommen. Das Update wurde verworfen, deine Version ist unverändert.';
  return 'Updates sind gerade nicht erreichbar. ' + text;
}

async function runUpdateCheck() {
  setUpdate('checking', { info: null, error: null });
  let info;
  try {
    info = await invoke('check_update');
  } catch (e) {
    setUpdate('failed', { error: updateError(e) });
    return;
  }
  setUpdate(info ? 'available' : 'latest', { info: info || null });
}

async function runUpdateApply() {
  setUpdate('applying');
  try {
    await invoke('apply_update');
  } catch (e) {
    setUpdate('failed', { error: updateError(e) });
    return;
  }
  setUpdate('installed');
}

function updateBox(version) {
  const u = updateState;
  const info = u.info || {};
  const btn = (label, onclick, primary = false, disabled = false) =>
    h('button', { type: 'button', class: primary ? 'primary' : '', onclick, disabled }, label);
  let text = 'Du hast Version ' + version + '.';
  let notes = '';
  let buttons = [btn('Nach Updates suchen', runUpdateCheck, true)];
  if (u.phase === 'checking') {
    text = 'Suche …';
    buttons = [btn('Suche …', null, false, true)];
  } else if (u.phase === 'failed') {
    text = u.error;
    buttons = [btn('Erneut versuchen', runUpdateCheck)];
  } else if (u.phase === 'latest') {
    text = 'Du hast die neueste Version (' + version + ').';
    buttons = [btn('Erneut suchen', runUpdateCheck)];
  } else if (u.phase === 'available') {
    text = 'Version ' + info.version + ' ist verfügbar (du hast ' + version + ').';
    notes = info.notes || '';
    if (info.can_apply) {
      buttons = [btn('Jetzt aktualisieren', runUpdateApply, true)];
    } else {
      buttons = [info.download_url ? btn('Herunterladen', () => openUrl(info.download_url), true) : null, btn('Erneut suchen', runUpdateCheck)];
      notes = (notes ? notes + ' ' : '') + tr('Dieser Launcher läuft nicht als AppImage und kann sich nicht selbst ersetzen. Installiere die neue Datei von Hand.');
    }
  }
  // The release notes stay while the update is applied.
  if (['applying', 'installed', 'pending'].includes(u.phase)) notes = info.notes || '';
  if (u.phase === 'applying') {
    text = 'Lade Version ' + info.version + ' und prüfe sie …';
    buttons = [btn('Aktualisiere …', null, false, true)];
  } else if (u.phase === 'installed') {
    text = 'Version ' + info.version + ' ist installiert. Starte den Launcher neu, um sie zu nutzen.';
    buttons = [btn('Jetzt neu starten', () => call('restart_app').catch(() => {}), true), btn('Später', () => setUpdate('pending'))];
  } else if (u.phase === 'pending') {
    text = 'Neustart ausstehend. Die neue Version läuft beim nächsten Start.';
    buttons = [];
  }
  // Release notes are the maker's text, shown as they are.
  return h('div', { class: 'update-box', 'data-version': version },
    h('p', { class: 'update-text' }, text),
    h('p', { class: 'small dim update-notes', hidden: !notes }, nameText(notes)),
    buttons.some(Boolean) ? h('div', { class: 'actions' }, buttons) : null);
}

function updateSection(version) {
  return section('Updates', updateBox(version),
    toggle('auto_update_check', 'Beim Start automatisch nach Updates suchen', { on: 'unless-false' }));
}

// ---------------------------------------------------------------------------
// Screenshots of every instance, newest first as delivered.

const shotUrl = (shot) => pUrl('shot/' + encodeURIComponent(shot.instance_id) + '/' + encodeURIComponent(shot.file));

// A tile's picture (lazy) or the enlarged one of the dialog. One that cannot
// be shown (a damaged file) gives way to a box with a stone block, as large
// as the picture's place, that still carries the file name. File names are
// the player's: set as they are, never translated.
function shotImage(shot, lazy) {
  const img = h('img', { class: lazy ? 'shot-pic' : 'shot-full', decoding: 'async', loading: lazy ? 'lazy' : null, src: shotUrl(shot) });
  img.setAttribute('alt', shot.file);
  return withFallback(img, () => {
    const box = stoneBox('', lazy ? '' : 'big');
    box.setAttribute('role', 'img');
    box.setAttribute('aria-label', shot.file);
    return box;
  });
}

async function viewShots(box) {
  const list = await call('list_screenshots');
  const shots = Array.isArray(list) ? list : [];
  box.append(h('div', { class: 'view-head' }, h('h1', {}, 'Screenshots'), h('span', { class: 'dim shot-count' }, shots.length + ' Bilder')));
  if (!shots.length) {
    box.append(h('div', { class: 'panel empty' }, 'Noch keine Screenshots. Drücke F2 im Spiel.'));
    return;
  }
  // Every tile is in place with the view, those of the first screen with
  // their pictures; the others start empty, as high as a whole one (a tile's
  // height comes from its width), and get their pictures once they come near
  // (fillList). So the gallery has its whole range from its first frame and
  // End shows the last tile; thousands of pictures never load at once.
  const grid = h('div', { class: 'shot-grid' });
  box.append(grid);
  const tile = (shot, later) => {
    const el = h('button', { type: 'button', class: 'shot', onclick: () => openShot(shot) });
    el.setAttribute('title', shot.file);
    grid.append(el);
    later(el, () => el.append(shotImage(shot, true)));
  };
  fillList(grid, shots, tile, screenful(SHOT_LINE, SHOT_WIDTH, SHOT_GAP, null, SHOT_LIST_TOP));
}

// Smallest tile sizes in pixels (the style sheet's grid): width, gap, the
// height of a line of tiles with the gap below it (a tile is 16:9), and the
// view's top padding with its head above the first tile; a little under, so
// the tiles filled with the view always reach past its bottom edge.
const SHOT_WIDTH = 220;
const SHOT_GAP = 10;
const SHOT_LINE = 133;
const SHOT_LIST_TOP = 70;

function openShot(shot) {
  openModal(dialogShell({ class: 'dialog wide shot-dialog', label: 'Screenshot' },
    shotImage(shot, false),
    h('div', { class: 'small dim shot-where' }, nameText(shot.instance_id + ' · ' + shot.file)),
    h('div', { class: 'actions' }, h('button', { type: 'button', onclick: closeModal }, 'Schließen'))));
}
