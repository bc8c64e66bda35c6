'use strict';
// Options and screenshots (routes "settings" and "shots"); filled in with
// those views.

async function viewSettings(box) {
  box.append(h('div', { class: 'settings' }));
}

async function viewShots(box) {
  box.append(h('div', { class: 'shots' }));
}
