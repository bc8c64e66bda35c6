// Translation: the exact table, the blank-keeping look-up and the ordered
// whole-text rules, run on the real i18n.js.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { UI_DIR } from './harness.mjs';

const ctx = vm.createContext({});
vm.runInContext(readFileSync(path.join(UI_DIR, 'i18n.js'), 'utf8'), ctx, { filename: 'i18n.js' });
const tr = (text, lang = 'en') => {
  vm.runInContext(`LANG = ${JSON.stringify(lang)}`, ctx);
  return ctx.tr(text);
};

test('German mode returns every text unchanged, rules included', () => {
  for (const t of ['Start', 'Zuletzt vor 5 Min.', '„Pack“ installiert', ' Abbrechen ']) assert.equal(tr(t, 'de'), t);
});

test('values that are not texts, and empty texts, pass through', () => {
  assert.equal(tr(''), '');
  assert.equal(tr(42), 42);
  assert.equal(tr(null), null);
});

test('exact entries that other parts rely on', () => {
  const table = [
    ['Start', 'Home'], ['Bibliothek', 'Library'], ['Entdecken', 'Discover'], ['Optionen', 'Options'],
    ['Hauptmenü', 'Main menu'], ['Anmelden', 'Sign in'], ['Spielen', 'Play'], ['Beenden', 'Quit game'],
    ['Abbrechen', 'Cancel'], ['Schließen', 'Close'], ['Aktiv', 'Enabled'], ['Einstellungen', 'Settings'],
    ['Inhalt', 'Content'], ['Hinzufügen', 'Add'], ['Installieren', 'Install'], ['Installiert', 'Installed'],
    ['Lädt …', 'Loading …'], ['Suche …', 'Searching …'], ['Suchen …', 'Search …'],
    ['Weiteres Fenster', 'Another window'], ['keine Datei', 'not a file'], ['zu groß', 'too large'],
    ['Vanilla lädt keine Mods', 'Vanilla loads no mods'], ['erstelle zuerst eine Welt', 'create a world first'],
    ['kein Ressourcenpaket, Shader oder Datapack', 'not a resource pack, shader or data pack'],
    ['Dateityp nicht unterstützt', 'unsupported file type'], ['schon vorhanden', 'already there'],
    ['CurseForge über den pimvaro-Proxy', 'CurseForge through the pimvaro proxy'],
  ];
  for (const [de, en] of table) assert.equal(tr(de), en, de);
});

test('an entry with blanks around it keeps the blanks', () => {
  assert.equal(tr('  Abbrechen '), '  Cancel ');
  assert.equal(tr('\nStart\t'), '\nHome\t');
});

test('whole-text rules in their order', () => {
  const table = [
    ['Zuletzt vor 5 Min.', 'Last played 5 min ago'],
    ['Zuletzt vor 3 Std.', 'Last played 3 h ago'],
    ['Zuletzt vor 12 Tagen', 'Last played 12 days ago'],
    ['45 Min. gespielt', '45 min played'],
    ['2 Std. 5 Min. gespielt', '2 h 5 min played'],
    ['150 Std. gespielt', '150 h played'],
    ['12 Bilder', '12 images'],
    ['1,2 Mio. Downloads', '1,2 Mio. downloads'],
    ['3k Follower', '3k followers'],
    ['  von Steve', '  by Steve'],
    ['von Alex', '  by Alex'],
    ['Version 1.2 ist verfügbar (du hast 1.1).', 'Version 1.2 is available (you have 1.1).'],
    ['Version 0.18.0 ist verfügbar', 'Version 0.18.0 is available'],
    ['Version 2 ist installiert. Starte den Launcher neu, um sie zu nutzen.', 'Version 2 is installed. Restart the launcher to use it.'],
    ['Du hast Version 0.17.6.', 'You have version 0.17.6.'],
    ['Du hast die neueste Version (0.17.6).', 'You have the latest version (0.17.6).'],
    ['Lade Version 3 und prüfe sie …', 'Downloading version 3 and verifying it …'],
    ['Updates sind gerade nicht erreichbar. Später nochmal.', 'Updates are not reachable right now. Später nochmal.'],
    ['Updates sind gerade nicht erreichbar. ', 'Updates are not reachable right now. '],
    ['Nichts gefunden für sodium mit Fabric.', 'Nothing found for sodium with Fabric.'],
    ['Sodium und 2 benötigte Mods installiert', 'Sodium and 2 required mods installed'],
    ['„Better MC“ installiert', '“Better MC” installed'],
    ['Sodium installiert', 'Sodium installed'],
    ['2 Abhängigkeiten installiert', '2 Abhängigkeiten installed'],
    ['„Pack“ importiert', '“Pack” imported'],
    ['„Welt 1“ löschen?', 'Delete “Welt 1”?'],
    ['Spiel beendet mit Code 1', 'Game exited with code 1'],
    ['Angemeldet als Steve', 'Signed in as Steve'],
    ['Konto: Steve', 'Account: Steve'],
    ['Konto wechseln, angemeldet als Steve', 'Switch account, signed in as Steve'],
    ['Skin nicht geladen: timeout', 'Skin not loaded: timeout'],
    ['Auf Modrinth öffnen ↗', 'Open on Modrinth ↗'],
    ['1 Datei hinzugefügt', '1 file added'],
    ['3 Dateien hinzugefügt', '3 files added'],
    ['4 Mods aktualisiert', '4 mods updated'],
    ['1 Update gefunden', '1 update found'],
    ['5 Updates gefunden', '5 updates found'],
    ['„Neu“ erstellt', '“Neu” created'],
    ['Gespeichert: /tmp/a.zip', 'Saved: /tmp/a.zip'],
    ['„Pack“ exportieren', 'Export “Pack”'],
    ['In Gruppe „Technik“ gelegt', 'Put in group “Technik”'],
    ['Gruppe für 1 Eintrag', 'Group for 1 entry'],
    ['Gruppe für 7 Einträge', 'Group for 7 entries'],
    ['Gruppe: Technik', 'Group: Technik'],
    ['Weiteres Fenster (3 offen)', 'Another window (3 open)'],
  ];
  for (const [de, en] of table) assert.equal(tr(de), en, de);
});

test('a text that no entry or rule matches stays as it is', () => {
  for (const t of ['Benötigte Mods installieren?', 'unsafe path: ../x', 'Zuletzt vor x Min.', 'Minecraft 1.21']) {
    assert.equal(tr(t), t);
  }
});
