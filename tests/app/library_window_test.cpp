// Long lists in the real window (WebKitGTK under Xvfb, driven through
// WebKitWebDriver): a library of 300 instances, as a grid and as the compact
// list, a content list of 200 mods, a gallery of 300 screenshots (half of
// them damaged), 200 worlds and a modpack's 300 entries, at every window
// width where the page's layout changes, in German and in English. Every
// item is in place with the view's first painted frame, those in sight
// whole, and keeps the height it has there: the scroll range never changes
// while the items near the shown part get their contents, and one press of
// End shows the last item whole. A view reached by a click or by the
// keyboard scrolls with the keys at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "catalogue_fixtures.hpp"
#include "image_fixtures.hpp"
#include "instances/instance.hpp"
#include "mock_https.hpp"
#include "real_window.hpp"
#include "testutil.hpp"
#include "window_suite.hpp"
#include "zip_builder.hpp"

namespace quillomere::test {
namespace {

using nlohmann::json;

const std::string kNoUpdateServer = "QUILLOMERE_UPDATE_URL=http://127.0.0.1:9/latest.json";
constexpr int kCount = 300;
constexpr int kMods = 200;
constexpr int kShots = 300;
constexpr int kWorlds = 200;
constexpr int kPackEntries = 300;
// 300 snapshots, newest first: "24w51a", "24w49a", … "13w03a" (no week 14,
// where an April fools version may lie).
const std::vector<std::string> kSnapshots = [] {
    std::vector<std::string> ids;
    for (int i = 0; i < 300; ++i) {
        const int week = 51 - i % 25 * 2;
        ids.push_back(std::to_string(24 - i / 25) + "w" + (week < 10 ? "0" : "") + std::to_string(week) + "a");
    }
    return ids;
}();
const std::string kPack = "PACK0001";
std::string mod_file(int i) {
    std::string n = std::to_string(i);
    return "mod-" + std::string(3 - n.size(), '0') + n + ".jar";
}
std::string shot_file(int i) {
    std::string n = std::to_string(i);
    return "shot-" + std::string(3 - n.size(), '0') + n + ".png";
}
// A picture of one pixel: every other screenshot loads, the rest are damaged.
const std::string kPixel(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x04"
    "\x00\x00\x00\xb5\x1c\x0c\x02\x00\x00\x00\x0b\x49\x44\x41\x54\x78\xda\x63\x64\x60\x00\x00\x00\x06\x00\x02"
    "\x30\x81\xd0\x2f\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    68);
const Loader kLoaders[] = {Loader::vanilla, Loader::fabric, Loader::quilt, Loader::forge, Loader::neoforge};

class LibraryWindowTest : public SharedWindowSuite<LibraryWindowTest> {
protected:
    static void SetUpTestSuite() {
        start_home();
        serve_versions();
        serve_pack();
        win = std::make_unique<RealWindow>(home->path(), std::vector<std::string>{kNoUpdateServer}, "1920x1080");
        ASSERT_EQ(win->failure(), "");
        write_text(win->data_root() / "settings.json", R"({"setup_done": true, "show_snapshots": true})");
        // Newest first: "Instanz 1" leads, "Instanz 300" is the last card.
        // Played or not, with play time or without, long names cut short.
        for (int i = 1; i <= kCount; ++i) {
            Instance rec;
            rec.id = "inst-" + std::to_string(i);
            rec.name = "Instanz " + std::to_string(i) + (i % 7 == 0 ? " mit einem recht langen Namen" : "");
            rec.mc_version = "1." + std::to_string(21 - i % 12) + "." + std::to_string(i % 5);
            rec.loader = kLoaders[i % 5];
            rec.created = static_cast<std::uint64_t>(kCount + 1 - i);
            if (i % 3) rec.last_played = 1765700000 - static_cast<std::uint64_t>(i) * 3600;
            rec.playtime_secs = i % 4 ? static_cast<std::uint64_t>(i) * 977 : 0;
            ASSERT_TRUE(save_instance(win->data_root(), rec)) << rec.id;
        }
        // The first instance holds a long content list.
        for (int i = 0; i < kMods; ++i) {
            write_text(win->data_root() / "instances" / "inst-1" / "minecraft" / "mods" / mod_file(i), "mod");
        }
        // Screenshots spread over three instances, newest first by number, and
        // a long list of worlds in the first one.
        for (int i = 0; i < kShots; ++i) {
            const fs::path shot = win->data_root() / "instances" / ("inst-" + std::to_string(1 + i % 3)) / "minecraft" /
                                  "screenshots" / shot_file(i);
            write_bytes(shot, i % 2 ? png_bytes() : kPixel);
            set_mtime(shot, 1765700000 - i * 60);
        }
        const fs::path saves = win->data_root() / "instances" / "inst-1" / "minecraft" / "saves";
        for (int i = 0; i < kWorlds; ++i) make_world(saves, "Welt " + std::to_string(i), 1765700000 - i * 60);
        // The web view's own requests (the pack's mod icons) go to a proxy
        // where nothing listens: they fail without leaving the machine.
        const std::string dead = "127.0.0.1:" + std::to_string(free_port());
        json proxy = {{"proxy", {{"proxyType", "manual"}, {"httpProxy", dead}, {"sslProxy", dead}}}};
        ASSERT_EQ(win->open_session(shell_args(*https, home->path()), proxy), "");
        ASSERT_TRUE(win->shows("document.readyState === 'complete' && document.querySelector('#nav button')"))
            << "the front end did not boot";
    }

    // The game's version list: two releases and the snapshots, with a
    // picture for each in the news feed (which fails to load).
    static void serve_versions() {
        json versions = json::array();
        json feed = json::array();
        auto entry = [&](const std::string& id, const std::string& type) {
            versions.push_back({{"id", id}, {"type", type}, {"url", "https://piston-meta.mojang.com/v1/packages/0/" + id + ".json"},
                                {"sha1", std::string(40, '0')}});
            feed.push_back({{"type", type}, {"version", id}, {"image", {{"url", "/v2/images/" + id + ".png"}}}});
        };
        entry("1.21.4", "release");
        entry("1.20.1", "release");
        for (const std::string& id : kSnapshots) entry(id, "snapshot");
        https->serve("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json",
                     fx::json_reply({{"latest", {{"release", "1.21.4"}, {"snapshot", kSnapshots.front()}}}, {"versions", versions}}));
        https->serve("https://launchercontent.mojang.com/v2/javaPatchNotes.json", fx::json_reply({{"version", 1}, {"entries", feed}}));
    }

    // A modpack in the catalogue whose archive lists 300 files: mods,
    // resource packs and shader packs; every other one is a catalogue
    // project with an icon (which fails to load), the rest are named by
    // their file.
    static void serve_pack() {
        json files = json::array();
        fx::J by_hash = fx::J::object();
        fx::J projects = fx::J::array();
        for (int i = 0; i < kPackEntries; ++i) {
            const std::string n = std::to_string(i);
            const std::string path = i < 240 ? "mods/mod-" + n + ".jar"
                                     : i < 270 ? "resourcepacks/pack-" + n + ".zip"
                                               : "shaderpacks/shader-" + n + ".zip";
            const std::string hash = sha1_hex(path);
            files.push_back({{"path", path},
                             {"hashes", {{"sha1", hash}, {"sha512", std::string(128, '0')}}},
                             {"downloads", {"https://cdn.modrinth.com/data/X/" + n + ".jar"}},
                             {"fileSize", 1}});
            if (i % 2 || i >= 270) continue;
            by_hash[hash] = fx::with(fx::modrinth_version("v" + n), "project_id", "P" + n);
            projects.push_back(fx::with(fx::modrinth_project("P" + n), "title", "Projekt " + n));
        }
        const std::string index = json{{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1.0"},
                                       {"name", "Isles Pack"}, {"dependencies", {{"minecraft", "1.20.1"}}},
                                       {"files", files}}
                                      .dump();
        const std::string archive = ZipBuilder().add("modrinth.index.json", index).bytes();
        const std::string url = "https://cdn.modrinth.com/data/" + kPack + "/versions/1/isles-pack.mrpack";
        fx::J file = fx::modrinth_file("isles-pack.mrpack");
        file["url"] = url;
        file["size"] = archive.size();
        file["hashes"] = {{"sha1", sha1_hex(archive)}, {"sha512", std::string(128, '0')}};
        fx::J version = fx::modrinth_version("packv1");
        version["project_id"] = kPack;
        version["dependencies"] = fx::J::array();
        version["files"] = fx::array({file});
        https->serve(fx::kModrinth + "/project/" + kPack + "/version", fx::json_reply(fx::array({version})));
        https->serve(fx::kModrinth + "/project/" + kPack, fx::json_reply(fx::modrinth_project_page(kPack)));
        https->serve(url, {.body = archive});
        https->serve(fx::kModrinth + "/version_files", fx::json_reply(by_hash));
        https->serve(fx::kModrinth + "/projects", fx::json_reply(projects));
    }
};

// WebDriver's key values.
const std::string kEnd = "\xEE\x80\x90";
const std::string kHome = "\xEE\x80\x91";
const std::string kPageUp = "\xEE\x80\x8E";
const std::string kPageDown = "\xEE\x80\x8F";
const std::string kArrowDown = "\xEE\x80\x95";
const std::string kEnter = "\xEE\x80\x87";
const std::string kTab = "\xEE\x80\x84";

// What names an item of a long list: a card's instance, a content row's key,
// a version card's version, a screenshot tile's file, a world row's folder,
// a modpack entry's title.
const std::string kItemName =
    "const itemName = (c) => c.dataset.id || c.dataset.key || c.dataset.version || c.title || "
    "c.querySelector('.row-title, .pack-title').textContent;";

// The scroll range of the view (or of `box`, the box the list scrolls in),
// the items of its long list (`items`, a CSS
// selector), how many of them have their contents, the distinct heights of
// the items, the least and the greatest, with and without contents (a tile
// whose height comes from its width may be a fraction of a pixel off its
// neighbours as the engine lays it out on the pixel grid), and the items in
// sight still without them.
std::string list_state(const std::string& items, const std::string& box = "#view") {
    return "const items = " + json(items).dump() + ";" + kItemName + "const view = document.querySelector(" +
           json(box).dump() + ");" + R"JS(
const box = view.getBoundingClientRect();
const all = [...view.querySelectorAll(items)];
const heights = (list) => {
  if (!list.length) return [];
  const all = list.map((c) => c.getBoundingClientRect().height);
  return [Math.min(...all), Math.max(...all)].map((v) => Math.round(v * 100) / 100);
};
const whole = all.filter((c) => !c.classList.contains('unfilled'));
const empty = all.filter((c) => c.classList.contains('unfilled'));
const inSight = (c) => { const r = c.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; };
return {range: view.scrollHeight, items: all.length, whole: whole.length,
        wholeHeights: heights(whole), emptyHeights: heights(empty),
        emptyInSight: empty.filter(inSight).map(itemName)};
)JS";
}

// Whether the view (or `box`) has stopped moving: its scroll position is the
// same two frames on.
std::string settled(const std::string& box = "#view") {
    return "const view = document.querySelector(" + json(box).dump() + ");" + R"JS(
const top = view.scrollTop;
requestAnimationFrame(() => requestAnimationFrame(() => done(view.scrollTop === top)));
)JS";
}

// The library's cards and the content list's rows.
const std::string kCards = ".lib-grid > .inst-card";
const std::string kRows = ".content-list > .content-row";

// The window sizes where the page's layout changes: the smallest window, the
// widest of the narrow layout, the usual window and a large one.
struct Size {
    int width;
    int height;
    const char* language;
};
const Size kSizes[] = {{860, 560, "de"}, {860, 560, "en"}, {900, 600, "de"}, {1100, 700, "en"}, {1920, 1080, "de"}};

// Whether two spans of item heights (least, greatest) are one height: all
// within less than a pixel.
bool one_height(const json& a, const json& b) {
    if (a.size() != 2 || b.size() != 2) return false;
    const double low = std::min(a[0].get<double>(), b[0].get<double>());
    const double high = std::max(a[1].get<double>(), b[1].get<double>());
    return high - low < 1;
}

std::string set_settings(const std::string& language, bool compact) {
    return "saveSettings({language: '" + language + "', compact_lists: " + (compact ? "true" : "false") +
           "}).then(() => done(true), (e) => done(String(e)));";
}

// The long lists: how each is shown straight from another view, its items,
// where the pointer is last before End, its last item, how many items it
// has, whether the items past the first screen get their contents later,
// whether it is also shown as the compact list, and the box it scrolls in.
struct LongList {
    const char* name;
    std::string open;
    std::string items;
    std::string click;
    std::string last;
    int count;
    bool filled_later;
    bool compact_too;
    std::string box = "#view";
};
// Shows a long list straight from another view (`open`, a script that
// resolves once the list is in place), reads it at that moment, in its first
// painted frame and frames later, then presses End as the player does with
// the pointer last on `click`: every item is in place from the first frame,
// those in sight whole, every item keeps one height, the range never
// changes, and the last item (`last`, its name) comes into view whole.
void first_frame_and_end(const RealWindow& win, const LongList& list, const std::string& picture) {
    const auto& [name, open, items, click, last, count, filled_later, compact_too, box] = list;
    json read = win.run_async("(async () => {" + open + "const readList = () => {" + list_state(items, box) + R"JS(};
  const placed = readList();
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  done({placed, first: readList()});
})().catch((e) => done(String(e)));
)JS");
    ASSERT_TRUE(read.is_object()) << read;
    const json& first = read["first"];
    // What a key pressed before the view's first frame scrolls by: the range
    // the moment the view is in place is already the first frame's.
    EXPECT_EQ(read["placed"]["range"], first["range"]) << read;
    EXPECT_EQ(first["items"], count) << first;
    EXPECT_EQ(first["whole"].get<int>() < count, filled_later) << first;
    EXPECT_EQ(first["emptyInSight"], json::array()) << first;
    // One height for every item, built whole or still empty.
    ASSERT_TRUE(one_height(first["wholeHeights"], first["wholeHeights"])) << first;
    if (filled_later) {
        EXPECT_TRUE(one_height(first["emptyHeights"], first["wholeHeights"])) << first;
    }

    // Frames later, with the items near the shown part filling, the range is
    // the same.
    ASSERT_EQ(win.run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"), true);
    json later = win.run_sync(list_state(items, box));
    EXPECT_EQ(later["range"], first["range"]) << "first frame " << first << ", later " << later;

    // One End: the last item comes into view whole, and the range is still
    // the first frame's.
    json clicked = win.click(click);
    ASSERT_TRUE(clicked.is_null()) << clicked;
    json pressed = win.press(kEnd);
    ASSERT_TRUE(pressed.is_null()) << pressed;
    ASSERT_TRUE(win.shows("document.querySelector(" + json(box).dump() + ").scrollTop > 0"));
    ASSERT_TRUE(eventually([&] { return win.run_async(settled(box)) == true; }, 60s));
    json end = win.run_sync("const items = " + json(items).dump() + ";" + kItemName + "const view = document.querySelector(" +
                            json(box).dump() + ");" + R"JS(
const all = view.querySelectorAll(items);
const last = all[all.length - 1];
const box = view.getBoundingClientRect();
const r = last.getBoundingClientRect();
return {id: itemName(last), whole: !last.classList.contains('unfilled'), range: view.scrollHeight,
        lastBottom: Math.round(r.bottom), viewBottom: Math.round(box.bottom), atEnd: view.scrollTop + view.clientHeight >= view.scrollHeight - 1};
)JS");
    EXPECT_EQ(end["id"], last) << end;
    EXPECT_EQ(end["whole"], true) << end;
    EXPECT_EQ(end["range"], first["range"]) << end;
    EXPECT_EQ(end["atEnd"], true) << end;
    EXPECT_LE(end["lastBottom"].get<int>(), end["viewBottom"].get<int>()) << end;
    json after = win.run_sync(list_state(items, box));
    EXPECT_TRUE(one_height(after["wholeHeights"], first["wholeHeights"])) << after;
    EXPECT_TRUE(win.screenshot(picture));
}

const std::string kOpenInstance =
    "await go('home'); const inst = (await listInstances()).find((i) => i.id === 'inst-1'); await openInstance(inst, ";
const LongList kLists[] = {
    {"library", "await go('home'); forgetInstances(); await go('library');", ".lib-grid > .inst-card",
     "#view .view-head h1", "inst-" + std::to_string(kCount), kCount, true, true},
    {"content", kOpenInstance + "'content');", ".content-list > .content-row", "#view .inst-hero .meta",
     "mod||" + mod_file(kMods - 1), kMods, true, false},
    {"shots", "await go('home'); await go('shots');", ".shot-grid > .shot", "#view .view-head h1",
     shot_file(kShots - 1), kShots, true, false},
    {"worlds", kOpenInstance + "'worlds');", ".world-list > .world-row", "#view .inst-hero .meta",
     "Welt " + std::to_string(kWorlds - 1), kWorlds, false, false},
    // A modpack's contents come after its page: the list is in place when
    // its rows are.
    {"pack", "await go('home'); state.project = {source: 'modrinth', id: '" + kPack +
                 "', hit: {source: 'modrinth', id: '" + kPack +
                 "', title: 'Isles Pack'}, instanceId: null, kind: null, from: null}; state.projectTab = 'mods';"
                 " await go('project'); await new Promise((r) => { const o = new MutationObserver(() => {"
                 " if (document.querySelector('#view .pack-row')) { o.disconnect(); r(); } });"
                 " o.observe(document.querySelector('#view'), {childList: true, subtree: true}); });",
     ".pack-rows > .pack-row", "#view .proj-head h1", "shader-" + std::to_string(kPackEntries - 1), kPackEntries,
     false, false},
    // The snapshots of the new-modpack dialog, shown as it opens (the group's
    // button pressed at once), which scroll in its card grid; End pressed
    // with the pointer last on the first card.
    {"snapshots",
     "await go('library'); createDialog(); await new Promise((r) => { const o = new MutationObserver(() => {"
     " const b = document.querySelector('#modal .picker .seg-btn:nth-of-type(2)'); if (b) { o.disconnect(); b.click(); r(); } });"
     " o.observe(document.querySelector('#modal'), {childList: true, subtree: true}); });",
     "#modal .vcards.small > .vcard", "#modal .vcard.small", kSnapshots.back(), static_cast<int>(kSnapshots.size()),
     true, false, "#modal .picker-grid"},
};

TEST_F(LibraryWindowTest, EveryItemKeepsItsHeightFromTheFirstFrameAndOneEndShowsTheLast) {
    for (const auto& [width, height, language] : kSizes) {
        ASSERT_EQ(win->resize(width, height), "");
        for (const LongList& list : kLists) {
            for (const bool compact : {false, true}) {
                if (compact && !list.compact_too) continue;
                const std::string name = std::string(list.name) + "-" + language + (compact ? "-compact" : "") + "-" +
                                         std::to_string(width);
                SCOPED_TRACE(name);
                ASSERT_EQ(win->run_async(set_settings(language, compact)), true);
                first_frame_and_end(*win, list, "end-" + name);
                win->run_sync("closeModal(); return true;");
                if (HasFatalFailure()) return;
            }
        }
    }
}

// The elements that show a focus ring: those the engine marks as focused
// for the keyboard, with an outline or a shadow; but for a control that
// still has the focus the keyboard gave it (one pressed with Enter that
// stays, as a tab's button does).
const std::string kUnaskedRings = R"JS(
return [...document.querySelectorAll(':focus-visible')].filter((e) => !(e === document.activeElement && e.matches('#view .seg-btn'))).filter((e) => {
  const s = getComputedStyle(e);
  return s.outlineStyle !== 'none' || s.boxShadow !== 'none';
}).map((e) => e.outerHTML.slice(0, 80));
)JS";

// Presses each key on whatever has the focus and waits until the view's
// scroll position is where the key takes it; "" or what went wrong.
std::string keys_scroll(const RealWindow& win, const std::string& where) {
    const std::string top = "document.querySelector('#view').scrollTop";
    const std::string end = "(v => v.scrollTop + v.clientHeight >= v.scrollHeight - 1)(document.querySelector('#view'))";
    const struct {
        const char* name;
        const std::string& key;
        std::string reached;
    } steps[] = {{"Page Down", kPageDown, top + " > 0"},
                 {"End", kEnd, end},
                 {"Page Up", kPageUp, "!" + end},
                 {"Home", kHome, top + " === 0"},
                 {"Arrow Down", kArrowDown, top + " > 0"}};
    for (const auto& step : steps) {
        if (!win.press(step.key).is_null()) return std::string(step.name) + " was not sent";
        if (!win.shows(step.reached)) {
            return where + ": " + step.name + " did not scroll the view; the focus is on " +
                   win.run_sync("return document.activeElement.outerHTML.slice(0, 80);").dump();
        }
        if (!eventually([&] { return win.run_async(settled()) == true; }, 60s)) return where + ": the view never settled";
    }
    return "";
}

// Views a player reaches, one for each way the focus goes: a view from the
// top bar (the focus leaves the bar for the view), an instance's page from a
// card (the clicked card goes with the old view), an instance's tab (the
// focus stays on the tab's button, in the view) and a project's tab (the page
// is built anew without the button that had the focus). Each: where it is
// reached from (a script that resolves once that is shown), the control that
// leads there, clicked or pressed with Enter, whether it is also reached with
// the keyboard, and what shows that the view is there.
struct Reached {
    const char* where;
    std::string from;
    std::string control;
    bool keyboard_too;
    std::string there;
};
const std::string kOnView = "document.querySelector('#view[data-route=\"";
const Reached kReached[] = {
    {"the library from the top bar", "go('home').then(() => done(true));", "#nav .nav-item[data-route=\"library\"]", true,
     kOnView + "library\"] .lib-grid')"},
    {"the instance page from a card", "forgetInstances(); go('library').then(() => done(true));",
     ".inst-card[data-id=\"inst-1\"] .inst-name", false, kOnView + "instance\"] .content-list')"},
    {"the worlds tab", "(async () => {" + kOpenInstance + "'content'); done(true); })();",
     "#view .inst-tabs .seg-btn:nth-of-type(3)", true, kOnView + "instance\"] .tab-worlds .world-row')"},
    // A modpack's tabs: description, gallery, mods, versions.
    {"a modpack's contents",
     "openProject({source: 'modrinth', id: '" + kPack + "', title: 'Isles Pack'}).then(() => done(true));",
     "#view .proj-tabs .seg-btn:nth-of-type(3)", false, kOnView + "project\"] .pack-row')"},
};

TEST_F(LibraryWindowTest, KeysScrollAViewReachedByMouseOrKeyboardAtOnce) {
    ASSERT_EQ(win->resize(860, 560), "");
    ASSERT_EQ(win->run_async(set_settings("de", false)), true);
    for (const bool keyboard : {false, true}) {
        for (const Reached& view : kReached) {
            if (keyboard && !view.keyboard_too) continue;
            const std::string where = std::string(view.where) + (keyboard ? " with the keyboard" : " with the mouse");
            SCOPED_TRACE(where);
            ASSERT_EQ(win->run_async(view.from), true);
            ASSERT_TRUE(win->shows("document.querySelector(" + json(view.control).dump() + ")"));
            if (keyboard) {
                // Reached with the keyboard (the card, not its name) and
                // pressed with Enter.
                ASSERT_EQ(win->run_sync("const c = document.querySelector(" + json(view.control).dump() + ");"
                                        " (c.closest('button, [tabindex=\"0\"]') || c).focus(); return true;"),
                          true);
                ASSERT_TRUE(win->press(kEnter).is_null());
            } else {
                json clicked = win->click(view.control);
                ASSERT_TRUE(clicked.is_null()) << clicked;
            }
            ASSERT_TRUE(win->shows(view.there));
            ASSERT_TRUE(win->shows("(v => v.scrollHeight > v.clientHeight + 100)(document.querySelector('#view'))"))
                << "the view is too short to scroll";
            EXPECT_EQ(keys_scroll(*win, where), "");
            // No ring but on the control the keyboard pressed, where it is
            // asked for.
            json rings = win->run_sync(kUnaskedRings);
            EXPECT_EQ(rings, json::array());
        }
    }

    // "Bibliothek" reached with the keyboard and pressed with Enter; the next
    // Tab shows its ring on the view's first control.
    ASSERT_EQ(win->run_sync("document.querySelector('#nav .nav-item[data-route=\"library\"]').focus(); return true;"), true);
    ASSERT_TRUE(win->press(kEnter).is_null());
    ASSERT_TRUE(win->shows("document.querySelector('#view[data-route=\"library\"] .lib-grid')"));
    ASSERT_TRUE(win->press(kTab).is_null());
    json tabbed = win->run_sync(
        "const e = document.activeElement; return {inView: document.querySelector('#view').contains(e) && e.id !== 'view',"
        " ring: e.matches(':focus-visible') && getComputedStyle(e).outlineStyle !== 'none'};");
    EXPECT_EQ(tabbed, json({{"inView", true}, {"ring", true}}));
}

}  // namespace
}  // namespace quillomere::test
