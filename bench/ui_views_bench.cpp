// The two busiest views of the launcher in its real window (WebKitGTK under
// Xvfb, driven through WebKitWebDriver like the window tests): the library
// with 300 instances and the content tab of an instance with 200 mods, and the
// first instance page of a session, one with 50 mods. The reference, in the
// same run, is a second launcher whose data root holds one instance with one
// mod, measured through the same steps.
//
// Each round starts both launchers afresh (in alternating order) and, once
// the start page has settled, clicks in the page as a player does: the top
// bar's "Bibliothek", the card of the instance with 50 mods (the session's
// first instance page), "Bibliothek" again, then the card with 200 mods. For
// every click it takes, from the click:
//   first screen  the first frame painted after the view's first screenful
//                 (cards or rows down to the bottom edge of the view, their
//                 pictures loaded) is in the page;
//   all in place  the first frame painted after every card or row is in it;
//   longest frame the longest gap between two frames up to then (input waits
//                 at most that long).
// A frame counts as painted at the first task after its animation-frame
// callback. Figures are medians of the rounds; the ratios are the big
// launcher's median over the reference's.
//
//   ui_views_bench [rounds, default 7]
//
// Needs Xvfb and WebKitWebDriver (see bench/ui_views.sh).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/settings.hpp"
#include "content/metadata.hpp"
#include "instances/instance.hpp"
#include "mock_https.hpp"
#include "real_window.hpp"
#include "testutil.hpp"

using namespace quillomere;
using namespace quillomere::test;
using nlohmann::json;

namespace {

constexpr int kLibrarySize = 300;
constexpr int kBigMods = 200;
constexpr int kFirstOpenMods = 50;

// A small RGB picture in PNG form, its pattern drawn from `seed`, so every
// icon is a different picture the page must decode.
std::string png(unsigned size, unsigned seed) {
    std::string rows;
    for (unsigned y = 0; y < size; ++y) {
        rows += '\0';
        for (unsigned x = 0; x < size; ++x) {
            const unsigned v = (x * (seed % 7 + 1) + y * (seed % 5 + 2) + seed * 37) ^ ((x / 8 + y / 8 + seed) % 3 * 85);
            rows += static_cast<char>(v & 0xFF);
            rows += static_cast<char>((v * 3 + seed) & 0xFF);
            rows += static_cast<char>((v * 7 + seed * 11) & 0xFF);
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    packed.resize(packed_size);
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    std::string out = "\x89PNG\r\n\x1a\n";
    auto chunk = [&](const std::string& type, const std::string& data) {
        std::string body = type + data;
        out += be32(static_cast<std::uint32_t>(data.size())) + body;
        out += be32(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    chunk("IHDR", be32(size) + be32(size) + std::string{8, 2, 0, 0, 0});
    chunk("IDAT", packed);
    chunk("IEND", "");
    return out;
}

const Loader kLoaders[] = {Loader::vanilla, Loader::fabric, Loader::quilt, Loader::forge, Loader::neoforge};

// An instance as the library lists it; every third one has its own icon.
void add_instance(const fs::path& root, const std::string& id, const std::string& name, int i, std::uint64_t created) {
    Instance rec;
    rec.id = id;
    rec.name = name;
    rec.mc_version = "1." + std::to_string(21 - i % 12) + "." + std::to_string(i % 5);
    rec.loader = kLoaders[i % 5];
    rec.created = created;
    if (i % 3) rec.last_played = 1765700000 - static_cast<std::uint64_t>(i) * 3600;
    rec.playtime_secs = i % 4 ? static_cast<std::uint64_t>(i) * 977 : 0;
    if (i % 3 == 0) {
        rec.icon = "icon-1.png";
        write_text(root / "instances" / id / "icon-1.png", png(128, static_cast<unsigned>(i)));
    }
    if (!save_instance(root, rec)) {
        std::fprintf(stderr, "could not write instance %s\n", id.c_str());
        std::exit(1);
    }
}

// `count` mods with titles and pictures, as installed from a catalogue; the
// pictures come through the launcher's own image scheme so that every one is
// loaded and decoded without leaving the machine.
void add_mods(const fs::path& root, const std::string& id, int count) {
    const fs::path mods = instance_game_dir(root, id) / "mods";
    ModEntries entries;
    for (int i = 0; i < count; ++i) {
        char file[64];
        std::snprintf(file, sizeof file, "mod-%03d.jar", i);
        write_text(mods / (std::string(file) + (i % 9 == 4 ? ".disabled" : "")), std::string(2000 + i * 131, 'x'));
        const std::string icon = "icon-" + std::to_string(100 + i) + ".png";
        write_text(root / "instances" / id / icon, png(96, static_cast<unsigned>(1000 + i)));
        entries[file] = Entry{.project_id = "P" + std::to_string(100000 + i),
                              .title = "Mod " + std::to_string(i + 1) + (i % 6 == 0 ? " mit einem langen Namen" : ""),
                              .icon = "quillomere://icon/" + id + "/" + icon,
                              .manual = i % 10 == 0};
    }
    if (!save_mod_entries(root, id, entries)) {
        std::fprintf(stderr, "could not write mods.json of %s\n", id.c_str());
        std::exit(1);
    }
}

void write_settings(const fs::path& root) {
    Settings s = default_settings();
    s.setup_done = true;
    write_text(root / "settings.json", serialize_settings(s));
}

// The page script that clicks `click` and follows the frames until `probe`
// (a function body returning [first screenful in place, everything in place])
// says everything is in place.
std::string measure_script(const std::string& click, const std::string& probe) {
    return R"JS(
const probe = () => {)JS" + probe + R"JS(};
// The pictures of the shown part of the view have loaded (or failed).
const picturesIn = (view) => {
  const box = view.getBoundingClientRect();
  for (const img of view.querySelectorAll('img')) {
    const r = img.getBoundingClientRect();
    if (r.bottom > box.top && r.top < box.bottom && r.width > 0 && !img.complete) return false;
  }
  return true;
};
const out = { first: null, all: null, longest: 0 };
const t0 = performance.now();
let last = t0;
document.querySelector()JS" + json(click).dump() + R"JS().click();
const step = () => requestAnimationFrame(() => {
  const now = performance.now();
  out.longest = Math.max(out.longest, now - last);
  last = now;
  let state = [false, false];
  try { state = probe(); } catch (e) { state = [false, false]; }
  const view = document.querySelector('#view');
  const firstNow = out.first == null && state[0] && picturesIn(view);
  if (firstNow) out.first = -1;
  setTimeout(() => {
    const t = performance.now() - t0;
    if (firstNow) out.first = t;
    if (state[1]) {
      out.all = t;
      out.longest = Math.max(out.longest, performance.now() - last);
      if (out.first == null || out.first < 0) out.first = t;
      done(out);
    }
  }, 0);
  if (!state[1]) step();
});
step();
)JS";
}

// [first screenful, everything]: `count` elements matching `item` in the view
// shown for `route`; the first screenful is there once the last of them
// reaches below the view's bottom edge.
std::string probe(const std::string& route, const std::string& item, int count) {
    return "const view = document.querySelector('#view');"
           "if (view.dataset.route !== '" + route + "' || view.dataset.loading) return [false, false];"
           "const items = view.querySelectorAll('" + item + "');"
           "if (!items.length) return [false, false];"
           "const all = items.length === " + std::to_string(count) + ";"
           "return [all || items[items.length - 1].getBoundingClientRect().top >= view.getBoundingClientRect().bottom, all];";
}

struct Figures {
    std::vector<double> first, all, longest;
};

struct Launcher {
    std::string label;
    std::unique_ptr<TempDir> home;
    std::unique_ptr<RealWindow> win;
    int library = 0;
    std::string first_card, second_card;
    int first_mods = 0, second_mods = 0;
};

// The page after start: booted, and past its first seconds (the quiet
// update check and the catalogue reads run then).
bool settle(const RealWindow& w) {
    return eventually(
        [&] {
            return w.run_sync("return document.readyState === 'complete' && "
                              "document.querySelector('#view').dataset.route === 'home' && performance.now() > 4500;") ==
                   true;
        },
        60s);
}

bool run_step(const RealWindow& w, const std::string& click, const std::string& probe_body, Figures* into) {
    json r = w.run_async(measure_script(click, probe_body));
    if (!r.is_object() || !r.contains("all") || !r["all"].is_number()) {
        std::fprintf(stderr, "step %s failed: %s\n", click.c_str(), r.dump().c_str());
        return false;
    }
    if (into) {
        into->first.push_back(r["first"].get<double>());
        into->all.push_back(r["all"].get<double>());
        into->longest.push_back(r["longest"].get<double>());
    }
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // Every outside host leads to a loopback service that knows nothing, so
    // the launchers' background reads end at once and never leave the machine.
    MockHttps https;
    const std::vector<std::string> env = {"QUILLOMERE_UPDATE_URL=http://127.0.0.1:9/latest.json"};

    Launcher small{.label = "one instance, one mod"};
    small.home = std::make_unique<TempDir>();
    small.win = std::make_unique<RealWindow>(small.home->path(), env);
    Launcher big{.label = "300 instances"};
    big.home = std::make_unique<TempDir>();
    big.win = std::make_unique<RealWindow>(big.home->path(), env);
    for (Launcher* l : {&small, &big}) {
        if (!l->win->failure().empty()) {
            std::fprintf(stderr, "%s\n", l->win->failure().c_str());
            return 1;
        }
        write_settings(l->win->data_root());
    }

    const fs::path small_root = small.win->data_root();
    add_instance(small_root, "one", "Ein Modpack", 1, 1);
    add_mods(small_root, "one", 1);
    small.library = 1;
    small.first_card = small.second_card = "one";
    small.first_mods = small.second_mods = 1;

    const fs::path big_root = big.win->data_root();
    // Newest first: the two with mods lead the list.
    add_instance(big_root, "mods-200", "Großes Modpack", 0, kLibrarySize + 2);
    add_mods(big_root, "mods-200", kBigMods);
    add_instance(big_root, "mods-50", "Kleines Modpack", 1, kLibrarySize + 1);
    add_mods(big_root, "mods-50", kFirstOpenMods);
    for (int i = 2; i < kLibrarySize; ++i) {
        add_instance(big_root, "pack-" + std::to_string(i),
                     "Modpack " + std::to_string(i + 1) + (i % 7 == 0 ? " mit einem recht langen Namen" : ""), i,
                     static_cast<std::uint64_t>(kLibrarySize - i));
    }
    big.library = kLibrarySize;
    big.first_card = "mods-50";
    big.second_card = "mods-200";
    big.first_mods = kFirstOpenMods;
    big.second_mods = kBigMods;

    std::map<std::string, Figures> figures;
    const std::string nav = "#nav .nav-item[data-route=\"library\"]";
    const std::string row = ".tab-content .content-row";
    for (int r = 0; r < rounds; ++r) {
        Launcher* order[2] = {&small, &big};
        if (r % 2) std::swap(order[0], order[1]);
        for (Launcher* l : order) {
            const std::string key = l == &small ? "ref " : "big ";
            RealWindow& w = *l->win;
            std::string failed = w.open_session(shell_args(https, l->home->path()));
            if (!failed.empty() || !settle(w)) {
                std::fprintf(stderr, "%s: the launcher did not start: %s\n", l->label.c_str(), failed.c_str());
                return 1;
            }
            const std::string card = "#view .inst-card[data-id=\"";
            bool ok = run_step(w, nav, probe("library", ".inst-card", l->library), &figures[key + "library"]) &&
                      run_step(w, card + l->first_card + "\"]", probe("instance", row, l->first_mods),
                               &figures[key + "first"]) &&
                      run_step(w, nav, probe("library", ".inst-card", l->library), nullptr) &&
                      run_step(w, card + l->second_card + "\"]", probe("instance", row, l->second_mods),
                               &figures[key + "content"]);
            w.close_session();
            if (!ok) return 1;
        }
        std::fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
    }

    auto ms = [](double v) { return std::to_string(static_cast<int>(v + 0.5)) + " ms"; };
    auto ratio = [](double a, double b) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", b > 0 ? a / b : 0);
        return std::string(buf);
    };
    std::printf("real window (WebKitGTK, Xvfb), median of %d rounds; reference: the same steps in a launcher with "
                "one instance holding one mod\n",
                rounds);
    const struct {
        const char* name;
        const char* key;
    } rows[] = {
        {"library, 300 instances", "library"},
        {"content tab, 200 mods", "content"},
        {"content tab, 50 mods, first open", "first"},
    };
    for (const auto& row_def : rows) {
        const Figures& b = figures[std::string("big ") + row_def.key];
        const Figures& f = figures[std::string("ref ") + row_def.key];
        std::printf("%-34s first screen %7s (ref %6s, x%s)  all in place %7s (ref %6s, x%s)  longest frame %7s (ref "
                    "%6s)\n",
                    row_def.name, ms(median(b.first)).c_str(), ms(median(f.first)).c_str(),
                    ratio(median(b.first), median(f.first)).c_str(), ms(median(b.all)).c_str(),
                    ms(median(f.all)).c_str(), ratio(median(b.all), median(f.all)).c_str(),
                    ms(median(b.longest)).c_str(), ms(median(f.longest)).c_str());
        std::printf("  all rounds: first");
        for (double v : b.first) std::printf(" %.0f", v);
        std::printf(" | all");
        for (double v : b.all) std::printf(" %.0f", v);
        std::printf(" | ref first");
        for (double v : f.first) std::printf(" %.0f", v);
        std::printf("\n");
    }
    return 0;
}
