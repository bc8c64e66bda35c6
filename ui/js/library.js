'use strict';
// Library view (route "library") and the launch flow; filled in with the library.

async function viewLibrary(box) {
  state.instances = await listInstances();
  box.append(h('div', { class: 'grid' }));
}
