'use strict';
// Top bar: built once, rebuilt only when the modules or the account change.
// Changing the view only moves the highlight pills.

const NAV_ITEMS = [
  ['home', 'Start', 'home', () => true],
  ['library', 'Bibliothek', 'library', () => true],
  ['discover', 'Entdecken', 'discover', (s) => !!(s.modules && s.modules.discover)],
  ['shots', 'Screenshots', 'shots', (s) => !!(s.modules && s.modules.screenshots)],
];

function navItem(route, label, iconName) {
  return h('button', { class: 'nav-item', type: 'button', 'data-route': route, title: label, onclick: () => go(route) },
    icon(iconName), h('span', { class: 'nav-label' }, label));
}

function renderNav() {
  const s = state.settings || {};
  const nav = $('#nav');
  const brand = h('div', { class: 'brand' },
    h('img', { class: 'brand-logo', src: 'logo.png', height: 44, alt: 'Quillomere Launcher' }),
    h('span', { class: 'brand-name' }, 'Quillomere Launcher'),
    h('span', { class: 'badge', title: 'Der Launcher ist noch in der Beta. Fehler bitte melden.' }, 'Beta'));
  const main = h('div', { class: 'nav-group', role: 'group', 'aria-label': 'Hauptmenü' },
    NAV_ITEMS.filter(([, , , shown]) => shown(s)).map(([route, label, ic]) => navItem(route, label, ic)));
  const side = h('div', { class: 'nav-group nav-side', role: 'group' },
    acctButton(), navItem('settings', 'Optionen', 'settings'));
  nav.replaceChildren(brand, h('div', { class: 'nav-spacer' }), main, h('div', { class: 'nav-sep', 'aria-hidden': 'true' }), side);
  nav.setAttribute('aria-label', tr('Hauptmenü'));
  markCurrent();
  movePills(true);
}

// The item that counts as current for the shown route; a project opened
// from an instance belongs to the library, else to discover.
function currentNavRoute() {
  const r = state.route;
  if (r === 'instance') return 'library';
  if (r === 'project') return state.project && state.project.instanceId ? 'library' : 'discover';
  return r;
}

function markCurrent() {
  const cur = currentNavRoute();
  for (const item of document.querySelectorAll('#nav .nav-item')) {
    if (item.dataset.route === cur) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
}

function setActiveNav() {
  markCurrent();
  movePills();
}

function movePills(instant = false) {
  for (const group of document.querySelectorAll('#nav .nav-group')) {
    let pill = group.querySelector(':scope > .nav-pill');
    if (!pill) {
      pill = h('span', { class: 'nav-pill', 'aria-hidden': 'true' });
      pill.style.opacity = '0';
      group.prepend(pill);
    }
    const cur = group.querySelector('.nav-item[aria-current="page"]');
    if (!cur) {
      pill.style.opacity = '0';
      continue;
    }
    const jump = instant || pill.style.opacity === '0';
    if (jump) pill.classList.add('instant');
    pill.style.width = `${cur.offsetWidth}px`;
    pill.style.transform = `translateX(${cur.offsetLeft}px)`;
    pill.style.opacity = '1';
    if (jump) {
      void pill.offsetWidth; // apply the jump before the glide comes back
      pill.classList.remove('instant');
    }
  }
}
