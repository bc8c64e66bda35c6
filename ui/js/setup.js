'use strict';
// First-start wizard; filled in with the wizard.

function showSetup() {
  $('#setup').hidden = false;
}
