// A new player's first hour in the real window, on an empty data root: the
// first-start wizard with the sign-in, a Fabric instance, a mod with the mod
// it needs, the game started and stopped, the pack exported and imported
// again, a modpack from discover and the update check. Then the same player
// meeting the faults players meet: a catalogue answering 500, a download cut
// off half-way, the game running out of memory and the launcher killed in
// the middle of a pack install.
//
// Each step checks what the page shows and what landed on disk, and leaves a
// picture of the screen in the test output folder ("journey-NN-step.png").
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_mocks.hpp"
#include "base/digest.hpp"
#include "catalogue_fixtures.hpp"
#include "game_mirror.hpp"
#include "mock_https.hpp"
#include "real_window.hpp"
#include "testutil.hpp"
#include "zip_builder.hpp"

namespace quillomere::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kLoaderVersion = "0.15.7";
const std::string kFabricMeta = "https://meta.fabricmc.net/v2/versions/loader/";

// A mod on the loopback Modrinth: its project, one version for 1.20.1 with
// Fabric, and its jar on the file host.
struct CatalogueMod {
    std::string id;     // project id
    std::string title;  // as the catalogue names it
    std::string file;   // the jar's name
    std::vector<std::string> needs;  // required projects
    std::string jar;

    std::string url() const { return "https://cdn.modrinth.com/data/" + id + "/versions/1/" + file; }
    fx::J version() const {
        fx::J file_record = fx::modrinth_file(file);
        file_record["url"] = url();
        file_record["size"] = jar.size();
        file_record["hashes"] = {{"sha1", sha1_hex(jar)}, {"sha512", std::string(128, '0')}};
        fx::J deps = fx::J::array();
        for (const auto& n : needs) deps.push_back(fx::modrinth_dependency(n));
        fx::J v = fx::modrinth_version("v" + id);
        v["project_id"] = id;
        v["dependencies"] = deps;
        v["files"] = fx::array({file_record});
        return v;
    }
    fx::J project() const {
        return fx::with(fx::without(fx::modrinth_project(id), "icon_url"), "title", title);
    }
    fx::J hit() const {
        fx::J h = fx::without(fx::modrinth_hit(id), "icon_url");
        h["project_type"] = "mod";
        h["title"] = title;
        return h;
    }
};

CatalogueMod make_mod(std::string id, std::string title, std::string file, std::vector<std::string> needs) {
    CatalogueMod m{std::move(id), std::move(title), std::move(file), std::move(needs), {}};
    m.jar = ZipBuilder().add("fabric.mod.json", R"({"schemaVersion":1,"id":")" + m.file + R"(","version":"1.0"})").bytes();
    return m;
}

class JourneyTest : public ::testing::Test {
protected:
    TempDir home;
    MockHttps https;
    MockHttps updates{MockHttps::Scheme::http};
    SignInMock signin{https};
    GameMirror mirror{https};
    std::unique_ptr<RealWindow> win;
    CatalogueMod lib = make_mod("LIBB0001", "Fabric Helper", "helper-1.0.jar", {});
    CatalogueMod mod = make_mod("MODD0001", "Sky Islands", "sky-islands-1.0.jar", {"LIBB0001"});
    CatalogueMod pack_mod = make_mod("PMOD0001", "Pack Mod", "pack-mod-1.0.jar", {});
    std::string pack_archive;
    std::shared_ptr<Gate> pack_gate = std::make_shared<Gate>();
    Clock::time_point started = Clock::now();
    int shots = 0;
    std::string prefix;
    std::vector<RouteLease> routes;  // after what their handlers read

    std::string pack_url() const { return "https://cdn.modrinth.com/data/PACK0001/versions/1/isles-pack.mrpack"; }

    void SetUp() override {
        serve_catalogue();
        serve_instant_login(https);
        updates.serve(updates.origin() + "/latest.json",
                      {.body = R"({"version":"0.17.6","notes":null})", .content_type = "application/json"});
        win = std::make_unique<RealWindow>(home.path(), std::vector<std::string>{
            "QUILLOMERE_UPDATE_URL=" + updates.origin() + "/latest.json"});
        ASSERT_EQ(win->failure(), "");
    }

    void TearDown() override {
        win.reset();
        std::cout << prefix << " took "
                  << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count() << " s\n";
    }

    void serve_catalogue() {
        // Fabric's metadata: one stable loader, whose profile runs the fake game.
        https.serve(kFabricMeta + GameMirror::kId,
                    fx::json_reply(fx::J::array({{{"loader", {{"version", kLoaderVersion}, {"stable", true}}}}})));
        https.serve(kFabricMeta + GameMirror::kId + "/" + kLoaderVersion + "/profile/json",
                    fx::json_reply({{"id", "fabric-loader-" + kLoaderVersion + "-" + GameMirror::kId},
                                    {"inheritsFrom", GameMirror::kId},
                                    {"type", "release"},
                                    {"mainClass", GameMirror::kMainClass},
                                    {"arguments", {{"game", fx::J::array()}, {"jvm", fx::J::array()}}},
                                    {"libraries", fx::J::array()}}));
        // The search answers mods and modpacks.
        routes.push_back(https.route(fx::kModrinth + "/search", [this](const RecordedRequest& r) {
            if (r.path.find("modpack") != std::string::npos) {
                fx::J hit = fx::without(fx::modrinth_hit("PACK0001"), "icon_url");
                hit["title"] = "Isles Pack";
                return fx::json_reply(fx::modrinth_search({hit}));
            }
            return fx::json_reply(fx::modrinth_search({mod.hit(), lib.hit()}));
        }));
        for (const CatalogueMod* m : {&lib, &mod, &pack_mod}) {
            https.serve(fx::kModrinth + "/project/" + m->id + "/version", fx::json_reply(fx::array({m->version()})));
            https.serve(fx::kModrinth + "/project/" + m->id, fx::json_reply(m->project()));
            https.serve(m->url(), {.body = m->jar});
        }
        routes.push_back(https.route(fx::kModrinth + "/projects", [this](const RecordedRequest& r) {
            fx::J out = fx::J::array();
            for (const CatalogueMod* m : {&lib, &mod, &pack_mod})
                if (r.path.find(m->id) != std::string::npos) out.push_back(m->project());
            return fx::json_reply(out);
        }));
        // The hashes of the export: every known jar is a Modrinth file.
        routes.push_back(https.route(fx::kModrinth + "/version_files", [this](const RecordedRequest& r) {
            json asked = json::parse(r.body, nullptr, false);
            fx::J out = fx::J::object();
            for (const CatalogueMod* m : {&lib, &mod, &pack_mod}) {
                const std::string sha1 = sha1_hex(m->jar);
                if (asked.is_object() && asked["hashes"].is_array())
                    for (const auto& h : asked["hashes"])
                        if (h == sha1) out[sha1] = m->version();
            }
            return fx::json_reply(out);
        }));
        // The modpack: one version whose archive lists one mod.
        const std::string index =
            json{{"formatVersion", 1},
                 {"game", "minecraft"},
                 {"versionId", "1.0"},
                 {"name", "Isles Pack"},
                 {"dependencies", {{"minecraft", GameMirror::kId}, {"fabric-loader", kLoaderVersion}}},
                 {"files",
                  {{{"path", "mods/" + pack_mod.file},
                    {"hashes", {{"sha1", sha1_hex(pack_mod.jar)}, {"sha512", std::string(128, '0')}}},
                    {"downloads", {pack_mod.url()}},
                    {"fileSize", pack_mod.jar.size()}}}}}
                .dump();
        pack_archive = ZipBuilder().add("modrinth.index.json", index).add("overrides/options.txt", "fov:1\n").bytes();
        fx::J file = fx::modrinth_file("isles-pack.mrpack");
        file["url"] = pack_url();
        file["size"] = pack_archive.size();
        file["hashes"] = {{"sha1", sha1_hex(pack_archive)}, {"sha512", std::string(128, '0')}};
        fx::J version = fx::modrinth_version("packv1");
        version["project_id"] = "PACK0001";
        version["dependencies"] = fx::J::array();
        version["files"] = fx::array({file});
        https.serve(fx::kModrinth + "/project/PACK0001/version", fx::json_reply(fx::array({version})));
        https.serve(pack_url(), {.body = pack_archive});
        // The pack's mod waits at the gate, so the install can be watched.
        https.serve(pack_mod.url(), {.body = pack_mod.jar, .gate = pack_gate});
    }

    // ---- the page -------------------------------------------------------------

    // Waits until the script expression is true.
    bool shows(const std::string& expr, std::chrono::milliseconds limit = 60s) const {
        return eventually([&] { return win->run_sync("return !!(" + expr + ");") == true; }, limit);
    }
    // Waits for an element matching `selector` whose text holds `text`, and clicks it.
    bool press(const std::string& selector, const std::string& text = "") const {
        const std::string js = "var e = [...document.querySelectorAll(" + json(selector).dump() +
                               ")].find(e => e.textContent.includes(" + json(text).dump() +
                               ") && !e.disabled); if (!e) return false; e.click(); return true;";
        return eventually([&] { return win->run_sync(js) == true; }, 60s);
    }
    std::string text(const std::string& selector) const {
        json t = win->run_sync("var e = document.querySelector(" + json(selector).dump() + "); return e ? e.innerText : '';");
        return t.is_string() ? t.get<std::string>() : t.dump();
    }
    // Every toast shown since the recorder was put in: "text" or "error: text".
    json toasts() const { return win->run_sync("return window.__toasts || [];"); }
    bool toast_shown(const std::string& part, bool error = false) const {
        const std::string js = "return (window.__toasts || []).some(t => t.error === " + std::string(error ? "true" : "false") +
                               " && t.text.includes(" + json(part).dump() + "));";
        return eventually([&] { return win->run_sync(js) == true; }, 60s);
    }
    std::vector<std::string> error_toasts() const {
        std::vector<std::string> out;
        json all = toasts();
        if (all.is_array())
            for (const auto& t : all)
                if (t.value("error", false)) out.push_back(t.value("text", ""));
        return out;
    }

    // Starts the launcher, waits for its page and records every toast from
    // then on (toasts already there are recorded too).
    void start_launcher() {
        json args = shell_args(https, home.path());
        args.push_back("--save-dir");
        args.push_back((home.path() / "exports").string());
        ASSERT_EQ(win->open_session(args), "");
        ASSERT_TRUE(shows("document.readyState === 'complete' && document.querySelector('#nav button')"))
            << "the front end did not boot";
        win->run_sync(
            "window.__toasts = [];"
            "const note = (el) => { if (el.classList && el.classList.contains('toast') && !el.classList.contains('banner'))"
            "  window.__toasts.push({text: el.textContent, error: el.classList.contains('error')}); };"
            "document.querySelectorAll('#toast .toast').forEach(note);"
            "new MutationObserver((list) => list.forEach((m) => m.addedNodes.forEach(note)))"
            "  .observe(document.querySelector('#toast'), {childList: true});"
            "window.__progress = [];"
            "window.__QM__.listen('progress', (e) => window.__progress.push(e.payload));"
            "return true;");
    }

    void shot(const std::string& step) {
        char name[96];
        std::snprintf(name, sizeof name, "%s-%02d-%s", prefix.c_str(), ++shots, step.c_str());
        EXPECT_TRUE(win->screenshot(name)) << name;
    }

    fs::path root() const { return win->data_root(); }
    fs::path game_dir(const std::string& id) const { return root() / "instances" / id / "minecraft"; }

    // The ids of the instances the backend lists, in its order.
    json instance_ids() const {
        return win->run_async("window.__QM__.invoke('list_instances', {}).then(l => done(l.map(i => i.id)), e => done('error: ' + e));");
    }
    json instance(const std::string& id) const {
        return win->run_async("window.__QM__.invoke('list_instances', {}).then(l => done(l.find(i => i.id === " +
                              json(id).dump() + ") || null), e => done('error: ' + e));");
    }

    // The id of the instance installed from the modpack ("" when none).
    std::string pack_instance() const {
        json id = win->run_async("window.__QM__.invoke('list_instances', {}).then(l => done((l.find(i => i.source === "
                                 "'modrinth:PACK0001') || {id: ''}).id), e => done(''));");
        return id.is_string() ? id.get<std::string>() : "";
    }

    // ---- steps both journeys take ----------------------------------------------

    // The first start: the wizard over the whole window and no error toast;
    // the player walks through it and signs in on its account step.
    void first_start_with_sign_in() {
        ASSERT_TRUE(shows("document.querySelector('#setup .setup-card') && !document.querySelector('#setup').hidden"))
            << "no setup wizard on the first start";
        EXPECT_TRUE(text("#setup").find("Willkommen bei Quillomere Launcher") != std::string::npos) << text("#setup");
        // The start-up calls (settings, player, versions, update check) have
        // had their time once the update check asked the update server.
        EXPECT_TRUE(updates.wait_for_requests(updates.origin() + "/latest.json", 1));
        EXPECT_EQ(error_toasts(), std::vector<std::string>{});
        EXPECT_EQ(text("#toast"), "") << "no toast or banner at the first start";
        shot("wizard");

        ASSERT_TRUE(press("#setup .setup-next", "Weiter"));
        ASSERT_TRUE(shows("document.querySelector('#setup .setup-step-1')"));
        ASSERT_TRUE(press("#setup .setup-next", "Weiter"));
        ASSERT_TRUE(shows("document.querySelector('#setup .setup-step-2 .setup-none')"));
        ASSERT_TRUE(press("#setup .setup-add"));
        ASSERT_TRUE(shows("document.querySelector('#setup .acct-row')")) << text("#setup") << toasts();
        EXPECT_EQ(text("#setup .acct-name"), SignInMock::kName);
        EXPECT_TRUE(toast_shown(std::string("Angemeldet als ") + SignInMock::kName));
        EXPECT_EQ(signin.problems(), std::vector<std::string>{});
        shot("signed-in");
        ASSERT_TRUE(press("#setup .setup-next", "Weiter"));
        ASSERT_TRUE(press("#setup .setup-next", "Los geht"));
        ASSERT_TRUE(shows("document.querySelector('#setup').hidden"));

        const json settings = json::parse(read_text(root() / "settings.json"));
        EXPECT_EQ(settings["setup_done"], true);
        EXPECT_EQ(settings["active_account"], SignInMock::kUuid);
        EXPECT_NE(read_text(root() / "accounts.json").find(SignInMock::kUuid), std::string::npos);
        // Only the refresh token is kept, in a file for the player alone.
        for (const std::string& secret : SignInMock::secrets())
            if (secret != SignInMock::kMsRefresh) {
                EXPECT_EQ(read_text(root() / "accounts.json").find(secret), std::string::npos) << secret;
            }
        EXPECT_EQ(fs::status(root() / "accounts.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }

    // A new instance of the release with Fabric from the library's dialog.
    void create_fabric_instance(const std::string& name) {
        ASSERT_TRUE(press("#nav .nav-item[data-route=\"library\"]"));
        ASSERT_TRUE(press("#view .view-head button.primary", "Neues Modpack"));
        ASSERT_TRUE(press("#modal .vcard[data-family=\"1.20\"]"));
        ASSERT_TRUE(press("#modal .chip[data-version=\"1.20.1\"]"));
        ASSERT_TRUE(press("#modal .loader-btn[data-loader=\"fabric\"]"));
        win->run_sync("var i = document.querySelector('#modal .picker input'); i.value = " + json(name).dump() +
                      "; i.dispatchEvent(new Event('input')); return true;");
        EXPECT_TRUE(shows("document.querySelector('#modal .create-btn').textContent.includes('1.20.1 · Fabric')"))
            << text("#modal .create-btn");
        shot("new-instance");
        ASSERT_TRUE(press("#modal .create-btn"));
        ASSERT_TRUE(shows("!document.querySelector('#modal .picker') && document.querySelector('#view .inst-card')"))
            << text("#view") << toasts();
    }

    // The launcher's first start with the sign-in, then the first instance;
    // `id` becomes its id.
    void first_instance(std::string& id) {
        ASSERT_NO_FATAL_FAILURE(start_launcher());
        ASSERT_NO_FATAL_FAILURE(first_start_with_sign_in());
        ASSERT_NO_FATAL_FAILURE(create_fabric_instance("Meine Welt"));
        const json ids = instance_ids();
        ASSERT_TRUE(ids.is_array() && ids.size() == 1) << ids;
        id = ids[0];
    }

    // Opens the instance's page at a tab.
    void open_tab(const std::string& id, const std::string& tab_label) {
        win->run_sync("go('library'); return true;");
        ASSERT_TRUE(press("#view .inst-card[data-id=\"" + id + "\"] .inst-name"));
        ASSERT_TRUE(shows("document.querySelector('#view .inst-tabs')"));
        ASSERT_TRUE(press("#view .inst-tabs .seg-btn", tab_label));
    }

    // Searches the catalogue in the add tab and installs `m` with the mods it needs.
    void add_mod_with_dependency(const std::string& id, const CatalogueMod& m) {
        ASSERT_NO_FATAL_FAILURE(open_tab(id, "Hinzufügen"));
        ASSERT_TRUE(shows("document.querySelector('#view .hits .hit[data-id=\"" + m.id + "\"]')")) << text("#view");
        ASSERT_TRUE(shows("document.querySelector('#view .hit[data-id=\"" + m.id + "\"] .deps-chip')"))
            << "the required mod is not announced";
        ASSERT_TRUE(press("#view .hit[data-id=\"" + m.id + "\"] .hit-actions button", "Installieren"));
        ASSERT_TRUE(shows("document.querySelector('#modal .dep-row')")) << "no question about the required mod";
        EXPECT_NE(text("#modal").find(lib.title), std::string::npos) << text("#modal");
        shot("dependency-question");
        ASSERT_TRUE(press("#modal button.primary", "Abhängigkeit"));
    }

    // As add_mod_with_dependency, with the required mod's version list
    // answering 500 once the player said yes to it.
    void add_mod_with_dependency_failing(const std::string& id) {
        ASSERT_NO_FATAL_FAILURE(open_tab(id, "Hinzufügen"));
        // The list asks for the required mod's own dependencies once; the
        // failure is for the install after it.
        const std::string versions = fx::kModrinth + "/project/" + lib.id + "/version";
        ASSERT_TRUE(https.wait_for_requests(versions, 1));
        ASSERT_TRUE(shows("document.querySelector('#view .hit[data-id=\"" + lib.id + "\"]') &&"
                          "!document.querySelector('#view .hit[data-id=\"" + lib.id + "\"] .deps-chip')"));
        ASSERT_TRUE(press("#view .hit[data-id=\"" + mod.id + "\"] .hit-actions button", "Installieren")) << text("#view");
        ASSERT_TRUE(shows("document.querySelector('#modal .dep-row')")) << "no question about the required mod";
        https.fail_next(versions, 1, Reply{.status = 500, .body = "{}"});
        ASSERT_TRUE(press("#modal button.primary", "Abhängigkeit"));
    }

    // Plays the instance until its output shows in the console tab, stops
    // it from the launcher and checks the play time on its card.
    void play_and_stop(const std::string& id) {
        write_text(game_dir(id) / "qm-fake-game.txt", "line=Hallo aus dem Spiel\nsleep=1500\nline=Welt geladen\nsleep=600000\n");
        ASSERT_NO_FATAL_FAILURE(open_tab(id, "Konsole"));
        ASSERT_TRUE(press("#view .inst-hero-actions .play-btn"));
        ASSERT_TRUE(shows("document.querySelector('#view .inst-hero-actions .stop-btn') &&"
                          "document.querySelector('#view .inst-hero-actions .stop-btn').textContent.includes('Beenden')", 120s))
            << text("#view") << toasts();
        ASSERT_TRUE(shows("document.querySelector('#view .tab-console').innerText.includes('Welt geladen')", 60s))
            << text("#view .tab-console");
        EXPECT_NE(text("#view .tab-console").find("Hallo aus dem Spiel"), std::string::npos);
        EXPECT_TRUE(fs::exists(root() / "instances" / id / "running.json"));
        shot("game-running");
        ASSERT_TRUE(press("#view .inst-hero-actions .stop-btn", "Beenden"));
        ASSERT_TRUE(shows("document.querySelector('#view .inst-hero-actions .play-btn')", 60s)) << text("#view");
        EXPECT_FALSE(fs::exists(root() / "instances" / id / "running.json"));
        win->run_sync("go('library'); return true;");
        ASSERT_TRUE(shows("document.querySelector('#view .inst-card[data-id=\"" + id +
                          "\"]') && document.querySelector('#view .inst-card[data-id=\"" + id +
                          "\"]').innerText.includes('gespielt')"))
            << text("#view");
        EXPECT_GE(instance(id).value("playtime_secs", 0), 1);
        shot("played");
    }

    // Installs the modpack from discover and watches its progress; the
    // pack's mod is held until the progress shows.
    void install_pack_from_discover(bool open_gate) {
        ASSERT_TRUE(press("#nav .nav-item[data-route=\"discover\"]"));
        ASSERT_TRUE(shows("document.querySelector('.disc-hits .hit[data-id=\"PACK0001\"]')")) << text("#view");
        ASSERT_TRUE(press(".disc-hits .hit[data-id=\"PACK0001\"] .hit-actions button"));
        ASSERT_TRUE(press("#modal .pack-install .actions button.primary", "Installieren")) << text("#modal");
        ASSERT_TRUE(https.wait_for_requests(pack_mod.url(), 1)) << text("#modal") << toasts();
        EXPECT_TRUE(shows("document.querySelector('#modal .pack-install .progress') &&"
                          "!document.querySelector('#modal .pack-install .progress').hidden"));
        EXPECT_TRUE(shows("window.__progress.some(p => p.stage === 'pack')")) << win->run_sync("return window.__progress;");
        shot("pack-installing");
        if (open_gate) pack_gate->open();
    }
};

TEST_F(JourneyTest, ANewPlayersFirstHour) {
    prefix = "journey";
    // The first start, then a Fabric instance of the release.
    std::string id;
    ASSERT_NO_FATAL_FAILURE(first_instance(id));
    EXPECT_EQ(instance(id)["loader"], "fabric");
    EXPECT_EQ(instance(id)["mc_version"], GameMirror::kId);
    EXPECT_TRUE(fs::exists(root() / "instances" / id / "instance.json"));
    EXPECT_NE(text("#view .inst-card").find("Meine Welt"), std::string::npos);

    // A mod from the catalogue with the mod it needs.
    ASSERT_NO_FATAL_FAILURE(add_mod_with_dependency(id, mod));
    EXPECT_TRUE(toast_shown(" und 1 benötigte Mods installiert")) << toasts();
    EXPECT_EQ(read_text(game_dir(id) / "mods" / mod.file), mod.jar);
    EXPECT_EQ(read_text(game_dir(id) / "mods" / lib.file), lib.jar);
    ASSERT_NO_FATAL_FAILURE(open_tab(id, "Inhalt"));
    ASSERT_TRUE(shows("document.querySelector('#view .tab-content').innerText.includes(" + json(lib.title).dump() + ")"))
        << text("#view");
    EXPECT_NE(text("#view .tab-content").find(mod.title), std::string::npos);
    shot("mods");

    // The game: its output in the console, stopped from the launcher.
    ASSERT_NO_FATAL_FAILURE(play_and_stop(id));
    EXPECT_EQ(https.count(kFabricMeta + GameMirror::kId + "/" + kLoaderVersion + "/profile/json"), 1u);

    // Exported as a Modrinth pack and dropped on the window again.
    const fs::path exports = home.path() / "exports";
    fs::create_directories(exports);
    ASSERT_NO_FATAL_FAILURE(open_tab(id, "Einstellungen"));
    ASSERT_TRUE(press("#view .tab-settings button", "Exportieren"));
    ASSERT_TRUE(press("#modal .choice[data-format=\"mrpack\"]"));
    ASSERT_TRUE(toast_shown("Gespeichert: ")) << toasts();
    const std::vector<std::string> written = listing_order(exports);
    ASSERT_EQ(written.size(), 1u) << toasts();
    const fs::path pack_file = exports / written[0];
    EXPECT_EQ(pack_file.extension(), ".mrpack");
    EXPECT_TRUE(toast_shown("Gespeichert: " + pack_file.string())) << toasts();
    shot("exported");
    win->run_sync("go('library'); return true;");
    ASSERT_TRUE(shows("document.querySelector('#view .inst-card')"));
    win->run_async("window.__QM__.invoke('__test_emit', {event: 'qm://drag-drop', payload: {paths: [" +
                   json(pack_file.string()).dump() + "]}}).then(() => done(true));");
    ASSERT_TRUE(toast_shown("„Meine Welt“ importiert")) << toasts();
    ASSERT_TRUE(shows("document.querySelectorAll('#view .inst-card').length === 2")) << text("#view");
    std::string copy;
    for (const auto& other : instance_ids())
        if (other != id) copy = other;
    EXPECT_EQ(instance(copy)["loader"], "fabric");
    EXPECT_EQ(read_text(game_dir(copy) / "mods" / mod.file), mod.jar);
    EXPECT_EQ(read_text(game_dir(copy) / "mods" / lib.file), lib.jar);
    shot("imported");

    // A modpack from discover, with progress.
    ASSERT_NO_FATAL_FAILURE(install_pack_from_discover(true));
    ASSERT_TRUE(toast_shown("„Isles Pack“ installiert")) << toasts();
    ASSERT_TRUE(shows("document.querySelectorAll('#view .inst-card').length === 3")) << text("#view");
    EXPECT_NE(text("#view").find("Isles Pack"), std::string::npos);
    const std::string pack = pack_instance();
    EXPECT_EQ(read_text(game_dir(pack) / "mods" / pack_mod.file), pack_mod.jar);
    EXPECT_EQ(read_text(game_dir(pack) / "options.txt"), "fov:1\n");
    EXPECT_EQ(instance(pack)["source"], "modrinth:PACK0001");
    shot("pack-installed");

    // The update check in the options.
    ASSERT_TRUE(press("#nav .nav-item[data-route=\"settings\"]"));
    ASSERT_TRUE(press("#view .update-box button", "Nach Updates suchen"));
    ASSERT_TRUE(shows("document.querySelector('#view .update-text').textContent.includes('Du hast die neueste Version (0.17.6).')"))
        << text("#view .update-box");
    shot("up-to-date");

    EXPECT_EQ(error_toasts(), std::vector<std::string>{});
    EXPECT_EQ(signin.problems(), std::vector<std::string>{});
}

TEST_F(JourneyTest, TheFirstHourWithFaults) {
    prefix = "faults";
    std::string id;
    ASSERT_NO_FATAL_FAILURE(first_instance(id));
    const fs::path mods = game_dir(id) / "mods";

    // The catalogue answers 500 for the required mod's versions: a clear
    // error toast, and neither mod lies in the mods folder.
    ASSERT_NO_FATAL_FAILURE(add_mod_with_dependency_failing(id));
    EXPECT_TRUE(toast_shown("500 Internal Server Error", true)) << toasts();
    ASSERT_TRUE(shows("document.querySelector('#view .hit[data-id=\"" + mod.id +
                      "\"] .hit-actions button').textContent.includes('Installieren')"))
        << text("#view");
    EXPECT_EQ(listing_order(mods), std::vector<std::string>{}) << "half-installed";
    shot("catalogue-500");

    // The mod's download breaks off half-way: it is fetched again and the
    // install ends well.
    const std::size_t before = https.count(mod.url());
    https.fail_next(mod.url(), 1, Reply{.body = mod.jar, .cut_after = mod.jar.size() / 2});
    ASSERT_TRUE(press("#view .hit[data-id=\"" + mod.id + "\"] .hit-actions button", "Installieren"));
    ASSERT_TRUE(shows("document.querySelector('#modal .dep-row')"));
    ASSERT_TRUE(press("#modal button.primary", "Abhängigkeit"));
    EXPECT_TRUE(toast_shown(" und 1 benötigte Mods installiert")) << toasts();
    EXPECT_EQ(https.count(mod.url()), before + 2);
    EXPECT_EQ(read_text(mods / mod.file), mod.jar);
    EXPECT_EQ(read_text(mods / lib.file), lib.jar);
    std::vector<std::string> files = listing_order(mods);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{lib.file, mod.file}));
    shot("download-retried");

    // The game runs out of memory: the crash dialog names the kind.
    write_text(game_dir(id) / "qm-fake-game.txt", "line=Starte\ncrash=out_of_memory\nexit=1\n");
    ASSERT_NO_FATAL_FAILURE(open_tab(id, "Konsole"));
    ASSERT_TRUE(press("#view .inst-hero-actions .play-btn"));
    ASSERT_TRUE(shows("document.querySelector('#modal .dialog h2') &&"
                      "document.querySelector('#modal .dialog h2').textContent === 'Zu wenig Arbeitsspeicher'", 120s))
        << text("#modal") << text("#view") << toasts();
    EXPECT_NE(text("#modal").find("mehr RAM"), std::string::npos) << text("#modal");
    EXPECT_TRUE(toast_shown("Spiel beendet mit Code 1", true)) << toasts();
    shot("crash-dialog");
    ASSERT_TRUE(press("#modal .dialog button", "Konsole ansehen"));
    ASSERT_TRUE(shows("document.querySelector('#view .tab-console') &&"
                      "document.querySelector('#view .tab-console').innerText.includes('OutOfMemoryError')"))
        << text("#view");

    // The launcher is killed while a modpack installs, and started again on
    // the same data root: it starts cleanly, its page works, and the same
    // pack installs again.
    ASSERT_NO_FATAL_FAILURE(install_pack_from_discover(false));
    const pid_t launcher = win->launcher_pid();
    ASSERT_GT(launcher, 0);
    ASSERT_EQ(kill(launcher, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return kill(launcher, 0) != 0; }));
    win->close_session();  // the driver lets go of the dead browser
    pack_gate->open();
    ASSERT_NO_FATAL_FAILURE(start_launcher());
    ASSERT_TRUE(updates.wait_for_requests(updates.origin() + "/latest.json", 2));
    ASSERT_TRUE(shows("document.querySelector('#setup').hidden"));
    win->run_sync("go('library'); return true;");
    ASSERT_TRUE(shows("document.querySelector('#view .inst-card')")) << text("#view");
    EXPECT_EQ(instance_ids(), json::array({id})) << "a half-installed pack is left";
    EXPECT_EQ(error_toasts(), std::vector<std::string>{});
    shot("started-again");
    ASSERT_NO_FATAL_FAILURE(install_pack_from_discover(true));
    ASSERT_TRUE(toast_shown("„Isles Pack“ installiert")) << toasts();
    const std::string pack = pack_instance();
    ASSERT_NE(pack, "");
    EXPECT_EQ(read_text(game_dir(pack) / "mods" / pack_mod.file), pack_mod.jar);
    EXPECT_EQ(instance_ids().size(), 2u);
    EXPECT_EQ(error_toasts(), std::vector<std::string>{});
    shot("pack-installed-again");
}

}  // namespace
}  // namespace quillomere::test
