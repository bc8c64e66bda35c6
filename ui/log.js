'use strict';
// Game output in a log view, shared by the main page's console tab and the
// console window.

const LOG_MAX_LINES = 3000;
const LOG_BOTTOM_SLACK = 24;

// Appends one batch as one text node, drops the oldest nodes beyond
// LOG_MAX_LINES and follows the bottom only when the view sat there before.
function appendLog(el, chunks, lines) {
  if (!lines.length) return;
  const atBottom = el.scrollTop + el.clientHeight >= el.scrollHeight - LOG_BOTTOM_SLACK;
  const node = document.createTextNode((el.firstChild ? '\n' : '') + lines.join('\n'));
  el.append(node);
  chunks.push({ node, count: lines.length });
  let total = chunks.reduce((n, c) => n + c.count, 0);
  while (total > LOG_MAX_LINES && chunks.length > 1) {
    const old = chunks.shift();
    old.node.remove();
    total -= old.count;
    const first = el.firstChild;
    if (first && first.nodeType === Node.TEXT_NODE && first.data.startsWith('\n')) first.data = first.data.slice(1);
  }
  if (atBottom) el.scrollTop = el.scrollHeight;
}
