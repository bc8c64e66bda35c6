'use strict';
// The signed-in player and the account button of the top bar. The account
// menu, skin heads and the skin figure join this file with their view.

state.player = null;

async function loadPlayer() {
  state.player = await call('player_info');
  return state.player;
}

function refreshSkin() {}

function skinImage() {
  return null;
}

function acctButton() {
  const p = state.player;
  if (p && p.signed_in) {
    return h('button', { class: 'nav-item acct', type: 'button', title: 'Konto: ' + p.name, 'aria-label': 'Konto wechseln, angemeldet als ' + p.name },
      h('span', { class: 'nav-label' }, p.name));
  }
  return h('button', { class: 'nav-item acct signin', type: 'button' }, h('span', { class: 'nav-label' }, 'Anmelden'));
}
