'use strict';
// Home view (route "home"); filled in with the home view itself.

async function viewHome(box) {
  state.instances = await listInstances();
  box.append(h('section', { class: 'hero' }));
}
