// "Neues Modpack" in the real window at the launcher's smallest size,
// 860 × 560, in German, while every version picture fails to load (the web
// view's requests go to a proxy where nothing listens): the version chips and
// the loader buttons show under the cards as the dialog opens, with a cut
// row of cards telling that more lie below; where the choices do not fit
// (a family with very many releases) the wheel turned over the cards
// reaches them before it moves the cards; and the mouse alone creates.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue_fixtures.hpp"
#include "mock_https.hpp"
#include "real_window.hpp"
#include "testutil.hpp"
#include "window_suite.hpp"

namespace quillomere::test {
namespace {

using nlohmann::json;

constexpr int kWidth = 860;
constexpr int kHeight = 560;

// Release families, newest first, with their number of releases; the last
// one has more than any real family, so its chips take several rows.
const std::vector<std::pair<std::string, int>> kFamilies = {
    {"1.21", 5}, {"1.20", 7}, {"1.19", 5}, {"1.18", 3}, {"1.17", 2}, {"1.16", 6},
    {"1.12", 3}, {"1.8", 10}, {"1.7", 11}, {"1.6", 40}};

// The chips and loader buttons that are not wholly in the dialog body's
// shown part or not what a click at their centre reaches, and whether the
// body or the card grid has been scrolled.
const std::string kReach = R"JS(
var body = document.querySelector('#modal .picker-body'), grid = document.querySelector('#modal .picker-grid');
var b = body.getBoundingClientRect();
var out = [...document.querySelectorAll('#modal .picker .chip, #modal .picker .loader-btn')].filter(function (el) {
  var r = el.getBoundingClientRect();
  var hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return !(r.top >= b.top && r.bottom <= b.bottom && hit && el.contains(hit));
}).map(function (el) { return el.textContent; });
return {unreached: out, body: body.scrollTop, cards: grid.scrollTop};
)JS";

class NewModpackWindowTest : public SharedWindowSuite<NewModpackWindowTest> {
protected:
    static void SetUpTestSuite() {
        start_home();
        json versions = json::array();
        json feed = json::array();
        for (const auto& [family, n] : kFamilies) {
            for (int i = n - 1; i >= 0; --i) {
                const std::string id = i ? family + "." + std::to_string(i) : family;
                versions.push_back({{"id", id}, {"type", "release"},
                                    {"url", "https://piston-meta.mojang.com/v1/packages/0/" + id + ".json"},
                                    {"sha1", std::string(40, '0')}});
            }
            feed.push_back({{"type", "release"}, {"version", family}, {"image", {{"url", "/v2/images/" + family + ".png"}}}});
        }
        https->serve("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json",
                     fx::json_reply({{"latest", {{"release", "1.21.4"}, {"snapshot", "1.21.4"}}}, {"versions", versions}}));
        https->serve("https://launchercontent.mojang.com/v2/javaPatchNotes.json",
                     fx::json_reply({{"version", 1}, {"entries", feed}}));
        win = std::make_unique<RealWindow>(home->path(),
                                           std::vector<std::string>{"QUILLOMERE_UPDATE_URL=http://127.0.0.1:9/latest.json"});
        ASSERT_EQ(win->failure(), "");
        write_text(win->data_root() / "settings.json", R"({"setup_done": true})");
        const std::string dead = "127.0.0.1:" + std::to_string(free_port());
        json proxy = {{"proxy", {{"proxyType", "manual"}, {"httpProxy", dead}, {"sslProxy", dead}}}};
        ASSERT_EQ(win->open_session(shell_args(*https, home->path()), proxy), "");
        ASSERT_TRUE(win->shows("document.readyState === 'complete' && document.querySelector('#nav button')"));
        json rect = win->command("POST", "/window/rect", {{"width", kWidth}, {"height", kHeight}});
        ASSERT_TRUE(eventually([] { return win->run_sync("return [innerWidth, innerHeight];") == json({kWidth, kHeight}); }))
            << rect;
    }

    // The screen once the page has drawn two more frames, in the test output
    // folder.
    static void picture(const std::string& name) {
        win->run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
        ASSERT_TRUE(win->screenshot(name));
        std::cout << name << ": " << (test_output_dir() / (name + ".png")).string() << "\n";
    }
};

TEST_F(NewModpackWindowTest, TheChoicesShowUnderTheCardsAndTheWheelReachesThem) {
    win->run_sync("go('library'); createDialog(); return true;");
    ASSERT_TRUE(win->shows("document.querySelectorAll('#modal .picker .vcard').length === " + std::to_string(kFamilies.size())));
    // The feed's pictures failed: every card shows its painted one.
    EXPECT_TRUE(win->shows("!document.querySelector('#modal .vcard img.photo')"));

    // As the dialog opens, and with a family of eleven releases chosen (by
    // the card's own handler: nothing scrolls), every chip and loader shows.
    for (const std::string family : {"1.21", "1.7"}) {
        SCOPED_TRACE(family);
        win->run_sync("document.querySelector('#modal .vcard[data-family=\"" + family + "\"]').click(); return true;");
        EXPECT_EQ(win->run_sync(kReach), json({{"unreached", json::array()}, {"body", 0}, {"cards", 0}}));
        picture("new-modpack-" + family);
    }
    // A row of cards is cut by the grid's lower edge: more lie below.
    EXPECT_EQ(win->run_sync("var g = document.querySelector('#modal .picker-grid').getBoundingClientRect();"
                            "return [...document.querySelectorAll('#modal .vcard')].some(c => {"
                            " var r = c.getBoundingClientRect(); return r.top < g.bottom - 12 && r.bottom > g.bottom; });"),
              true);

    // Forty releases: the choices no longer fit. The wheel over the middle
    // of the cards brings the last loader into view, the cards unmoved.
    win->run_sync("document.querySelector('#modal .vcard[data-family=\"1.6\"]').click(); return true;");
    ASSERT_TRUE(win->shows("document.querySelectorAll('#modal .chip').length === 40"));
    json at = win->run_sync("var r = document.querySelector('#modal .picker-grid').getBoundingClientRect();"
                            "return [Math.round((r.left + r.right) / 2), Math.round(r.top + 30)];");
    ASSERT_TRUE(at.is_array()) << at;
    json state = win->run_sync(kReach);
    ASSERT_FALSE(state["unreached"].empty()) << state;
    int turns = 0;
    while (!state["unreached"].empty() && turns < 12) {
        EXPECT_TRUE(win->wheel_notch(at[0], at[1]).is_null());
        ++turns;
        ASSERT_TRUE(eventually([&] {
            json now = win->run_sync(kReach);
            bool moved = now != state;
            state = now;
            return moved;
        }, 10s)) << "a turn of the wheel moved nothing: " << state;
    }
    EXPECT_EQ(state["unreached"], json::array()) << turns << " turns";
    EXPECT_EQ(state["cards"], 0) << "the wheel moved the cards before the choices showed";
    picture("new-modpack-wheel");

    // The mouse alone: a loader, then "Erstellen", through WebDriver's
    // clicks, which fail when something else lies on top.
    EXPECT_TRUE(win->click("#modal .picker .loader-btn[data-loader=\"quilt\"]").is_null());
    EXPECT_TRUE(win->click("#modal .picker .create-btn").is_null());
    EXPECT_TRUE(win->shows("document.querySelector('#modal').hidden"));
    json made = win->run_async(
        "window.__QM__.invoke('list_instances', {}).then(l => done(l.map(i => [i.name, i.mc_version, i.loader])),"
        " e => done('error: ' + e));");
    EXPECT_EQ(made, json::array({json::array({"Mein Modpack", "1.6.39", "quilt"})}));
}

}  // namespace
}  // namespace quillomere::test
