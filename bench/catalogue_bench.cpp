// Reading catalogue replies: a Modrinth version list of 1,000 versions (about
// 3 MB, the size of a long-lived mod's full list) and a search page of 20
// hits, each through the strict readers that check every record, against a
// plain nlohmann DOM parse of the same text and Python's json.loads, measured
// in the same run.
//
// Usage: catalogue_bench [rounds]   (bench/catalogue.sh builds and runs it)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue_fixtures.hpp"
#include "catalogues/modrinth.hpp"
#include "testutil.hpp"

namespace {

using namespace quillomere;
namespace fx = quillomere::test::fx;
using Clock = std::chrono::steady_clock;

std::string version_list(int count) {
    std::vector<fx::J> versions;
    const std::string changelog(1800, 'c');
    for (int i = 0; i < count; ++i) {
        fx::J v = fx::modrinth_version("v" + std::to_string(i));
        v["changelog"] = changelog;
        v["game_versions"] = fx::J::array();
        for (int g = 0; g < 20; ++g) v["game_versions"].push_back("1.20." + std::to_string(g));
        v["loaders"] = {"fabric", "quilt"};
        versions.push_back(std::move(v));
    }
    return fx::array(std::move(versions)).dump();
}

std::string search_page() {
    std::vector<fx::J> hits;
    for (int i = 0; i < 20; ++i) hits.push_back(fx::modrinth_hit("p" + std::to_string(i)));
    return fx::modrinth_search(std::move(hits)).dump();
}

template <class F>
double median_ms(int rounds, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Python's json.loads of the same text, timed inside Python (no start-up).
double python_ms(const std::string& text, int rounds) {
    test::TempDir dir;
    test::write_text(dir / "body.json", text);
    const std::string cmd = "python3 -c 'import json,sys,time\n"
                            "t=open(sys.argv[1]).read()\nr=[]\n"
                            "for _ in range(" + std::to_string(rounds) + "):\n"
                            "  s=time.perf_counter(); json.loads(t); r.append(time.perf_counter()-s)\n"
                            "r.sort(); print(r[len(r)//2]*1000)' '" + (dir / "body.json").string() + "' > '" +
                            (dir / "out").string() + "'";
    if (std::system(cmd.c_str()) != 0) return -1;
    return std::stod(test::read_text(dir / "out"));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    const std::string list = version_list(1000);
    const std::string page = search_page();
    HttpResponse page_reply{.status = 200, .body = page};
    // The version list reads as the catalogue fetch reads it.
    auto read_versions = [&] { return decode_json_body<std::vector<modrinth::Version>>(list); };
    if (auto check = read_versions(); !check || check->size() != 1000) {
        std::fprintf(stderr, "version list does not read\n");
        return 1;
    }
    if (!parse_search_result(page_reply)) {
        std::fprintf(stderr, "search page does not read\n");
        return 1;
    }

    const double versions = median_ms(rounds, [&] { (void)read_versions(); });
    const double versions_dom = median_ms(rounds, [&] { (void)nlohmann::json::parse(list); });
    const double versions_py = python_ms(list, rounds);
    const double search = median_ms(rounds * 10, [&] { (void)parse_search_result(page_reply); });
    const double search_dom = median_ms(rounds * 10, [&] { (void)nlohmann::json::parse(page); });
    const double search_py = python_ms(page, rounds * 10);

    std::printf("median of %d rounds\n", rounds);
    std::printf("version list, 1000 versions, %.2f MB: version reader %.2f ms, "
                "nlohmann::json::parse %.2f ms, python json.loads %.2f ms\n",
                list.size() / 1e6, versions, versions_dom, versions_py);
    std::printf("search page, 20 hits, %.1f KB: parse_search_result %.3f ms, nlohmann::json::parse %.3f ms, "
                "python json.loads %.3f ms\n",
                page.size() / 1e3, search, search_dom, search_py);
    return 0;
}
