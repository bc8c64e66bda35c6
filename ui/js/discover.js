'use strict';
// Discover and project details (routes "discover" and "project"); filled in
// with those views.

async function viewDiscover(box) {
  box.append(h('div', { class: 'discover' }));
}

async function viewProject(box) {
  box.append(h('div', { class: 'project' }));
}
