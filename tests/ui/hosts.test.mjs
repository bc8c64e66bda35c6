// The image hosts of the front end are the backend's: the list the
// description rebuilding keeps pictures from, and the window's content
// security policy as the harness serves it, both agree with the host table
// in core/net/hosts.hpp. Read as text; no browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CSP, UI_DIR } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const HOSTS_HPP = readFileSync(path.resolve(here, '../../core/net/hosts.hpp'), 'utf8');

// The host names of the table: kName = "host".
const NAMES = new Map([...HOSTS_HPP.matchAll(/inline constexpr std::string_view (k\w+) = "([^"]+)";/g)].map((m) => [m[1], m[2]]));

// A list of the table (kImageHosts = { kA, kB, "literal" }) as host names.
function tableList(name) {
  const m = new RegExp(`\\b${name} = \\{([^}]*)\\}`).exec(HOSTS_HPP);
  assert.ok(m, `${name} not found in hosts.hpp`);
  return m[1].split(',').map((s) => s.trim()).filter(Boolean).map((item) => {
    if (item.startsWith('"')) return JSON.parse(item);
    assert.ok(NAMES.has(item), `${item} is no host of the table`);
    return NAMES.get(item);
  });
}

const sorted = (list) => [...list].sort();

test('the description rebuilding keeps pictures from exactly the table\'s image hosts', () => {
  const script = readFileSync(path.join(UI_DIR, 'js/descriptions.js'), 'utf8');
  const m = /const IMAGE_HOSTS = new Set\(\[([^\]]*)\]\)/.exec(script);
  assert.ok(m, 'IMAGE_HOSTS not found in descriptions.js');
  const ui = [...m[1].matchAll(/'([^']*)'/g)].map((q) => q[1]);
  assert.equal(new Set(ui).size, ui.length, 'a host listed twice');
  assert.deepEqual(sorted(ui), sorted(tableList('kImageHosts')));
});

test('the tests\' content security policy allows pictures from the hosts the window\'s does', () => {
  // app_info.cpp: the launcher-content host and the image hosts, over https.
  const imgSrc = CSP.split(';').map((d) => d.trim().split(/\s+/)).find(([name]) => name === 'img-src');
  assert.ok(imgSrc, 'no img-src in the policy');
  const hosts = imgSrc.slice(1).filter((s) => s.startsWith('https://')).map((s) => s.slice('https://'.length));
  assert.deepEqual(sorted(hosts), sorted([NAMES.get('kMojangLauncherContent'), ...tableList('kImageHosts')]));
});
