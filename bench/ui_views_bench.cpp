// The two busiest views of the launcher in its real window (WebKitGTK under
// Xvfb, driven through WebKitWebDriver like the window tests): the library
// with 300 instances and the content tab of an instance with 200 mods, and the
// first instance page of a session, one with 50 mods. The reference, in the
// same run, is a second launcher whose data root holds one instance with one
// mod, measured through the same steps: its instance has an icon of its own
// as the library's first card has, fetched ahead the same way.
//
// Each round starts both launchers afresh (in alternating order) and, once
// the start page has settled, clicks in the page as a player does: the top
// bar's "Bibliothek", the card of the instance with 50 mods (the session's
// first instance page), "Bibliothek" again, then the card with 200 mods. For
// every click it takes, from the click:
//   on screen     the first picture of the window on the X screen that shows
//                 the view as it stays: every card or row in sight filled,
//                 its pictures in. The screen is read over and over from
//                 another thread while the page works (every 2-7 ms, by the
//                 window's size), and the view's part of each distinct
//                 picture is set against the one the screen keeps once
//                 still; antialiasing that differs by a shade, and the
//                 scroll bar, do not count;
//   screen still  the last change of the view's part of the screen after the
//                 click (a frame that paints the view again changes it by a
//                 shade), after which it stays still;
//   page frame    the page's own view: the first frame after every card or
//                 row is in place, counted as painted at the first task after
//                 its animation-frame callback (it may reach the screen
//                 later);
//   longest frame the longest gap between two frames up to then (input waits
//                 at most that long).
// Animations are switched off in both launchers, so that what the screen
// keeps is each view's own picture. Figures are medians of the rounds; the
// ratios are the big launcher's median over the reference's.
//
//   ui_views_bench [rounds, default 7] [--size WIDTHxHEIGHT, default 1100x700] [--list]
//
// --list shows lists in their compact form (the setting "compact_lists").
// Needs Xvfb and WebKitWebDriver (see bench/ui_views.sh).
#include <zlib.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/settings.hpp"
#include "content/metadata.hpp"
#include "instances/instance.hpp"
#include "mock_https.hpp"
#include "real_window.hpp"
#include "testutil.hpp"

// Last: Xlib defines macros (Success, Status, None) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

void write_settings(const fs::path& root, bool compact) {
    Settings s = default_settings();
    s.setup_done = true;
    s.animations = false;
    s.compact_lists = compact;
    write_text(root / "settings.json", serialize_settings(s));
}

// The wall clock in milliseconds, as the page's performance.timeOrigin
// counts it.
double wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A picture of a part of the screen (32 bits a pixel, as the X server keeps
// it) and when it was asked for.
struct Shot {
    double at = 0;
    std::string pixels;
};

// Reads a part of the X screen over and over on a thread of its own and keeps
// every picture that differs from the one before.
class ScreenWatch {
public:
    ScreenWatch(const std::string& display, Rect area) : display_(display), area_(area) {}
    ~ScreenWatch() { stop(); }

    void start() {
        stop();
        shots_.clear();
        failed_ = false;
        running_ = true;
        thread_ = std::thread([this] { watch(); });
        // The first picture is the one before the click.
        while (!failed_ && last_change() < 0) std::this_thread::sleep_for(1ms);
    }

    // The pictures seen since start, oldest first; empty when the screen
    // could not be read.
    std::vector<Shot> stop() {
        if (thread_.joinable()) {
            running_ = false;
            thread_.join();
        }
        if (failed_) shots_.clear();
        return std::move(shots_);
    }

    // When the screen last changed; -1 before the first picture.
    double last_change() const {
        std::lock_guard lock(mutex_);
        return shots_.empty() ? -1 : shots_.back().at;
    }

private:
    void watch() {
        Display* d = XOpenDisplay(display_.c_str());
        if (!d) {
            failed_ = true;
            return;
        }
        while (running_) {
            const double at = wall_ms();
            XImage* image = XGetImage(d, DefaultRootWindow(d), area_.x, area_.y, static_cast<unsigned>(area_.width),
                                      static_cast<unsigned>(area_.height), AllPlanes, ZPixmap);
            if (!image || image->bits_per_pixel != 32 || image->bytes_per_line != area_.width * 4) {
                if (image) XDestroyImage(image);
                failed_ = true;
                break;
            }
            const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(area_.height);
            {
                std::lock_guard lock(mutex_);
                if (shots_.empty() || shots_.back().pixels.size() != size ||
                    std::memcmp(shots_.back().pixels.data(), image->data, size) != 0) {
                    shots_.push_back({at, std::string(image->data, size)});
                }
            }
            XDestroyImage(image);
            // Leaves the X server time for the launcher's own drawing.
            std::this_thread::sleep_for(1ms);
        }
        XCloseDisplay(d);
    }

    std::string display_;
    Rect area_;
    std::atomic<bool> running_{false}, failed_{false};
    mutable std::mutex mutex_;
    std::vector<Shot> shots_;
    std::thread thread_;
};

// Whether two pictures of one part of the screen show the same: at most one
// pixel in 2,000 differs by more than a few shades in a colour (a card left
// empty, a missing picture or line of text differs in thousands).
bool same_picture(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(a.data());
    const auto* q = reinterpret_cast<const unsigned char*>(b.data());
    std::size_t differ = 0;
    for (std::size_t i = 0; i + 3 < a.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int{p[i + c]} - int{q[i + c]}) > 24) {
                ++differ;
                break;
            }
        }
    }
    return differ * 2000 <= a.size() / 4;
}

// The page script that clicks `click` and follows the frames until `probe`
// (a function body returning whether everything is in place) says so.
// Answers the click's time on the wall clock, the time of the first frame
// painted with everything in place and the longest frame until then.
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
const out = { clicked: 0, all: null, longest: 0 };
const t0 = performance.now();
out.clicked = performance.timeOrigin + t0;
let last = t0;
document.querySelector()JS" + json(click).dump() + R"JS().click();
const step = () => requestAnimationFrame(() => {
  const now = performance.now();
  out.longest = Math.max(out.longest, now - last);
  last = now;
  let all = false;
  try { all = probe() && picturesIn(document.querySelector('#view')); } catch (e) { all = false; }
  if (!all) {
    step();
    return;
  }
  setTimeout(() => {
    out.all = performance.now() - t0;
    out.longest = Math.max(out.longest, performance.now() - last);
    done(out);
  }, 0);
});
step();
)JS";
}

// Whether the view shown for `route` holds `count` elements matching `item`.
std::string probe(const std::string& route, const std::string& item, int count) {
    return "const view = document.querySelector('#view');"
           "if (view.dataset.route !== '" + route + "' || view.dataset.loading) return false;"
           "return view.querySelectorAll('" + item + "').length === " + std::to_string(count) + ";";
}

struct Figures {
    std::vector<double> screen, still, all, longest;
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

// The view's part of the screen, without its scroll bar.
Rect view_area(const RealWindow& w) {
    const json r = w.run_sync(
        "const v = document.querySelector('#view'); const b = v.getBoundingClientRect();"
        "return [screenX + b.left, screenY + b.top, v.clientWidth, v.clientHeight].map(Math.round);");
    if (!r.is_array() || r.size() != 4) return {};
    return {r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
}

// One click, measured; `into` takes its figures (none when null).
bool run_step(const RealWindow& w, ScreenWatch& watch, const std::string& click, const std::string& probe_body,
              Figures* into) {
    watch.start();
    const double before = wall_ms();
    json r = w.run_async(measure_script(click, probe_body));
    const double after = wall_ms();
    if (!r.is_object() || !r["all"].is_number() || !r["clicked"].is_number()) {
        watch.stop();
        std::fprintf(stderr, "step %s failed: %s\n", click.c_str(), r.dump().c_str());
        return false;
    }
    // The screen as it stays: changed since the click, then still for 400 ms.
    const double clicked = r["clicked"].get<double>();
    eventually([&] { return watch.last_change() > clicked && wall_ms() - watch.last_change() >= 400; }, 10s);
    std::vector<Shot> shots = watch.stop();
    if (shots.empty() || clicked < before - 5 || clicked > after + 5) {
        std::fprintf(stderr, "step %s: the screen could not be read, or the page's clock is not the wall clock\n",
                     click.c_str());
        return false;
    }
    double shown = -1;
    for (const Shot& shot : shots) {
        if (shot.at >= clicked && same_picture(shot.pixels, shots.back().pixels)) {
            shown = shot.at - clicked;
            break;
        }
    }
    if (shown < 0) {
        std::fprintf(stderr, "step %s: the screen changed before the click only\n", click.c_str());
        return false;
    }
    if (into) {
        into->screen.push_back(shown);
        into->still.push_back(shots.back().at - clicked);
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
    int rounds = 7, width = 1100, height = 700;
    bool compact = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list") {
            compact = true;
        } else if (arg == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 600 || height < 400) {
                std::fprintf(stderr, "--size takes WIDTHxHEIGHT\n");
                return 2;
            }
        } else {
            rounds = std::max(1, std::atoi(argv[i]));
        }
    }
    // Every outside host leads to a loopback service that knows nothing, so
    // the launchers' background reads end at once and never leave the machine.
    MockHttps https;
    const std::vector<std::string> env = {"QUILLOMERE_UPDATE_URL=http://127.0.0.1:9/latest.json"};
    const std::string screen = std::to_string(std::max(width, 1280)) + "x" + std::to_string(std::max(height, 1024));

    Launcher small{.label = "one instance, one mod"};
    small.home = std::make_unique<TempDir>();
    small.win = std::make_unique<RealWindow>(small.home->path(), env, screen);
    Launcher big{.label = "300 instances"};
    big.home = std::make_unique<TempDir>();
    big.win = std::make_unique<RealWindow>(big.home->path(), env, screen);
    for (Launcher* l : {&small, &big}) {
        if (!l->win->failure().empty()) {
            std::fprintf(stderr, "%s\n", l->win->failure().c_str());
            return 1;
        }
        write_settings(l->win->data_root(), compact);
    }

    // The one instance is as the big library's first card: with an icon.
    const fs::path small_root = small.win->data_root();
    add_instance(small_root, "one", "Ein Modpack", 0, 1);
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
            if (failed.empty() && (width != 1100 || height != 700)) failed = w.resize(width, height);
            if (!failed.empty() || !settle(w)) {
                std::fprintf(stderr, "%s: the launcher did not start: %s\n", l->label.c_str(), failed.c_str());
                return 1;
            }
            ScreenWatch watch(w.display(), view_area(w));
            const std::string card = "#view .inst-card[data-id=\"";
            bool ok = run_step(w, watch, nav, probe("library", ".inst-card", l->library), &figures[key + "library"]) &&
                      run_step(w, watch, card + l->first_card + "\"]", probe("instance", row, l->first_mods),
                               &figures[key + "first"]) &&
                      run_step(w, watch, nav, probe("library", ".inst-card", l->library), nullptr) &&
                      run_step(w, watch, card + l->second_card + "\"]", probe("instance", row, l->second_mods),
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
    std::printf("real window (WebKitGTK, Xvfb) at %dx%d, %s, median of %d rounds; reference: the same steps in a "
                "launcher with one instance holding one mod\n",
                width, height, compact ? "compact lists" : "grid", rounds);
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
        auto figure = [&](const char* name, const std::vector<double>& big_v, const std::vector<double>& ref_v) {
            std::printf("  %-14s %7s  ref %7s  x%s   rounds:", name, ms(median(big_v)).c_str(), ms(median(ref_v)).c_str(),
                        ratio(median(big_v), median(ref_v)).c_str());
            for (double v : big_v) std::printf(" %.0f", v);
            std::printf(" | ref");
            for (double v : ref_v) std::printf(" %.0f", v);
            std::printf("\n");
        };
        std::printf("%s\n", row_def.name);
        figure("on screen", b.screen, f.screen);
        figure("screen still", b.still, f.still);
        figure("page frame", b.all, f.all);
        figure("longest frame", b.longest, f.longest);
    }
    return 0;
}
