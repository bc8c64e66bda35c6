'use strict';
// Home view (route "home"): the banner with the landscape, the greeting and
// the player's figure, the recently played worlds and servers as join cards,
// quick actions and the most recently played modpacks.

const HOME_MODPACKS = 6;

const QUICK_ACTIONS = [
  ['plus', 'Neues Modpack', 'Vanilla, Fabric, Quilt, Forge, NeoForge', () => createDialog()],
  ['discover', 'Modpacks entdecken', 'Modrinth und CurseForge', () => go('discover')],
  ['download', 'Modpack importieren', '.mrpack oder CurseForge-.zip', () => importFile()],
];

async function viewHome(box) {
  const s = state.settings || {};
  const [list] = await Promise.all([
    listInstances(),
    state.player ? null : loadPlayer().catch(() => null),
  ]);
  state.instances = list;
  let recent = [];
  if (s.home_recent > 0) {
    try {
      recent = await invoke('recent_play', { limit: s.home_recent });
    } catch {
      recent = [];
    }
    if (!Array.isArray(recent)) recent = [];
  }
  const byRecency = list.slice().sort((a, b) => (b.last_played || 0) - (a.last_played || 0));

  box.append(homeBanner(s));
  if (recent.length) {
    box.append(h('h2', { class: 'home-head' }, 'Zuletzt gespielt'),
      h('div', { class: 'recent-grid' }, recent.map((entry) => recentCard(entry, list))));
  }
  const modpacksShown = s.home_modpacks !== false && list.length > 0;
  const nothingElse = !modpacksShown && !(s.home_recent > 0);
  if (s.home_actions === true || !list.length || nothingElse) {
    box.append(h('div', { class: 'quick-grid' }, QUICK_ACTIONS.map(([ic, title, sub, run]) =>
      h('button', { type: 'button', class: 'card quick', onclick: run },
        h('span', { class: 'quick-ic' }, icon(ic)),
        h('span', { class: 'quick-text' }, h('b', {}, title), h('span', { class: 'small dim' }, sub))))));
  }
  if (modpacksShown) {
    box.append(h('h2', { class: 'home-head' }, 'Deine Modpacks'),
      h('div', { class: 'lib-grid' }, byRecency.slice(0, HOME_MODPACKS).map((inst) => instanceCard(inst))));
  }
}

function homeBanner(s) {
  const p = state.player || {};
  const signedIn = !!p.signed_in;
  const text = h('div', { class: 'hero-text' },
    h('div', { class: 'kicker' }, signedIn ? 'Willkommen zurück' : 'Willkommen'),
    h('h1', {}, signedIn ? nameText(p.name) : 'Quillomere Launcher'),
    p.skin_error ? h('div', { class: 'small skin-error' }, 'Skin nicht geladen: ' + p.skin_error) : null,
    signedIn ? null : h('button', { type: 'button', class: 'primary lg', onclick: addAccount }, 'Mit Microsoft anmelden'));
  return h('section', { class: s.home_compact ? 'hero compact' : 'hero' },
    sceneLayers(),
    text,
    s.skin_figure === false ? null : skinFigure(p.skin, p.slim));
}

// A join card: the world's or server's picture, the target, where it lives
// and when it was played; a click starts the instance and joins it.
function recentCard(entry, list) {
  const inst = (list || []).find((i) => i.id === entry.instance_id);
  const world = entry.kind === 'world';
  // A picture that cannot be shown (a damaged icon file) gives way to the
  // box of a target without one.
  const placeholder = () => h('div', { class: 'recent-pic ph' }, world ? cube('vanilla', 'sm') : icon('server'));
  const picture = entry.picture
    ? withFallback(h('img', { class: 'recent-pic', src: entry.picture, width: 52, height: 52, alt: '' }), placeholder)
    : placeholder();
  const title = h('div', { class: 'recent-title' }, nameText(entry.target));
  title.setAttribute('title', entry.target);
  const card = h('button', { type: 'button', class: 'card recent-card', title: 'Beitreten', onclick: () => joinRecent(entry) },
    picture,
    h('div', { class: 'recent-body' },
      title,
      h('div', { class: 'small dim recent-where' }, world ? 'Welt' : 'Server', ' · ', nameText(inst ? inst.name : entry.instance_name)),
      h('div', { class: 'small dim' }, ago(entry.when))),
    h('span', { class: 'recent-play', 'aria-hidden': 'true' }, icon('play')));
  card.setAttribute('aria-label', tr('Beitreten') + ': ' + entry.target);
  return card;
}
