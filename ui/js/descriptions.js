'use strict';
// Outside descriptions (project pages) rebuilt from a small set of safe
// elements. Nothing is inserted as HTML: every element is made anew without
// attributes, text stays text, links open only through the HTTPS-only opener
// and pictures come only from the image hosts.

// The catalogues' image hosts, the same four the backend and the content
// security policy allow (kImageHosts of core/net/hosts.hpp; a test holds the
// two lists together). Any other picture is left out.
const IMAGE_HOSTS = new Set(['cdn.modrinth.com', 'media.forgecdn.net', 'media.curseforge.com', 'edge.forgecdn.net']);

const MD_MAX_CHARS = 200000;
const HTML_MAX_CHARS = 300000;
// Deeper nesting is flattened: a hostile text cannot build a tree that
// takes the page long to lay out (or the stack to walk).
const NEST_MAX = 12;

function parseUrl(url) {
  if (typeof url !== 'string' || !url) return null;
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

// The picture's address when it is HTTPS on one of the image hosts exactly.
function safeImage(url) {
  const u = parseUrl(url);
  if (!u || u.protocol !== 'https:' || u.username || u.password || u.port || !IMAGE_HOSTS.has(u.hostname)) return null;
  return u.href;
}

function safeLink(url) {
  const u = parseUrl(url);
  return u && u.protocol === 'https:' && u.hostname ? u.href : null;
}

const el = (tag, ...kids) => {
  const node = document.createElement(tag);
  for (const kid of kids.flat()) if (kid != null) node.append(kid);
  return node;
};

// A size an <img> declares, in whole pixels ("300" or "300px"), or null.
function declaredPixels(value) {
  const m = /^\s*(\d{1,5})(?:px)?\s*$/i.exec(value == null ? '' : String(value));
  const n = m ? Number(m[1]) : 0;
  return n > 0 ? n : null;
}

// Elements that only mark up the words they hold: a picture alone inside
// one (a link, a bold part) stands where the element stands.
const INLINE_WRAPPERS = new Set(['SPAN', 'STRONG', 'EM', 'S', 'U', 'CODE']);

// Whether a picture stands in a line of text or beside other pictures
// rather than on a line of its own.
function inLine(img) {
  const shown = (n) => n.nodeType !== Node.TEXT_NODE || n.data.trim() !== '';
  const beside = (n, step) => {
    do n = n[step];
    while (n && !shown(n));
    return !!n && n.nodeName !== 'BR';
  };
  for (let node = img; node; node = node.parentNode) {
    if (beside(node, 'previousSibling') || beside(node, 'nextSibling')) return true;
    if (!node.parentNode || !INLINE_WRAPPERS.has(node.parentNode.nodeName)) return false;
  }
  return false;
}

// A picture of the description, at the size it declares when it declares
// both width and height. One that fails to load gives way to a box with a
// stone block that still carries its alternative text: as large as the
// declared size, as high as the text in a line of text, else a small
// 16:9 box.
function mdImage(url, alt, width = null, height = null) {
  const src = safeImage(url);
  if (!src) return null;
  const wide = declaredPixels(width);
  const high = declaredPixels(height);
  const sized = wide && high;
  const img = el('img');
  img.className = 'md-pic';
  img.setAttribute('src', src);
  img.setAttribute('alt', alt || '');
  if (sized) {
    img.setAttribute('width', String(wide));
    img.setAttribute('height', String(high));
  }
  img.setAttribute('loading', 'lazy');
  img.setAttribute('decoding', 'async');
  img.setAttribute('referrerpolicy', 'no-referrer');
  return withFallback(img, () => {
    const box = stoneBox('', 'sm');
    if (sized) {
      box.style.width = `${wide}px`;
      box.style.aspectRatio = `${wide} / ${high}`;
    } else if (inLine(img)) {
      box.classList.add('inline');
    }
    if (alt) {
      box.setAttribute('role', 'img');
      box.setAttribute('aria-label', alt);
    }
    return box;
  });
}

// A clickable text that opens an HTTPS address through the opener.
function mdLink(url, kids) {
  const href = safeLink(url);
  if (!href) return kids;
  const link = el('span', kids);
  link.className = 'md-link';
  link.setAttribute('role', 'link');
  link.setAttribute('tabindex', '0');
  link.setAttribute('title', href);
  link.addEventListener('click', (e) => {
    e.stopPropagation();
    openUrl(href);
  });
  link.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') openUrl(href);
  });
  return link;
}

const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", nbsp: '\u00a0' };
const decodeEntities = (text) => text.replace(/&(amp|lt|gt|quot|#39|nbsp);/g, (_, name) => ENTITIES[name]);

// Elements whose content is dropped with them.
const DROPPED = new Set(['script', 'style', 'iframe', 'object', 'embed', 'form', 'input', 'button', 'svg', 'video', 'audio', 'link', 'meta']);

// Inline rules, each tried where it starts (sticky). Every repetition is
// bounded, so a hostile line never makes a rule scan far.
const INLINE = {
  image: /!\[([^\]\n]{0,500})\]\(\s*((?:[^()\s]|\([^()\s]{0,500}\)){1,2000})(?:\s+(?:"[^"\n]{0,500}"|'[^'\n]{0,500}'))?\s*\)/y,
  link: /\[((?:[^[\]\n]|\[[^\]\n]{0,200}\]){0,1000})\]\(\s*((?:[^()\s]|\([^()\s]{0,500}\)){1,2000})(?:\s+(?:"[^"\n]{0,500}"|'[^'\n]{0,500}'))?\s*\)/y,
  bold: /(\*\*|__)([^\n]{1,5000}?)\1/y,
  strike: /~~([^\n]{1,5000}?)~~/y,
  code: /`([^`\n]{1,5000})`/y,
  em: /\*([^*\n]{1,5000})\*/y,
  comment: /<!--[\s\S]{0,20000}?-->/y,
  img: /<img\b[^>]{0,2000}>/iy,
  br: /<br\s*\/?>/iy,
  open: /<([a-zA-Z][a-zA-Z0-9]*)\b[^>]{0,2000}>/y,
  tag: /<\/?[a-zA-Z][^>]{0,2000}>/y,
};
const SPECIAL = /[!\[*_~`<]/g;

function attrOf(tag, name) {
  const m = new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, 'i').exec(tag);
  return m ? decodeEntities(m[1] ?? m[2] ?? m[3]) : null;
}

function at(re, text, i) {
  re.lastIndex = i;
  return re.exec(text);
}

// Markdown inline text → nodes. Line breaks inside a paragraph become <br>.
function inline(text, depth = 0) {
  const out = [];
  const closes = new Map(); // dropped element → index of its next closing tag
  let plain = '';
  const flush = () => {
    if (!plain) return;
    const parts = decodeEntities(plain).split('\n');
    parts.forEach((part, n) => {
      if (n) out.push(el('br'));
      if (part) out.push(document.createTextNode(part));
    });
    plain = '';
  };
  const nested = (inner) => (depth < 3 ? inline(inner, depth + 1) : [document.createTextNode(decodeEntities(inner))]);
  let i = 0;
  while (i < text.length) {
    SPECIAL.lastIndex = i;
    const s = SPECIAL.exec(text);
    if (!s) {
      plain += text.slice(i);
      break;
    }
    plain += text.slice(i, s.index);
    i = s.index;
    const c = text[i];
    let m = null;
    if (c === '!' && (m = at(INLINE.image, text, i))) {
      flush();
      const img = mdImage(m[2], decodeEntities(m[1]));
      if (img) out.push(img);
    } else if (c === '[' && (m = at(INLINE.link, text, i))) {
      flush();
      out.push(...[mdLink(m[2], nested(m[1]))].flat());
    } else if ((c === '*' || c === '_') && (m = at(INLINE.bold, text, i))) {
      flush();
      out.push(el('strong', nested(m[2])));
    } else if (c === '~' && (m = at(INLINE.strike, text, i))) {
      flush();
      out.push(el('s', nested(m[1])));
    } else if (c === '`' && (m = at(INLINE.code, text, i))) {
      flush();
      out.push(el('code', document.createTextNode(m[1])));
    } else if (c === '*' && (m = at(INLINE.em, text, i))) {
      flush();
      out.push(el('em', nested(m[1])));
    } else if (c === '<' && (m = at(INLINE.comment, text, i) || at(INLINE.br, text, i) || at(INLINE.img, text, i))) {
      flush();
      if (/^<br/i.test(m[0])) out.push(el('br'));
      else if (/^<img/i.test(m[0])) {
        const img = mdImage(attrOf(m[0], 'src'), attrOf(m[0], 'alt'), attrOf(m[0], 'width'), attrOf(m[0], 'height'));
        if (img) out.push(img);
      }
    } else if (c === '<' && (m = at(INLINE.open, text, i)) && DROPPED.has(m[1].toLowerCase())) {
      // A dropped element goes with its content up to its closing tag.
      flush();
      // Each closing tag is looked for once per text, however many
      // unclosed opening tags there are.
      const name = m[1].toLowerCase();
      let close = closes.get(name);
      if (close === undefined || (close !== -1 && close < i)) {
        const re = new RegExp('</' + name + '\\b[^>]{0,2000}>?', 'ig');
        re.lastIndex = i;
        const found = re.exec(text);
        close = found ? found.index + found[0].length : -1;
        closes.set(name, close);
      }
      if (close !== -1) m = { 0: text.slice(i, close) };
    } else if (c === '<' && (m = at(INLINE.tag, text, i))) {
      flush();
    }
    if (m) i += m[0].length;
    else {
      plain += c;
      i += 1;
    }
  }
  flush();
  return out;
}

const MD = {
  fence: /^\s*(`{3,}|~{3,})/,
  heading: /^(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$/,
  rule: /^[ \t]*([-*_])(?:[ \t]*\1){2,}[ \t]*$/,
  quote: /^[ \t]*>/,
  item: /^([ \t]*)([-*+]|\d{1,9}[.)])[ \t]+(.*)$/,
  separator: /^[ \t]*\|?[ \t]*:?-{2,}:?[ \t]*(?:\|[ \t]*:?-{2,}:?[ \t]*)*\|?[ \t]*$/,
};

function startsTable(lines, i) {
  return lines[i].includes('|') && i + 1 < lines.length && MD.separator.test(lines[i + 1]) && lines[i + 1].includes('-');
}

// Whether a line starts a block other than a paragraph.
function startsBlock(lines, i) {
  const line = lines[i];
  return MD.fence.test(line) || MD.heading.test(line) || MD.rule.test(line) || MD.quote.test(line) || MD.item.test(line) || startsTable(lines, i);
}

function renderMarkdown(text) {
  const src = String(text == null ? '' : text).slice(0, MD_MAX_CHARS).replace(/\r\n?/g, '\n');
  const frag = document.createDocumentFragment();
  mdBlocks(src.split('\n'), frag, 0);
  return frag;
}

function mdBlocks(lines, parent, depth) {
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (!line.trim()) {
      i++;
      continue;
    }
    let m;
    if ((m = MD.fence.exec(line))) {
      const fence = m[1];
      const code = [];
      i++;
      while (i < lines.length && !lines[i].trimStart().startsWith(fence)) code.push(lines[i++]);
      i++;
      parent.append(el('pre', el('code', document.createTextNode(code.join('\n')))));
    } else if ((m = MD.heading.exec(line))) {
      parent.append(el('h' + Math.min(m[1].length, 4), inline(m[2])));
      i++;
    } else if (MD.rule.test(line)) {
      parent.append(el('hr'));
      i++;
    } else if (MD.quote.test(line)) {
      const inner = [];
      while (i < lines.length && MD.quote.test(lines[i])) inner.push(lines[i++].replace(/^[ \t]*> ?/, ''));
      const quote = el('blockquote');
      if (depth < NEST_MAX) mdBlocks(inner, quote, depth + 1);
      else quote.append(...inline(inner.join('\n')));
      parent.append(quote);
    } else if (MD.item.test(line)) {
      i = mdList(lines, i, parent);
    } else if (startsTable(lines, i)) {
      i = mdTable(lines, i, parent);
    } else {
      const para = [line.replace(/ {2,}$/, '')];
      i++;
      while (i < lines.length && lines[i].trim() && !startsBlock(lines, i)) para.push(lines[i++].replace(/ {2,}$/, ''));
      parent.append(el('p', inline(para.join('\n'))));
    }
  }
}

function mdList(lines, i, parent) {
  const stack = []; // {depth, ordered, list, item}
  while (i < lines.length) {
    const line = lines[i];
    if (!line.trim()) break;
    const m = MD.item.exec(line);
    if (!m) {
      if (/^[ \t]/.test(line)) {
        i++; // indented lines that are no items are left out
        continue;
      }
      break;
    }
    const depth = Math.min(Math.floor(m[1].replace(/\t/g, '  ').length / 2), NEST_MAX);
    const ordered = /\d/.test(m[2]);
    while (stack.length && stack[stack.length - 1].depth > depth) stack.pop();
    let top = stack[stack.length - 1];
    if (top && top.depth === depth && top.ordered !== ordered) {
      stack.pop();
      top = stack[stack.length - 1];
    }
    if (!top || top.depth < depth) {
      const list = el(ordered ? 'ol' : 'ul');
      (top ? top.item || top.list : parent).append(list);
      top = { depth, ordered, list, item: null };
      stack.push(top);
    }
    top.item = el('li', inline(m[3]));
    top.list.append(top.item);
    i++;
  }
  return i;
}

function mdTable(lines, i, parent) {
  const cells = (line) => {
    let t = line.trim();
    if (t.startsWith('|')) t = t.slice(1);
    if (t.endsWith('|')) t = t.slice(0, -1);
    return t.split('|').map((c) => c.trim());
  };
  const head = el('tr', cells(lines[i]).map((c) => el('th', inline(c))));
  i += 2;
  const body = el('tbody');
  while (i < lines.length && lines[i].trim() && lines[i].includes('|')) body.append(el('tr', cells(lines[i++]).map((c) => el('td', inline(c)))));
  parent.append(el('table', el('thead', head), body));
  return i;
}

const HTML_KEPT = {
  p: 'p', div: 'div', section: 'div', center: 'div', h1: 'h1', h2: 'h2', h3: 'h3', h4: 'h4', h5: 'h4', h6: 'h4',
  ul: 'ul', ol: 'ol', li: 'li', blockquote: 'blockquote', pre: 'pre', table: 'table', thead: 'thead', tbody: 'tbody',
  tr: 'tr', th: 'th', td: 'td', hr: 'hr', br: 'br', strong: 'strong', b: 'strong', em: 'em', i: 'em',
  s: 's', strike: 's', del: 's', u: 'u', code: 'code',
};

function renderHtml(text) {
  const src = String(text == null ? '' : text).slice(0, HTML_MAX_CHARS);
  // The inert parser: nothing in the parsed document runs or loads.
  const doc = new DOMParser().parseFromString(src, 'text/html');
  const frag = document.createDocumentFragment();
  htmlKids(doc.body, frag, 0);
  return frag;
}

function htmlKids(from, to, depth) {
  for (const node of from.childNodes) {
    if (node.nodeType === Node.TEXT_NODE) {
      to.append(document.createTextNode(node.data));
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const name = node.localName;
    if (DROPPED.has(name)) continue;
    if (name === 'img') {
      const img = mdImage(node.getAttribute('src'), node.getAttribute('alt'), node.getAttribute('width'), node.getAttribute('height'));
      if (img) to.append(img);
      continue;
    }
    if (name === 'a') {
      const href = safeLink(node.getAttribute('href'));
      if (href) {
        const link = mdLink(href, []);
        htmlKids(node, link, depth + 1);
        to.append(link);
      } else {
        htmlKids(node, to, depth);
      }
      continue;
    }
    const tag = Object.hasOwn(HTML_KEPT, name) ? HTML_KEPT[name] : null;
    // Elements not on the list, and any beyond the nesting limit, give way
    // to their children.
    if (!tag || depth >= NEST_MAX * 4) {
      htmlKids(node, to, depth);
      continue;
    }
    const copy = document.createElement(tag);
    if (tag !== 'br' && tag !== 'hr') htmlKids(node, copy, depth + 1);
    to.append(copy);
  }
}
