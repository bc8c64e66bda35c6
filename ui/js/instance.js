'use strict';
// Instance page (route "instance"); filled in with the instance page.

function openInstance(inst, tab = 'content') {
  state.instanceId = inst.id;
  state.tab = tab;
  return go('instance');
}

async function viewInstance(box) {
  state.instances = await listInstances();
  if (!state.instances.some((i) => i.id === state.instanceId)) {
    state.route = 'library';
    setActiveNav();
    return viewLibrary(box);
  }
  box.append(h('div', { class: 'inst-page' }));
}
