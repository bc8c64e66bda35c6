'use strict';
// Game versions, version pictures, the create dialog and the file import;
// filled in with the create dialog.

async function loadVersions() {
  return [];
}

async function loadVersionImages() {
  return { byId: new Map(), byFamily: new Map() };
}

// Files of an imported pack that must be downloaded by hand.
function manualDialog() {}
