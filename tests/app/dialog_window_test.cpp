// Dialogs in the real window at the launcher's smallest size, 860 × 560,
// while every outside picture fails to load (the web view's requests go to a
// proxy where nothing listens, as when the player is offline or a host is
// blocked). For each dialog every control is brought into view as the
// keyboard and WebDriver do (the least scrolling that shows it) and must
// then be the element a click at its centre reaches, inside the dialog's
// visible box, without any clipped box having been scrolled (no wheel moves
// those); the mouse wheel is turned over the cards as a player would; the
// main actions are clicked through WebDriver, whose click fails when
// something else lies on top.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "catalogue_fixtures.hpp"
#include "mock_https.hpp"
#include "real_window.hpp"
#include "testutil.hpp"
#include "window_suite.hpp"
#include "zip_builder.hpp"

namespace quillomere::test {
namespace {

using nlohmann::json;

const std::string kNoUpdateServer = "QUILLOMERE_UPDATE_URL=http://127.0.0.1:9/latest.json";
const std::string kManifest = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
const std::string kPatchNotes = "https://launchercontent.mojang.com/v2/javaPatchNotes.json";
const std::string kPackUrl = "https://cdn.modrinth.com/data/PACK0001/versions/1/isles-pack.mrpack";
constexpr int kWidth = 860;
constexpr int kHeight = 560;

// Release families with their number of releases, newest first; the
// newest release of each has a picture in the patch-notes feed.
const std::vector<std::pair<std::string, int>> kFamilies = {
    {"1.21", 5}, {"1.20", 7}, {"1.19", 5}, {"1.18", 3}, {"1.17", 2}, {"1.16", 6}, {"1.15", 3}, {"1.14", 5},
    {"1.13", 3}, {"1.12", 3}, {"1.11", 3}, {"1.10", 3}, {"1.9", 5},  {"1.8", 10}, {"1.7", 11}, {"1.6", 5},
    {"1.5", 3},  {"1.4", 8},  {"1.3", 3},  {"1.2", 6},  {"1.1", 1},  {"1.0", 1}};

// The checker run in the page: every control of the dialog `sel` is
// scrolled into view with the least scrolling that shows it and compared
// with what lies at its centre. Answers the number of controls and one line
// per control a player cannot reach.
std::string reach_script(const std::string& sel) {
    return "var dialog = document.querySelector(" + json(sel).dump() + ");\n" + R"JS(
if (!dialog) return {count: 0, problems: ['no dialog']};
var name = function (el) {
  var t = (el.getAttribute('aria-label') || el.textContent || el.value || '').trim().replace(/\s+/g, ' ').slice(0, 40);
  var c = typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\s+/).join('.') : '';
  return el.tagName.toLowerCase() + c + ' "' + t + '"';
};
var clipping = function (o) { return o === 'hidden' || o === 'clip'; };
var controls = [...dialog.querySelectorAll('button, input, select, textarea, [tabindex], [role="button"], [role="link"]')]
  .filter(function (el) { return el.getClientRects().length > 0; });
var problems = [];
for (var el of controls) {
  el.scrollIntoView({block: 'nearest', inline: 'nearest'});
  var r = el.getBoundingClientRect();
  var vis = {left: 0, top: 0, right: innerWidth, bottom: innerHeight};
  var moved = [];
  for (var box = el.parentElement; box; box = box.parentElement) {
    var s = getComputedStyle(box);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    if ((clipping(s.overflowY) && box.scrollTop) || (clipping(s.overflowX) && box.scrollLeft)) moved.push(box);
    var b = box.getBoundingClientRect();
    vis.left = Math.max(vis.left, b.left + box.clientLeft);
    vis.top = Math.max(vis.top, b.top + box.clientTop);
    vis.right = Math.min(vis.right, b.left + box.clientLeft + box.clientWidth);
    vis.bottom = Math.min(vis.bottom, b.top + box.clientTop + box.clientHeight);
  }
  var inside = r.left >= vis.left - 1 && r.right <= vis.right + 1 && r.top >= vis.top - 1 && r.bottom <= vis.bottom + 1;
  var hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  if (moved.length)
    problems.push(name(el) + ' shows only with ' + moved.map(name).join(', ') + ' scrolled, which no wheel scrolls');
  else if (!inside || !hit || !(hit === el || el.contains(hit)))
    problems.push(name(el) + (inside ? '' : ' (outside the visible box)') + ' -> ' + (hit ? name(hit) : 'nothing'));
  moved.forEach(function (box) { box.scrollTop = 0; box.scrollLeft = 0; });
}
return {count: controls.length, problems: problems};
)JS";
}

class DialogWindowTest : public SharedWindowSuite<DialogWindowTest> {
protected:
    static inline std::shared_ptr<Gate> pack_gate;

    static void SetUpTestSuite() {
        start_home();
        pack_gate = std::make_shared<Gate>();
        serve();
        win = std::make_unique<RealWindow>(home->path(), std::vector<std::string>{kNoUpdateServer});
        ASSERT_EQ(win->failure(), "");
        // Set up already (no first-start wizard), with snapshots listed.
        write_text(win->data_root() / "settings.json", R"({"setup_done": true, "show_snapshots": true})");
        // The web view's own requests (catalogue logos, version pictures) go
        // to a proxy where nothing listens: they fail without leaving the
        // machine. The launcher's backend reaches the loopback services.
        const std::string dead = "127.0.0.1:" + std::to_string(free_port());
        json proxy = {{"proxy", {{"proxyType", "manual"}, {"httpProxy", dead}, {"sslProxy", dead}}}};
        ASSERT_EQ(win->open_session(shell_args(*https, home->path()), proxy), "");
        ASSERT_TRUE(win->shows("document.readyState === 'complete' && document.querySelector('#nav button')"))
            << "the front end did not boot";
        // The smallest window the launcher allows.
        json rect = win->command("POST", "/window/rect", {{"width", kWidth}, {"height", kHeight}});
        ASSERT_TRUE(eventually([] { return win->run_sync("return [innerWidth, innerHeight];") == json({kWidth, kHeight}); }))
            << rect << " " << win->run_sync("return [innerWidth, innerHeight];");
    }

    static void serve() {
        // The version list: the release families above, then 30 snapshots.
        json versions = json::array();
        auto entry = [](const std::string& id, const std::string& type) {
            return json{{"id", id}, {"type", type}, {"url", "https://piston-meta.mojang.com/v1/packages/0/" + id + ".json"},
                        {"sha1", std::string(40, '0')}};
        };
        json feed = json::array();
        for (const auto& [family, n] : kFamilies) {
            for (int i = n - 1; i >= 0; --i) versions.push_back(entry(i ? family + "." + std::to_string(i) : family, "release"));
            const std::string newest = n > 1 ? family + "." + std::to_string(n - 1) : family;
            feed.push_back({{"type", "release"}, {"version", newest}, {"image", {{"url", "/v2/images/" + newest + ".png"}}}});
        }
        feed.push_back({{"type", "release"}, {"version", "1.20.1"}, {"image", {{"url", "/v2/images/1.20.1.png"}}}});
        for (int i = 30; i > 0; --i) versions.push_back(entry("24w" + std::to_string(10 + i) + "a", "snapshot"));
        https->serve(kManifest, fx::json_reply({{"latest", {{"release", "1.21.4"}, {"snapshot", "24w40a"}}}, {"versions", versions}}));
        https->serve(kPatchNotes, fx::json_reply({{"version", 1}, {"entries", feed}}));

        // Discover: one modpack with a logo on the catalogue's image host,
        // two versions, and an archive that holds a vanilla pack.
        fx::J hit = fx::modrinth_hit("PACK0001");
        hit["title"] = "Isles Pack";
        https->serve(fx::kModrinth + "/search", fx::json_reply(fx::modrinth_search({hit})));
        const std::string index = json{{"formatVersion", 1},
                                       {"game", "minecraft"},
                                       {"versionId", "2.0"},
                                       {"name", "Isles Pack"},
                                       {"dependencies", {{"minecraft", "1.20.1"}}},
                                       {"files", json::array()}}
                                      .dump();
        const std::string archive = ZipBuilder().add("modrinth.index.json", index).bytes();
        fx::J packs = fx::J::array();
        for (const std::string v : {"packv2", "packv1"}) {
            fx::J file = fx::modrinth_file("isles-pack.mrpack");
            file["url"] = kPackUrl;
            file["size"] = archive.size();
            file["hashes"] = {{"sha1", sha1_hex(archive)}, {"sha512", std::string(128, '0')}};
            fx::J version = fx::modrinth_version(v);
            version["project_id"] = "PACK0001";
            version["dependencies"] = fx::J::array();
            version["files"] = fx::array({file});
            packs.push_back(version);
        }
        https->serve(fx::kModrinth + "/project/PACK0001/version", fx::json_reply(packs));
        https->serve(kPackUrl, {.body = archive, .gate = pack_gate});
    }

    // Checks every control of the dialog `sel`; `what` names the check in
    // messages and in the picture taken afterwards.
    static void expect_reachable(const std::string& sel, const std::string& what) {
        json got = win->run_sync(reach_script(sel));
        ASSERT_TRUE(got.is_object()) << got;
        EXPECT_GT(got["count"].get<int>(), 0) << what;
        EXPECT_EQ(got["problems"], json::array()) << what;
        painted();
        ASSERT_TRUE(win->screenshot("dialog-" + what));
        std::cout << what << ": " << got["count"] << " controls; " << (test_output_dir() / ("dialog-" + what + ".png")).string()
                  << "\n";
    }

    // Returns once every transition and animation that ends has ended and
    // the page has drawn its next frame (before a screen picture is taken).
    static void painted() {
        EXPECT_TRUE(win->shows("document.getAnimations().every(a => a.playState !== 'running' || "
                          "a.effect.getTiming().iterations === Infinity)"));
        win->run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    }

    // Sets every scrolling box of the open dialog back to its start.
    static void scroll_back() {
        win->run_sync("document.querySelectorAll('#modal, #modal *').forEach(b => { b.scrollTop = 0; b.scrollLeft = 0; }); return true;");
    }

    static json wheel_notch(int x, int y) { return win->wheel_notch(x, y); }

    // Clicks the element through WebDriver: it scrolls the element into view
    // and clicks at its centre, and fails when another element would get the
    // click. Whether the click was made.
    static bool click(const std::string& selector) {
        json answer = win->click(selector);
        EXPECT_TRUE(answer.is_null()) << selector << ": " << answer;
        return answer.is_null();
    }

    // Whether what a click at the centre of `sel` reaches is that element.
    static json hit_at_centre(const std::string& sel) {
        return win->run_sync("var e = document.querySelector(" + json(sel).dump() +
                             "); if (!e) return 'missing'; var r = e.getBoundingClientRect();"
                             "var hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);"
                             "return !!hit && (hit === e || e.contains(hit)) ? true : (hit ? hit.outerHTML.slice(0, 120) : 'nothing');");
    }
};

// A modpack from discover while its version pictures fail: the painted
// picture stays a thumbnail of the drop-down, "Installieren" is what a click
// reaches and starts the install, and the progress bar shows.
TEST_F(DialogWindowTest, ThePackInstallDialogTakesClicksWhileVersionPicturesFail) {
    win->run_sync("go('discover'); return true;");
    ASSERT_TRUE(win->shows("document.querySelector('.disc-hits .hit .hit-actions button')"))
        << win->run_sync("return document.querySelector('#view').innerText;");
    // The hit's logo fails like the version pictures: the placeholder of a
    // hit without a logo takes its place.
    EXPECT_TRUE(win->shows("document.querySelector('.disc-hits .hit .logo.ph') && !document.querySelector('.disc-hits .hit img.logo')"))
        << win->run_sync("return document.querySelector('.disc-hits .hit').outerHTML;");
    ASSERT_TRUE(click(".disc-hits .hit .hit-actions button"));
    ASSERT_TRUE(win->shows("document.querySelector('#modal .pack-install .dropdown')"))
        << win->run_sync("return document.querySelector('#modal').innerText;");
    // The feed's picture of 1.20.1 was asked for and failed.
    ASSERT_TRUE(win->shows("!document.querySelector('#modal .pack-install img.photo') && document.querySelector('#modal .pack-install .dropdown img.vart')"))
        << win->run_sync("return document.querySelector('#modal .pack-install').outerHTML;");
    EXPECT_EQ(win->run_sync("var r = document.querySelector('#modal .dropdown img.vart').getBoundingClientRect(), "
                            "d = document.querySelector('#modal .dropdown').getBoundingClientRect();"
                            "return r.width < d.width / 4 && r.top >= d.top && r.bottom <= d.bottom;"),
              true)
        << "the painted picture fills more than its thumbnail place";
    expect_reachable("#modal .pack-install", "pack-install");

    // Another version through the drop-down, then "Installieren".
    click("#modal .pack-install .dropdown");
    ASSERT_TRUE(win->shows("document.querySelectorAll('.dd-menu .dd-item').length === 2"));
    click(".dd-menu .dd-item:nth-child(2)");
    ASSERT_TRUE(win->shows("!document.querySelector('.dd-menu')"));
    EXPECT_EQ(hit_at_centre("#modal .pack-install button.primary"), true);
    ASSERT_TRUE(click("#modal .pack-install button.primary"));
    EXPECT_TRUE(https->wait_for_requests(kPackUrl, 1)) << "the install did not start";
    EXPECT_TRUE(win->shows("document.querySelector('#modal .pack-install button.primary').disabled"));
    ASSERT_TRUE(win->shows("!document.querySelector('#modal .pack-install .progress').hidden"));
    EXPECT_EQ(hit_at_centre("#modal .pack-install .progress .bar"), true) << "something lies over the progress bar";
    ASSERT_TRUE(win->screenshot("dialog-pack-install-running"));
    std::cout << "running install: " << (test_output_dir() / "dialog-pack-install-running.png").string() << "\n";
    pack_gate->open();
    EXPECT_TRUE(win->shows("state.route === 'library' && document.querySelector('#modal').hidden"))
        << win->run_sync("return document.querySelector('#toast').innerText;");
    EXPECT_TRUE(win->shows("[...document.querySelectorAll('.inst-card')].some(c => c.textContent.includes('Isles Pack'))"));
}

// "Neues Modpack" at the smallest size: every card, the name field, the
// version chips, the loader buttons and "Erstellen" can be scrolled to and
// clicked, in the release group and in the snapshot group; the wheel turned
// over the cards goes on to the choices under them.
TEST_F(DialogWindowTest, EveryControlOfTheNewModpackDialogCanBeReached) {
    win->run_sync("go('library'); createDialog(); return true;");
    ASSERT_TRUE(win->shows("document.querySelectorAll('#modal .picker .vcard').length === " + std::to_string(kFamilies.size())))
        << win->run_sync("return document.querySelector('#modal').innerText;");
    // A family with many releases, whose chips take two rows (chosen by
    // the card's own handler: nothing scrolls before the checks).
    win->run_sync("document.querySelector('#modal .picker .vcard[data-family=\"1.7\"]').click(); return true;");
    ASSERT_TRUE(win->shows("document.querySelectorAll('#modal .picker .chip').length === 11"));

    // The wheel, with the pointer over the middle of the cards, until the
    // last loader button is wholly in view in the scrolling body and takes a
    // click.
    const std::string last_loader = "#modal .picker .loader-btn[data-loader=\"neoforge\"]";
    json at = win->run_sync("var r = document.querySelector('#modal .picker-grid').getBoundingClientRect();"
                            "return [Math.round((r.left + r.right) / 2), Math.round((r.top + r.bottom) / 2)];");
    ASSERT_TRUE(at.is_array()) << at;
    const std::string in_view =
        "var e = document.querySelector(" + json(last_loader).dump() + "), r = e.getBoundingClientRect(),"
        " d = document.querySelector('#modal .picker-body').getBoundingClientRect(),"
        " hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);"
        "return r.top >= d.top && r.bottom <= d.bottom && !!hit && e.contains(hit);";
    json turned;
    EXPECT_TRUE(eventually([&] {
        if (win->run_sync(in_view) == true) return true;
        turned = wheel_notch(at[0], at[1]);
        return false;
    }, 60s)) << "the wheel does not bring the loader buttons into view: " << turned;
    painted();
    ASSERT_TRUE(win->screenshot("dialog-new-modpack-wheel"));
    std::cout << "wheel: " << (test_output_dir() / "dialog-new-modpack-wheel.png").string() << "\n";

    scroll_back();
    expect_reachable("#modal .picker", "new-modpack-releases");

    // Clicked as a player does, from the dialog as it opened: an old release
    // of the family, a loader, and back to Vanilla.
    scroll_back();
    click("#modal .picker .chip[data-version=\"1.7.2\"]");
    scroll_back();
    click(last_loader);
    EXPECT_TRUE(win->shows("document.querySelector(" + json(last_loader).dump() + ").getAttribute('aria-pressed') === 'true'"));
    scroll_back();
    click("#modal .picker .loader-btn[data-loader=\"vanilla\"]");

    // The snapshot group and back.
    click("#modal .picker .picker-top .seg-btn:nth-of-type(2)");
    ASSERT_TRUE(win->shows("document.querySelector('#modal .picker .vcard.small')"));
    expect_reachable("#modal .picker", "new-modpack-snapshots");
    click("#modal .picker .picker-top .seg-btn:nth-of-type(1)");
    ASSERT_TRUE(win->shows("document.querySelector('#modal .picker .vcard[data-family]')"));
    // Back in the releases the family's newest release is chosen again.
    click("#modal .picker .chip[data-version=\"1.7.2\"]");
    EXPECT_EQ(win->run_sync("return document.querySelector('#modal .create-btn .count').textContent;"), "1.7.2 · Vanilla");

    click("#modal .picker .create-btn");
    EXPECT_TRUE(win->shows("document.querySelector('#modal').hidden"));
    json made = win->run_async(
        "window.__QM__.invoke('list_instances', {}).then(l => done(l.filter(i => i.name === 'Mein Modpack')"
        ".map(i => [i.mc_version, i.loader])), e => done('error: ' + e));");
    EXPECT_EQ(made, json::array({json::array({"1.7.2", "vanilla"})}));

    // The plain form of the same dialog.
    ASSERT_EQ(win->run_async("saveSettings({version_picker: 'simple'}).then(() => done(true), e => done('error: ' + e));"), true);
    win->run_sync("createDialog(); return true;");
    ASSERT_TRUE(win->shows("document.querySelector('#modal .simple-create .dropdown')"));
    expect_reachable("#modal .simple-create", "new-modpack-simple");
}

// The smaller dialogs at the smallest size, with long contents: each fits
// or scrolls, and every button in it takes a click. The required mods' logos
// fail like every outside picture and show the placeholder of a mod without
// a logo.
TEST_F(DialogWindowTest, TheSmallerDialogsAtTheSmallestSize) {
    struct Case {
        const char* name;
        std::string open;  // script that opens the dialog
    };
    const Case cases[] = {
        {"required-mods",
         "askDependencies(Array.from({length: 20}, (_, i) => ({id: 'm' + i, title: 'Mod ' + i,"
         " icon: 'https://cdn.modrinth.com/data/m' + i + '/icon.png'})));"},
        {"manual-downloads", "manualDialog(Array.from({length: 40}, (_, i) => ({name: 'mod-' + i + '.jar'})));"},
        {"export", "exportChoice({id: 'welt', name: 'Welt'});"},
        {"delete", "confirmDelete({id: 'welt', name: 'Welt'});"},
        {"sign-in", "loginPrompt();"},
    };
    win->run_sync("go('library'); return true;");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win->run_sync("closeModal(); " + c.open + " return true;");
        ASSERT_TRUE(win->shows("!document.querySelector('#modal').hidden && document.querySelector('#modal .dialog h2')"));
        if (std::string(c.name) == "required-mods") {
            EXPECT_TRUE(win->shows("document.querySelectorAll('#modal .dep-row .logo.ph').length === 20"))
                << win->run_sync("return document.querySelector('#modal .dep-list').innerHTML.slice(0, 400);");
        }
        expect_reachable("#modal .dialog", std::string("small-") + c.name);
    }
    win->run_sync("closeModal(); return true;");
}

}  // namespace
}  // namespace quillomere::test
