'use strict';
// First-start wizard; filled in with the wizard.

// The layer covers the whole window, so it is shown only with a wizard to
// draw in it; without one the page stays usable and `setup_done` stays
// false, so the wizard opens at a later start.
function showSetup(step = 0) {
  state.setupStep = step;
  if (typeof renderSetup !== 'function') return;
  $('#setup').hidden = false;
  renderSetup();
}
