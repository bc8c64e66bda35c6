'use strict';
// Translation. The page is written in German; with the language "en" every
// text is translated at the moment it is put into the page, first by exact
// look-up, then by the ordered whole-text rules below. Texts without an entry
// or rule stay as they are (backend error texts are English already).

let LANG = 'de';

const EN = {
  // Top bar and page frame
  'Start': 'Home',
  'Bibliothek': 'Library',
  'Entdecken': 'Discover',
  'Screenshots': 'Screenshots',
  'Optionen': 'Options',
  'Hauptmenü': 'Main menu',
  'Der Launcher ist noch in der Beta. Fehler bitte melden.': 'The launcher is still in beta. Please report bugs.',
  'Schließen': 'Close',
  'Abbrechen': 'Cancel',
  'Anmelden': 'Sign in',

  // Words several views share
  'Spielen': 'Play',
  'Beenden': 'Quit game',
  'Aktiv': 'Enabled',
  'Einstellungen': 'Settings',
  'Inhalt': 'Content',
  'Hinzufügen': 'Add',
  'Installieren': 'Install',
  'Installiert': 'Installed',
  'Lädt …': 'Loading …',
  'Suche …': 'Searching …',
  'Suchen …': 'Search …',
  'Weiteres Fenster': 'Another window',
  'CurseForge über den pimvaro-Proxy': 'CurseForge through the pimvaro proxy',

  // Reasons for skipped dropped files, back to the backend's own wording
  'keine Datei': 'not a file',
  'zu groß': 'too large',
  'Vanilla lädt keine Mods': 'Vanilla loads no mods',
  'erstelle zuerst eine Welt': 'create a world first',
  'kein Ressourcenpaket, Shader oder Datapack': 'not a resource pack, shader or data pack',
  'Dateityp nicht unterstützt': 'unsupported file type',
  'schon vorhanden': 'already there',

  // Dropping files, importing, game events
  'Zum Hinzufügen loslassen': 'Release to add',
  '.jar, .zip oder .mrpack': '.jar, .zip or .mrpack',
  'Öffne ein Modpack, um Dateien hinzuzufügen': 'Open a modpack to add files',
  'Import läuft …': 'Importing …',

  // Crash help
  'Java ist zu alt': 'Java is too old',
  'Dieses Modpack braucht ein neueres Java. Lösche in den Optionen den eigenen Java-Pfad, dann lädt der Launcher das richtige Java selbst.':
    'This modpack needs a newer Java. Clear your own Java path in the options, and the launcher downloads the right Java itself.',
  'Java ist zu neu': 'Java is too new',
  'Dieses alte Spiel läuft nur mit Java 8. Lösche in den Optionen den eigenen Java-Pfad, dann nimmt der Launcher das passende Java.':
    'This old game only runs with Java 8. Clear your own Java path in the options, and the launcher uses the matching Java.',
  'Zu wenig Arbeitsspeicher': 'Not enough memory',
  'Dem Spiel ging der Speicher aus. Gib dem Modpack in den Einstellungen mehr RAM.':
    'The game ran out of memory. Give the modpack more RAM in its settings.',
  'Ein Mod ist doppelt vorhanden': 'A mod is installed twice',
  'Entferne die doppelte Datei im Mods-Tab. Meist ist es eine alte Version neben der neuen.':
    'Remove the duplicate file in the Mods tab. Usually it is an old version next to the new one.',
  'Ein benötigter Mod fehlt': 'A required mod is missing',
  'Ein Mod braucht einen anderen Mod, der nicht installiert ist. Suche ihn unter „Hinzufügen“.':
    'A mod needs another mod that is not installed. Look for it under “Add”.',
  'Mods vertragen sich nicht': 'Mods do not get along',
  'Mindestens zwei Mods passen nicht zusammen oder nicht zur Minecraft-Version. Prüfe im Mods-Tab, ob Updates da sind.':
    'At least two mods do not fit together or do not fit the Minecraft version. Check the Mods tab for updates.',
  'Ein Mod stört einen anderen': 'One mod interferes with another',
  'Zwei Mods greifen in dieselbe Stelle im Spiel ein. Deaktiviere den zuletzt hinzugefügten Mod, oder suche nach Updates.':
    'Two mods change the same place in the game. Disable the mod you added last, or look for updates.',
  'Grafikproblem': 'Graphics problem',
  'Das Spiel konnte kein Fenster mit der Grafikkarte öffnen. Aktualisiere den Grafiktreiber.':
    'The game could not open a window with the graphics card. Update your graphics driver.',
  'Das System hat das Spiel beendet': 'The system ended the game',
  'Meist war der Arbeitsspeicher voll. Verringere den RAM des Modpacks oder schließe andere Programme.':
    'Usually the memory was full. Lower the modpack’s RAM or close other programs.',
  'Genannt wird:': 'Named:',
  'Zum Modpack': 'Go to modpack',
  'Konsole ansehen': 'View console',

  // Update banner
  'Aktualisieren': 'Update',
  'Aktualisiert.': 'Updated.',
  'Jetzt neu starten': 'Restart now',
  'Herunterladen': 'Download',
  'Später': 'Later',

  // Shared widgets
  'Noch nie gespielt': 'Never played',
  'Gerade eben gespielt': 'Played just now',
  'unter 1 Min. gespielt': 'under 1 min played',
  'Minecraft läuft': 'Minecraft is running',
  'Bereite vor …': 'Preparing …',

  // Console window
  'Kopieren': 'Copy',
  'Leeren': 'Clear',

  // ---- Library, launching, new-modpack dialog, player and accounts ----
  'Modpack importieren': 'Import modpack',
  'Neues Modpack': 'New modpack',
  'Noch keine Instanzen.': 'No instances yet.',
  'Modpacks entdecken': 'Discover modpacks',
  'Löschen': 'Delete',
  'Abbrechen bzw. Spiel beenden': 'Cancel or quit the game',
  'Direktes Beitreten geht mit dieser Minecraft-Version nicht. Das Modpack startet normal.':
    'Joining directly does not work with this Minecraft version. The modpack starts normally.',
  'Das Modpack läuft schon': 'The modpack is already running',
  'Startet das Modpack ein weiteres Mal, zum Beispiel für einen zweiten Spieler im LAN':
    'Starts the modpack once more, for example for a second player on the LAN',
  'Weiteres Fenster starten?': 'Start another window?',
  'Beide Fenster nutzen denselben Modpack-Ordner. Öffne darin nicht dieselbe Welt zweimal, sonst kann sie beschädigt werden. Mehr als vier Fenster gehen nicht. „Beenden“ schließt alle Fenster.':
    'Both windows use the same modpack folder. Do not open the same world in it twice, or it may get damaged. More than four windows are not possible. “Quit game” closes all windows.',
  'Fenster starten': 'Start window',
  'Modrinth-Modpack (.mrpack)': 'Modrinth modpack (.mrpack)',
  'Zum Teilen. Mods von Modrinth werden verlinkt statt eingepackt, Einstellungen und andere Dateien sind dabei. Ohne Welten.':
    'For sharing. Mods from Modrinth are linked instead of packed; settings and other files are included. No worlds.',
  'Sicherung (.zip)': 'Backup (.zip)',
  'Alles in einer Datei, auch Welten und Screenshots. Zum Sichern oder Umziehen.':
    'Everything in one file, worlds and screenshots too. For backing up or moving.',
  'Welten, Mods und Einstellungen dieser Instanz werden von der Festplatte gelöscht.':
    'Worlds, mods and settings of this instance are deleted from the disk.',
  'Endgültig löschen': 'Delete for good',
  'Wähle eine Minecraft-Version': 'Choose a Minecraft version',
  'Releases': 'Releases',
  'Snapshots': 'Snapshots',
  'Experimentell': 'Experimental',
  'Aprilscherze': 'April fools',
  'Name': 'Name',
  'Mein Modpack': 'My modpack',
  'Unterversion': 'Exact version',
  'Loader': 'Loader',
  'Erstellen': 'Create',
  'Minecraft-Version': 'Minecraft version',
  'Snapshots, Experimente und Aprilscherze laufen nur ohne Loader und sind nicht für Spielstände gedacht, die du behalten willst.':
    'Snapshots, experiments and April fools versions only run without a loader and are not meant for worlds you want to keep.',
  'Das dritte Update 2026, im neuen Jahresschema von Mojang.': 'The third update of 2026, in Mojang’s new yearly scheme.',
  'Das zweite Update 2026, im neuen Jahresschema von Mojang.': 'The second update of 2026, in Mojang’s new yearly scheme.',
  'Das erste Update 2026 und der Start des neuen Jahresschemas.': 'The first update of 2026 and the start of the new yearly scheme.',
  'Prüfungskammern, Windladungen und Kupfer in allen Formen.': 'Trial chambers, wind charges and copper in every shape.',
  'Kirschhaine, Bambus, Kamele und Archäologie.': 'Cherry groves, bamboo, camels and archaeology.',
  'Mangrovensümpfe, die Tiefen Dunkelheit und der Warden.': 'Mangrove swamps, the deep dark and the Warden.',
  'Höhere Berge, tiefere Höhlen und eine neue Weltgenerierung.': 'Higher mountains, deeper caves and a new world generation.',
  'Amethyst, Kupfer, Axolotl und Ziegen.': 'Amethyst, copper, axolotls and goats.',
  'Karmesin- und Wirrwälder, Piglins und Netherit.': 'Crimson and warped forests, piglins and netherite.',
  'Bienen, Honig und Bienenstöcke.': 'Bees, honey and beehives.',
  'Neue Dörfer, Plünderer und Armbrüste.': 'New villages, pillagers and crossbows.',
  'Ozeane, Schildkröten, Delfine und Seetang.': 'Oceans, turtles, dolphins and kelp.',
  'Beton, glasierte Keramik und Papageien.': 'Concrete, glazed terracotta and parrots.',
  'Waldanwesen, Totems und Shulkerkisten.': 'Woodland mansions, totems and shulker boxes.',
  'Magmablöcke, Eisbären und Nether-Warzenblöcke.': 'Magma blocks, polar bears and nether wart blocks.',
  'Schild, Elytren und das neue Kampfsystem.': 'Shields, elytra and the new combat system.',
  'Der Klassiker für PvP und viele Server.': 'The classic for PvP and many servers.',
  'Neue Biome und eine neue Weltgenerierung.': 'New biomes and a new world generation.',
  'Pferde, Esel, Namensschilder und Ressourcenpakete.': 'Horses, donkeys, name tags and resource packs.',
  'Trichter, Spender, Komparatoren und Redstone-Blöcke.': 'Hoppers, droppers, comparators and redstone blocks.',
  'Wither, Hexen, Fledermäuse und Kommandoblöcke.': 'Withers, witches, bats and command blocks.',
  'Dorfbewohner handeln mit Smaragden, dazu Einzelspieler im LAN.': 'Villagers trade with emeralds, plus single player on the LAN.',
  'Dschungel, Ozelots und ein neues Weltformat.': 'Jungles, ocelots and a new world format.',
  'Superflache Welten und neue Sprachen.': 'Superflat worlds and new languages.',
  'Die erste Vollversion: Ende, Enderdrache und Brauen.': 'The first full release: the End, the Ender Dragon and brewing.',
  'Neue Version von Mojang.': 'New version from Mojang.',
  'Manuelle Downloads nötig': 'Manual downloads needed',
  'CurseForge erlaubt für diese Dateien keinen Download durch Launcher. Lade sie auf ':
    'CurseForge does not let launchers download these files. Download them on ',
  ' herunter und lege sie in den Mods-Ordner der Instanz:': ' and put them into the instance’s mods folder:',
  'Konto wechseln': 'Switch account',
  'Konto hinzufügen': 'Add account',
  'Anmeldung nötig': 'Sign-in needed',
  'Zum Spielen brauchst du ein Microsoft-Konto mit Minecraft: Java Edition.':
    'To play you need a Microsoft account with Minecraft: Java Edition.',
  'Mit Microsoft anmelden': 'Sign in with Microsoft',
  // ---- end of library, launching, new-modpack dialog, player and accounts ----

  // ---- Home, instance page and its tabs ----
  'Willkommen zurück': 'Welcome back',
  'Willkommen': 'Welcome',
  'Zuletzt gespielt': 'Recently played',
  'Deine Modpacks': 'Your modpacks',
  'Vanilla, Fabric, Quilt, Forge, NeoForge': 'Vanilla, Fabric, Quilt, Forge, NeoForge',
  'Modrinth und CurseForge': 'Modrinth and CurseForge',
  '.mrpack oder CurseForge-.zip': '.mrpack or CurseForge .zip',
  'Beitreten': 'Join',
  'Welt': 'World',
  'Server': 'Server',
  '← Bibliothek': '← Library',
  'Welten': 'Worlds',
  'Konsole': 'Console',
  'Icon ändern': 'Change icon',
  'Standard-Icon wiederherstellen': 'Restore the default icon',
  'Umbenennen': 'Rename',
  'Mods': 'Mods',
  'Mod': 'Mod',
  'Ressourcenpakete': 'Resource packs',
  'Ressourcenpaket': 'Resource pack',
  'Shader': 'Shaders',
  'Datapacks': 'Data packs',
  'Datapack': 'Data pack',
  'Name (A–Z)': 'Name (A–Z)',
  'Name (Z–A)': 'Name (Z–A)',
  'Größe': 'Size',
  'Typ': 'Type',
  'Aktive zuerst': 'Enabled first',
  'Alle Quellen': 'All sources',
  'Fehlt': 'Missing',
  'Selbst installiert': 'Installed by you',
  'Aus Modpack': 'From the modpack',
  'Deaktiviert': 'Disabled',
  'Update verfügbar': 'Update available',
  'Updates verfügbar': 'Updates available',
  'Noch kein Inhalt in diesem Modpack.': 'No content in this modpack yet.',
  'Füge Mods, Ressourcenpakete, Shader oder Datapacks hinzu, oder ziehe Dateien einfach hierher.':
    'Add mods, resource packs, shaders or data packs, or simply drag files here.',
  'Inhalt hinzufügen': 'Add content',
  'Inhalt durchsuchen …': 'Search content …',
  'Inhalt durchsuchen': 'Search content',
  'Sortieren': 'Sort',
  'Filtern': 'Filter',
  'Gruppen als Ordner oder als einfache Liste zeigen': 'Show groups as folders or as a plain list',
  'Als Ordner': 'As folders',
  'Als Liste': 'As a list',
  'Nach Updates suchen': 'Check for updates',
  'Alle auswählen': 'Select all',
  'Alle': 'All',
  'aktiv': 'enabled',
  'fehlen': 'missing',
  'Nichts gefunden.': 'Nothing found.',
  'Auswählen': 'Select',
  'Deaktivieren': 'Disable',
  'Aktivieren': 'Enable',
  'Entfernen': 'Remove',
  'Lade die Datei herunter und lege sie in den Ordner oder hierher.': 'Download the file and put it into the folder or drop it here.',
  'Auf CurseForge öffnen': 'Open on CurseForge',
  'Ordner öffnen': 'Open folder',
  'Ausblenden': 'Hide',
  'Nicht mehr als fehlend anzeigen': 'Stop showing as missing',
  'Entfernt': 'Removed',
  'ausgewählt': 'selected',
  'Gruppe …': 'Group …',
  'Auswahl aufheben': 'Clear selection',
  'Auswahl entfernen?': 'Remove the selection?',
  'Einträge werden endgültig gelöscht.': 'entries are deleted for good.',
  'Neue Gruppe, z. B. Performance': 'New group, e.g. Performance',
  'Neue Gruppe': 'New group',
  'Anlegen': 'Create',
  'Aus Gruppe nehmen': 'Remove from group',
  'Aus der Gruppe genommen': 'Removed from the group',
  'Alle Mods sind aktuell': 'All mods are up to date',
  'Alle aktualisieren': 'Update all',
  '1 Mod aktualisiert': '1 mod updated',
  'Mods suchen …': 'Search mods …',
  'Suchen': 'Search',
  'Datapacks gehören zu einer Welt. Erstelle zuerst eine Welt, indem du das Modpack startest.':
    'Data packs belong to a world. Create a world first by starting the modpack.',
  'Wähle zuerst eine Welt': 'Choose a world first',
  'Manueller Download nötig': 'Manual download needed',
  'Die Autoren erlauben für diese Mods keinen Download durch Launcher. Lade sie auf ':
    'The authors do not let launchers download these mods. Download them on ',
  'Noch keine Welten. Sie erscheinen, sobald du in diesem Modpack gespielt hast.':
    'No worlds yet. They appear once you have played in this modpack.',
  'Noch keine Ausgabe. Starte dieses Modpack.': 'No output yet. Start this modpack.',
  'In eigenem Fenster öffnen': 'Open in its own window',
  'Arbeitsspeicher': 'Memory',
  'Wie viel RAM dieses Modpack höchstens nutzen darf. Große Modpacks brauchen mehr, aber mehr ist nicht automatisch schneller.':
    'How much RAM this modpack may use at most. Large modpacks need more, but more is not automatically faster.',
  'Standard verwenden': 'Use the default',
  'Dein Rechner hat': 'Your computer has',
  'Das ist viel im Verhältnis zu deinem Arbeitsspeicher. Zu viel kann das Spiel ausbremsen.':
    'That is a lot compared to your memory. Too much can slow the game down.',
  'Gespeichert': 'Saved',
  'Kopieren und exportieren': 'Copy and export',
  'Dupliziere das Modpack samt Mods, Welten und Einstellungen, oder speichere es als Datei zum Teilen oder Sichern.':
    'Duplicate the modpack with its mods, worlds and settings, or save it as a file for sharing or backing up.',
  'Duplizieren': 'Duplicate',
  'Exportieren …': 'Export …',
  'Minecraft-Einstellungen teilen': 'Share Minecraft settings',
  'Sichtfeld, Steuerung, Grafik und die Serverliste gelten für alle Modpacks, die mitmachen. Vor dem Start übernimmt dieses Modpack die gemeinsamen Werte, nach dem Beenden fließen seine Änderungen zurück.':
    'Field of view, controls, graphics and the server list apply to every modpack that takes part. Before the start this modpack takes the shared values; after quitting, its changes flow back.',
  'Nicht geteilt werden die aktiven Ressourcenpakete, die Spielversion und der zuletzt besuchte Server. Alte Versionen (bis 1.12) teilen nur untereinander, weil ihre Steuerung anders gespeichert wird.':
    'Not shared are the active resource packs, the game version and the last server visited. Old versions (up to 1.12) only share among themselves, because their controls are stored differently.',
  'Einstellungen teilen': 'Share settings',
  'Einstellungen werden geteilt': 'Settings are shared',
  'Dieses Modpack teilt keine Einstellungen mehr': 'This modpack no longer shares settings',
  'In den Optionen ist das Teilen insgesamt ausgeschaltet.': 'Sharing is switched off altogether in the options.',
  'Meine Einstellungen als gemeinsame speichern': 'Save my settings as the shared ones',
  'Gemeinsame Einstellungen hier anwenden': 'Apply the shared settings here',
  'Als gemeinsame Einstellungen gespeichert': 'Saved as the shared settings',
  'Gemeinsame Einstellungen übernommen': 'Shared settings applied',
  'Schon aktuell': 'Already up to date',
  // ---- end of home, instance page and its tabs ----
};

// Each rule matches the whole text; the builder gets the captured parts.
const PATTERNS = [
  [/^Zuletzt vor (\d+) Min\.$/, (n) => `Last played ${n} min ago`],
  [/^Zuletzt vor (\d+) Std\.$/, (n) => `Last played ${n} h ago`],
  [/^Zuletzt vor (\d+) Tagen$/, (n) => `Last played ${n} days ago`],
  [/^(\d+) Min\. gespielt$/, (n) => `${n} min played`],
  [/^(\d+) Std\. (\d+) Min\. gespielt$/, (n, m) => `${n} h ${m} min played`],
  [/^(\d+) Std\. gespielt$/, (n) => `${n} h played`],
  [/^(\d+) Bilder$/, (n) => `${n} images`],
  [/^(.+) Downloads$/s, (x) => `${x} downloads`],
  [/^(.+) Follower$/s, (x) => `${x} followers`],
  [/^\s*von (.+)$/s, (x) => `  by ${x}`],
  [/^Version (.+) ist verfügbar \(du hast (.+)\)\.$/s, (a, b) => `Version ${a} is available (you have ${b}).`],
  [/^Version (.+) ist verfügbar$/s, (a) => `Version ${a} is available`],
  [/^Version (.+) ist installiert\. Starte den Launcher neu, um sie zu nutzen\.$/s,
    (a) => `Version ${a} is installed. Restart the launcher to use it.`],
  [/^Du hast Version (.+)\.$/s, (a) => `You have version ${a}.`],
  [/^Du hast die neueste Version \((.+)\)\.$/s, (a) => `You have the latest version (${a}).`],
  [/^Lade Version (.+) und prüfe sie …$/s, (a) => `Downloading version ${a} and verifying it …`],
  [/^Updates sind gerade nicht erreichbar\. (.*)$/s, (rest) => `Updates are not reachable right now. ${rest}`],
  [/^Nichts gefunden für (.+) mit (.+)\.$/s, (a, b) => `Nothing found for ${a} with ${b}.`],
  [/^(.+) und (\d+) benötigte Mods installiert$/s, (x, n) => `${x} and ${n} required mods installed`],
  [/^„(.+)“ installiert$/s, (x) => `“${x}” installed`],
  [/^(.+) installiert$/s, (x) => `${x} installed`],
  [/^„(.+)“ importiert$/s, (x) => `“${x}” imported`],
  [/^„(.+)“ löschen\?$/s, (x) => `Delete “${x}”?`],
  [/^Spiel beendet mit Code (.+)$/s, (x) => `Game exited with code ${x}`],
  [/^Angemeldet als (.+)$/s, (x) => `Signed in as ${x}`],
  [/^Konto: (.+)$/s, (x) => `Account: ${x}`],
  [/^Konto wechseln, angemeldet als (.+)$/s, (x) => `Switch account, signed in as ${x}`],
  [/^Skin nicht geladen: (.+)$/s, (x) => `Skin not loaded: ${x}`],
  [/^Auf (.+) öffnen ↗$/s, (x) => `Open on ${x} ↗`],
  [/^(\d+) Datei hinzugefügt$/, (n) => `${n} file added`],
  [/^(\d+) Dateien hinzugefügt$/, (n) => `${n} files added`],
  [/^(\d+) Mods aktualisiert$/, (n) => `${n} mods updated`],
  [/^(\d+) Update gefunden$/, (n) => `${n} update found`],
  [/^(\d+) Updates gefunden$/, (n) => `${n} updates found`],
  [/^„(.+)“ erstellt$/s, (x) => `“${x}” created`],
  [/^Gespeichert: (.+)$/s, (x) => `Saved: ${x}`],
  [/^„(.+)“ exportieren$/s, (x) => `Export “${x}”`],
  [/^In Gruppe „(.+)“ gelegt$/s, (x) => `Put in group “${x}”`],
  [/^Gruppe für (\d+) (?:Eintrag|Einträge)$/, (n) => (n === '1' ? 'Group for 1 entry' : `Group for ${n} entries`)],
  [/^Gruppe: (.+)$/s, (x) => `Group: ${x}`],
  [/^Weiteres Fenster \((\d+) offen\)$/, (n) => `Another window (${n} open)`],
];

function tr(text) {
  if (LANG !== 'en' || typeof text !== 'string' || text === '') return text;
  if (Object.hasOwn(EN, text)) return EN[text];
  const t = text.trim();
  if (t !== text && Object.hasOwn(EN, t)) return text.replace(t, () => EN[t]);
  for (const [re, build] of PATTERNS) {
    const m = re.exec(text);
    if (m) return build(...m.slice(1));
  }
  return text;
}
