// A long library in the real window (WebKitGTK under Xvfb, driven through
// WebKitWebDriver): 300 instances at 1100 × 700 and 860 × 560, as a grid and
// as the compact list, in German and in English. Every card is in place with
// the view's first painted frame, those in sight whole, and keeps the height
// it has there: the scroll range never changes while the cards near the shown
// part get their contents, and one press of End shows the last card whole.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "instances/instance.hpp"
#include "mock_https.hpp"
#include "real_window.hpp"
#include "testutil.hpp"
#include "window_suite.hpp"

namespace quillomere::test {
namespace {

using nlohmann::json;

const std::string kNoUpdateServer = "QUILLOMERE_UPDATE_URL=http://127.0.0.1:9/latest.json";
constexpr int kCount = 300;
const Loader kLoaders[] = {Loader::vanilla, Loader::fabric, Loader::quilt, Loader::forge, Loader::neoforge};

class LibraryWindowTest : public SharedWindowSuite<LibraryWindowTest> {
protected:
    static void SetUpTestSuite() {
        start_home();
        win = std::make_unique<RealWindow>(home->path(), std::vector<std::string>{kNoUpdateServer}, "1920x1080");
        ASSERT_EQ(win->failure(), "");
        write_text(win->data_root() / "settings.json", R"({"setup_done": true})");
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
        ASSERT_EQ(win->open_session(shell_args(*https, home->path())), "");
        ASSERT_TRUE(win->shows("document.readyState === 'complete' && document.querySelector('#nav button')"))
            << "the front end did not boot";
    }

    static json page(const std::string& script) { return win->run_sync(script); }
};

// The library's scroll range, its cards, how many of them have their
// contents, the distinct heights of the cards (rounded to a pixel) with and
// without contents, and the cards in sight still without them.
const std::string kLibraryState = R"JS(
const view = document.querySelector('#view');
const box = view.getBoundingClientRect();
const cards = [...view.querySelectorAll('.lib-grid > .inst-card')];
const heights = (list) => [...new Set(list.map((c) => Math.round(c.getBoundingClientRect().height)))].sort((a, b) => a - b);
const whole = cards.filter((c) => !c.classList.contains('unfilled'));
const empty = cards.filter((c) => c.classList.contains('unfilled'));
const inSight = (c) => { const r = c.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; };
return {range: view.scrollHeight, cards: cards.length, whole: whole.length,
        wholeHeights: heights(whole), emptyHeights: heights(empty), emptyInSight: empty.filter(inSight).map((c) => c.dataset.id)};
)JS";

// Whether the view has stopped moving: its scroll position is the same two
// frames on.
const std::string kSettled = R"JS(
const view = document.querySelector('#view');
const top = view.scrollTop;
requestAnimationFrame(() => requestAnimationFrame(() => done(view.scrollTop === top)));
)JS";

TEST_F(LibraryWindowTest, EveryCardKeepsItsHeightFromTheFirstFrameAndOneEndShowsTheLast) {
    // The usual window and the smallest, in both languages and both list
    // settings.
    for (const auto& [width, height, language] : {std::tuple{1100, 700, "de"}, std::tuple{1100, 700, "en"},
                                                   std::tuple{860, 560, "de"}}) {
        ASSERT_EQ(win->resize(width, height), "");
        for (const bool compact : {false, true}) {
            SCOPED_TRACE(std::string(language) + (compact ? ", compact list" : ", grid") + " at " +
                         std::to_string(width) + "x" + std::to_string(height));
            json saved = win->run_async("saveSettings({language: '" + std::string(language) +
                                        "', compact_lists: " + (compact ? "true" : "false") +
                                        "}).then(() => done(true), (e) => done(String(e)));");
            ASSERT_EQ(saved, true);

            // Straight from another view, read in the library's first painted
            // frame.
            json first = win->run_async(R"JS(
(async () => {
  await go('home');
  forgetInstances();
  await go('library');
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  done((() => {)JS" + kLibraryState + R"JS(})());
})().catch((e) => done(String(e)));
)JS");
            ASSERT_TRUE(first.is_object()) << first;
            EXPECT_EQ(first["cards"], kCount) << first;
            EXPECT_LT(first["whole"].get<int>(), kCount) << first;
            EXPECT_EQ(first["emptyInSight"], json::array()) << first;
            // One height for every card, built whole or still empty.
            ASSERT_EQ(first["wholeHeights"].size(), 1u) << first;
            EXPECT_EQ(first["emptyHeights"], first["wholeHeights"]) << first;

            // Frames later, with the cards near the shown part filling, the
            // range is the same.
            ASSERT_EQ(win->run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"), true);
            json later = page(kLibraryState);
            EXPECT_EQ(later["range"], first["range"]) << "first frame " << first << ", later " << later;

            // One End, as the player presses it with the pointer last in the
            // view: the last card comes into view whole, and the range is
            // still the first frame's.
            json clicked = win->click("#view .view-head h1");
            ASSERT_TRUE(clicked.is_null()) << clicked;
            json pressed = win->command(
                "POST", "/actions",
                {{"actions", json::array({{{"type", "key"},
                                           {"id", "keys"},
                                           {"actions", json::array({{{"type", "keyDown"}, {"value", "\xEE\x80\x90"}},
                                                                    {{"type", "keyUp"}, {"value", "\xEE\x80\x90"}}})}}})}});
            win->command("DELETE", "/actions");
            ASSERT_TRUE(pressed.is_null()) << pressed;
            ASSERT_TRUE(win->shows("document.querySelector('#view').scrollTop > 0"));
            ASSERT_TRUE(eventually([&] { return win->run_async(kSettled) == true; }, 60s));
            json end = page(R"JS(
const view = document.querySelector('#view');
const last = view.querySelector('.lib-grid > .inst-card:last-child');
const box = view.getBoundingClientRect();
const r = last.getBoundingClientRect();
return {id: last.dataset.id, whole: !last.classList.contains('unfilled'), range: view.scrollHeight,
        lastBottom: Math.round(r.bottom), viewBottom: Math.round(box.bottom), atEnd: view.scrollTop + view.clientHeight >= view.scrollHeight - 1};
)JS");
            EXPECT_EQ(end["id"], "inst-" + std::to_string(kCount)) << end;
            EXPECT_EQ(end["whole"], true) << end;
            EXPECT_EQ(end["range"], first["range"]) << end;
            EXPECT_EQ(end["atEnd"], true) << end;
            EXPECT_LE(end["lastBottom"].get<int>(), end["viewBottom"].get<int>()) << end;
            json after = page(kLibraryState);
            ASSERT_EQ(after["wholeHeights"].size(), 1u) << after;
            EXPECT_EQ(after["wholeHeights"], first["wholeHeights"]) << after;
            EXPECT_TRUE(win->screenshot("library-end-" + std::string(language) + (compact ? "-compact" : "-grid") + "-" +
                                        std::to_string(width)));
        }
    }
}

}  // namespace
}  // namespace quillomere::test
