// What the player sees in the real window, at the smallest window size
// (860 × 560) and at a full-HD one, while every outside picture fails to load
// (the web view's requests go to a proxy where nothing listens, as when the
// player is offline or a host is blocked) and the player's own pictures are
// damaged files: gallery and description pictures, a world icon, screenshots
// and an instance icon that fail give way to stand-ins instead of the
// browser's broken-picture sign, and every field of the options, drop-downs
// included, has the one field look. Each step leaves a picture of the screen
// in the test output folder ("look-<step>-<width>.png").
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

const std::string kNoUpdateServer = "QUILLOMERE_UPDATE_URL=http://127.0.0.1:9/latest.json";
const std::string kPack = "PACK0001";
const std::vector<std::pair<int, int>> kSizes = {{860, 560}, {1920, 1080}};

// The pictures on the page that failed to load and show the browser's
// broken-picture sign.
const std::string kBrokenPictures =
    "return [...document.images].filter(i => i.getAttribute('src') && i.complete && i.naturalWidth === 0)"
    ".map(i => i.outerHTML);";

class WindowLookTest : public SharedWindowSuite<WindowLookTest> {
protected:
    static void SetUpTestSuite() {
        start_home();
        // A modpack whose description holds a banner, a picture of a
        // declared size and a picture in the text, and whose gallery holds
        // three pictures: all on the catalogue's image host, all failing.
        fx::J page = fx::modrinth_project_page(kPack);
        const std::string pictures = "https://cdn.modrinth.com/data/" + kPack + "/images/";
        page["title"] = "Isles Pack";
        page["body"] = "# Isles Pack\n\n![Banner](" + pictures + "banner.png)\n\n<img src=\"" + pictures +
                       "map.png\" alt=\"Karte\" width=\"300\" height=\"120\">\n\nEin Text mit ![Symbol](" +
                       pictures + "symbol.png) darin.";
        page["gallery"] = json::array();
        for (const std::string name : {"castle", "harbour", "tower"})
            page["gallery"].push_back({{"url", pictures + name + ".png"}, {"featured", false}, {"title", name},
                                       {"description", nullptr}, {"created", "2024-01-02T03:04:05Z"}, {"ordering", 0}});
        https->serve(fx::kModrinth + "/project/" + kPack, fx::json_reply(page));

        win = std::make_unique<RealWindow>(home->path(), std::vector<std::string>{kNoUpdateServer}, "1920x1080");
        ASSERT_EQ(win->failure(), "");
        // Set up already, in the blue palette whatever the date.
        write_text(win->data_root() / "settings.json", R"({"setup_done": true, "color": "blue"})");
        const std::string dead = "127.0.0.1:" + std::to_string(free_port());
        json proxy = {{"proxy", {{"proxyType", "manual"}, {"httpProxy", dead}, {"sslProxy", dead}}}};
        ASSERT_EQ(win->open_session(shell_args(*https, home->path()), proxy), "");
        ASSERT_TRUE(win->shows("document.readyState === 'complete' && document.querySelector('#nav button')"))
            << "the front end did not boot";
    }

    static json page(const std::string& script) { return win->run_sync(script); }

    static void resize(int width, int height) { ASSERT_EQ(win->resize(width, height), ""); }

    // A picture of the screen once every transition that ends has ended and
    // the page has drawn its next frame.
    static void screen(const std::string& step, int width) {
        EXPECT_TRUE(win->shows("document.getAnimations().every(a => a.playState !== 'running' || "
                          "a.effect.getTiming().iterations === Infinity)"));
        win->run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
        const std::string name = "look-" + step + "-" + std::to_string(width);
        ASSERT_TRUE(win->screenshot(name));
        std::cout << step << " at " << width << ": " << (test_output_dir() / (name + ".png")).string() << "\n";
    }

    // Clicks through WebDriver, which fails when another element would get
    // the click.
    static void click(const std::string& selector) {
        json answer = win->click(selector);
        EXPECT_TRUE(answer.is_null()) << selector << ": " << answer;
    }
};

// The project page's gallery and the picture dialog: every failed picture
// is a box with a stone block where the picture would be, the gallery boxes
// as large as a picture's, and the dialog's buttons take clicks (the
// description's pictures are in the table of FailedPicturesLeaveAStandInOfTheirBox).
TEST_F(WindowLookTest, FailedGalleryAndDescriptionPicturesGiveWayToStandIns) {
    for (const auto& [width, height] : kSizes) {
        SCOPED_TRACE(width);
        resize(width, height);
        page("openProject({source: 'modrinth', id: '" + kPack +
             "', title: 'Isles Pack', icon: null}); return true;");
        ASSERT_TRUE(win->shows("document.querySelectorAll('.md .md-pic:not(img)').length === 3"))
            << page("return document.querySelector('#view').innerHTML.slice(0, 2000);");

        click(".proj-tabs .seg-btn:nth-of-type(2)");
        ASSERT_TRUE(win->shows("document.querySelectorAll('.gal-item .gal-pic:not(img)').length === 3"))
            << page("return document.querySelector('.proj-main').innerHTML.slice(0, 2000);");
        // One box size for all, 16:9, with the block and the caption.
        json tiles = page("return [...document.querySelectorAll('.gal-item')].map(f => {"
                          " const p = f.querySelector('.gal-pic'), r = p.getBoundingClientRect();"
                          " return [Math.round(r.width), Math.round(r.width * 9 / 16) === Math.round(r.height),"
                          " !!p.querySelector('svg.cube'), f.textContent]; });");
        ASSERT_EQ(tiles.size(), 3u) << tiles;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            EXPECT_EQ(tiles[i][0], tiles[0][0]) << tiles;
            EXPECT_GE(tiles[i][0].get<int>(), 200) << tiles;
            EXPECT_EQ(tiles[i][1], true) << tiles;
            EXPECT_EQ(tiles[i][2], true) << tiles;
        }
        EXPECT_EQ(tiles[1][3], "harbour");
        EXPECT_EQ(page(kBrokenPictures), json::array());
        screen("gallery", width);

        click(".gal-item:nth-child(2)");
        ASSERT_TRUE(win->shows("document.querySelector('#modal .pic-dialog .pic-full:not(img) svg.cube')"))
            << page("return document.querySelector('#modal').innerHTML.slice(0, 2000);");
        EXPECT_EQ(page(kBrokenPictures), json::array());
        screen("picture", width);
        // "Schließen" closes it; the X in the corner closes it too.
        click("#modal .pic-dialog .actions button");
        ASSERT_TRUE(win->shows("document.querySelector('#modal').hidden"));
        click(".gal-item:nth-child(3)");
        ASSERT_TRUE(win->shows("document.querySelector('#modal .pic-dialog .pic-full:not(img)')"));
        click("#modal .pic-dialog .dlg-x");
        ASSERT_TRUE(win->shows("document.querySelector('#modal').hidden"));
    }
}

// An instance whose icon file is gone: its card and its page show the
// launcher logo, as an instance without an icon does.
TEST_F(WindowLookTest, AnInstanceIconThatFailsShowsTheLauncherLogo) {
    const std::string icon = std::string(QM_SOURCE_DIR) + "/app/icons/de.pimvaro.quillomere.png";
    json made = win->run_async(
        "window.__QM__.invoke('create_instance', {name: 'Insel', mcVersion: '1.20.1', loader: 'fabric'})"
        ".then(i => window.__QM__.invoke('set_instance_icon', {id: i.id, path: " +
        json(icon).dump() + "}).then(() => done(i.id)), e => done('failed: ' + e));");
    ASSERT_TRUE(made.is_string() && made.get<std::string>().rfind("failed", 0) != 0) << made;
    const fs::path folder = win->data_root() / "instances" / made.get<std::string>();
    int removed = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("icon", 0) == 0 && entry.path().extension() == ".png")
            removed += fs::remove(entry.path()) ? 1 : 0;
    ASSERT_EQ(removed, 1) << "the icon file was not where the instance keeps it";

    for (const auto& [width, height] : kSizes) {
        SCOPED_TRACE(width);
        resize(width, height);
        page("forgetInstances(); go('library'); return true;");
        ASSERT_TRUE(win->shows("document.querySelector('.inst-card .inst-icon img') && "
                          "document.querySelector('.inst-card .inst-icon img').getAttribute('src') === 'logo.png'"))
            << page("return (document.querySelector('.inst-card') || document.querySelector('#view')).outerHTML.slice(0, 2000);");
        EXPECT_EQ(page("return state.instances.map(i => !!i.icon);"), json({true})) << "the instance has no icon to fail";
        EXPECT_EQ(page("return document.querySelector('.inst-card .inst-icon').className;"), "inst-icon");
        EXPECT_EQ(page(kBrokenPictures), json::array());
        screen("icon-library", width);

        page("openInstance(state.instances[0], 'content'); return true;");
        ASSERT_TRUE(win->shows("document.querySelector('.inst-icon.big img') && "
                          "document.querySelector('.inst-icon.big img').getAttribute('src') === 'logo.png' && "
                          "document.querySelector('.inst-icon.big img').naturalWidth > 0"));
        EXPECT_EQ(page("return document.querySelector('.inst-icon.big').className;"), "inst-icon big");
        EXPECT_EQ(page(kBrokenPictures), json::array());
        screen("icon-instance", width);
    }
}

// Every field of the options has the look of the page's fields, the
// CurseForge key's included, and a click on the key field gives it the
// accent border.
TEST_F(WindowLookTest, EveryFieldOfTheOptionsHasTheOneFieldLook) {
    const std::string looks = R"JS(
return [...document.querySelectorAll('#view .settings input:not([type="checkbox"])')].map(i => {
  const c = getComputedStyle(i);
  const sides = [...new Set(['Top', 'Right', 'Bottom', 'Left'].map(s =>
    c['border' + s + 'Width'] + ' ' + c['border' + s + 'Style'] + ' ' + c['border' + s + 'Color']))];
  return {key: i.dataset.key, type: i.type, width: Math.round(i.getBoundingClientRect().width),
          look: [Math.round(i.getBoundingClientRect().height), sides.join(' | '), c.borderTopLeftRadius,
                 c.backgroundColor, c.color, c.fontSize, c.fontFamily]};
});)JS";
    for (const auto& [width, height] : kSizes) {
        SCOPED_TRACE(width);
        resize(width, height);
        page("go('settings'); return true;");
        ASSERT_TRUE(win->shows("document.querySelector('#view .settings input[data-key=\"curseforge_key\"]')"));
        json fields = page(looks);
        ASSERT_EQ(fields.size(), 6u) << fields;
        // The page's first text field sets the look; it is the style sheet's.
        json want;
        for (const json& f : fields)
            if (f["key"] == "java_path") want = f["look"];
        ASSERT_TRUE(want.is_array()) << fields;
        EXPECT_EQ(want[0], 40) << want;
        EXPECT_EQ(want[1], "2px solid rgb(44, 49, 60)") << want;
        EXPECT_EQ(want[3], "rgb(15, 17, 21)") << want;
        json differing = json::array();
        for (const json& f : fields)
            if (f["look"] != want || (f["type"] != "number" && f["width"].get<int>() < 260)) differing.push_back(f);
        EXPECT_EQ(differing, json::array()) << "fields with a look of their own (first: java_path " << want << ")";
        // The drop-downs are as high as the fields.
        json dropdowns = page("return [...document.querySelectorAll('#view .settings .dropdown')]"
                              ".map(d => Math.round(d.getBoundingClientRect().height));");
        ASSERT_FALSE(dropdowns.empty());
        EXPECT_EQ(dropdowns, json(std::vector<int>(dropdowns.size(), 40)));

        // A real click into the key field: the accent border.
        const std::string key = "#view .settings input[data-key=\"curseforge_key\"]";
        page("document.querySelector(" + json(key).dump() + ").scrollIntoView({block: 'center'}); return true;");
        click(key);
        ASSERT_TRUE(win->shows("document.activeElement === document.querySelector(" + json(key).dump() + ")"));
        EXPECT_TRUE(win->shows("getComputedStyle(document.activeElement).borderTopColor === 'rgb(63, 122, 224)'"))
            << page("return getComputedStyle(document.activeElement).borderTopColor;");
        screen("options-key", width);
        page("document.activeElement.blur(); document.querySelector('#view .settings .segmented')"
             ".scrollIntoView({block: 'center'}); return true;");
        screen("options-language", width);
    }
}

// One picture of each kind that cannot be shown, and the box it must leave:
// a stand-in with a block (and the picture's name, where it has one) as
// large as its place, in German and in English.
TEST_F(WindowLookTest, FailedPicturesLeaveAStandInOfTheirBox) {
    // An instance with a world whose icon is damaged, and a damaged screenshot.
    json made = win->run_async(
        "window.__QM__.invoke('create_instance', {name: 'Welten', mcVersion: '1.20.1', loader: 'fabric'})"
        ".then(i => done(i.id), e => done('failed: ' + e));");
    ASSERT_TRUE(made.is_string() && made.get<std::string>().rfind("failed", 0) != 0) << made;
    const fs::path game = win->data_root() / "instances" / made.get<std::string>() / "minecraft";
    const std::string damaged_png = std::string("\x89PNG\r\n\x1a\n", 8) + "cut short";
    write_text(game / "saves" / "Insel" / "level.dat", "level");
    write_text(game / "saves" / "Insel" / "icon.png", damaged_png);
    write_text(game / "screenshots" / "shot.png", damaged_png);

    struct Picture {
        std::string name;
        std::string open;  // script that shows the picture's place
        std::string sel;   // the picture, or what took its place
        json want;
    };
    const std::string project = "openProject({source: 'modrinth', id: '" + kPack + "', title: 'Isles Pack', icon: null});";
    const std::vector<Picture> pictures = {
        {"world-icon", "closeModal(); go('home');", ".recent-card .recent-pic",
         {{"cls", "recent-pic ph"}, {"label", nullptr}, {"size", "52x52"}}},
        {"shot-tile", "go('shots');", ".shot > .shot-pic",
         {{"cls", "ph shot-pic"}, {"label", "shot.png"}, {"fillsPlace", true}}},
        {"shot-dialog", "document.querySelector('.shot').click();", "#modal .shot-dialog .shot-full",
         {{"cls", "ph shot-full"}, {"label", "shot.png"}, {"wide16x9", true}}},
        {"description-sized", "closeModal(); " + project, ".md > p:nth-of-type(2) > .md-pic",
         {{"cls", "ph md-pic"}, {"label", "Karte"}, {"size", "300x120"}}},
        {"description-inline", "", ".md > p:nth-of-type(3) > .md-pic",
         {{"cls", "ph inline md-pic"}, {"label", "Symbol"}, {"oneLine", true}}},
        {"description-unsized", "", ".md > p:nth-of-type(1) > .md-pic",
         {{"cls", "ph md-pic"}, {"label", "Banner"}, {"size", "160x90"}}},
    };
    // What stands in the picture's place once its load has ended, and its
    // box against that place (inside its border).
    const std::string look = R"JS(
const e = document.querySelector(arguments[0]), r = e.getBoundingClientRect(), p = e.closest('p');
const block = e.querySelector('svg.cube'), b = block && block.getBoundingClientRect();
return {tag: e.tagName, cls: e.className, label: e.getAttribute('aria-label'), block: !!block,
        blockSquare: !!b && b.width > 0 && Math.abs(b.width - b.height) < 0.5,
        blockInside: !!b && b.left >= r.left - 0.5 && b.right <= r.right + 0.5 && b.top >= r.top - 0.5 && b.bottom <= r.bottom + 0.5,
        size: Math.round(r.width) + 'x' + Math.round(r.height),
        fillsPlace: Math.abs(r.width - e.parentElement.clientWidth) <= 1 && Math.abs(r.height - e.parentElement.clientHeight) <= 1,
        wide16x9: Math.round(r.height) === Math.round(Math.min(r.width * 9 / 16, innerHeight - 200)),
        oneLine: !!p && p.getBoundingClientRect().height <= parseFloat(getComputedStyle(p).lineHeight) + 1};)JS";
    for (const std::string language : {"de", "en"}) {
        json saved = win->run_async("saveSettings({language: '" + language + "'}).then(() => { renderNav(); done(true); }, e => done(String(e)));");
        ASSERT_EQ(saved, true) << saved;
        for (const auto& [width, height] : kSizes) {
            SCOPED_TRACE(language + " " + std::to_string(width));
            resize(width, height);
            for (const Picture& pic : pictures) {
                SCOPED_TRACE(pic.name);
                if (!pic.open.empty()) page(pic.open + " return true;");
                const std::string sel = json(pic.sel).dump();
                // Its load has ended when the stand-in took its place, or
                // when the picture is complete without a size (two frames
                // more let a failure's swap run).
                ASSERT_TRUE(win->shows("(e => !!e && (e.tagName !== 'IMG' || (e.complete && e.naturalWidth === 0)))"
                                  "(document.querySelector(" + sel + "))"))
                    << page("return document.querySelector('#view').innerHTML.slice(0, 2000);");
                win->run_async("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
                json got = win->command("POST", "/execute/sync", {{"script", look}, {"args", json::array({pic.sel})}});
                json want = pic.want;
                want["tag"] = "DIV";
                want["block"] = true;
                // The block keeps its square shape, whole inside the box.
                want["blockSquare"] = true;
                want["blockInside"] = true;
                json seen = json::object();
                for (const auto& [key, value] : want.items()) seen[key] = got.value(key, json());
                EXPECT_EQ(seen, want) << got;
                EXPECT_EQ(page(kBrokenPictures), json::array());
                screen(pic.name + "-" + language, width);
            }
        }
    }
    win->run_async("saveSettings({language: 'de'}).then(() => { closeModal(); renderNav(); done(true); });");
}

}  // namespace
}  // namespace quillomere::test
