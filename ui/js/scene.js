'use strict';
// Colour and scenery switches on the root element, read by the style sheet.
// The seasonal scenes and their effects join this file with the home view.

function applyTheme() {
  const s = state.settings || {};
  const root = document.documentElement;
  root.dataset.theme = 'none';
  root.dataset.color = s.color && s.color !== 'auto' ? s.color : 'blue';
  root.dataset.effects = s.effects === false ? 'off' : 'on';
  root.dataset.fireworks = 'off';
}
