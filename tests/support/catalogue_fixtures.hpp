// Small catalogue replies for tests: one builder per record, each giving a
// complete record (every listed key, as the real services write them) that a
// test then changes: erase a key, set it to null, give it another type.
//
//     auto v = fx::modrinth_version("v1");
//     v.erase("dependencies");
//     mock.serve(fx::kModrinth + "/project/p/version", fx::json_reply(fx::array({v})));
//
// The Modrinth shapes follow the service's own API description (a test checks
// them against it when the real-data folder is present); the CurseForge ones
// follow its public documentation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mock_https.hpp"

namespace quillomere::test::fx {

using J = nlohmann::ordered_json;

inline const std::string kModrinth = "https://api.modrinth.com/v2";
inline const std::string kCurseForge = "https://api.curseforge.com/v1";
inline const std::string kCfProxy = "https://cf-proxy.pimvaro.net/v1";

// A copy of a record with one member set, or with one member taken out.
inline J with(J record, const std::string& key, J value) {
    record[key] = std::move(value);
    return record;
}
inline J without(J record, const std::string& key) {
    record.erase(key);
    return record;
}

J array(std::vector<J> items);
// A 200 reply with the JSON text of `body`.
Reply json_reply(const J& body);

// Modrinth
J modrinth_hit(const std::string& project_id);
J modrinth_search(std::vector<J> hits);  // total_hits = hits.size()
J modrinth_hashes();
J modrinth_file(const std::string& filename);
J modrinth_dependency(const std::string& project_id);
J modrinth_version(const std::string& id);
J modrinth_project(const std::string& id);
// A full project as GET /project/{id} gives it (for the details page).
J modrinth_project_page(const std::string& id);

// CurseForge
J cf_logo();
J cf_links();
J cf_mod(std::uint32_t id);
J cf_file_hash();
J cf_dependency(std::uint32_t mod_id);
J cf_file(std::uint32_t id);
J cf_data(std::vector<J> items);  // {"data": [...]}
// A full mod as GET /mods/{id} gives it inside "data" (for the details page).
J cf_mod_page(std::uint32_t id);

}  // namespace quillomere::test::fx
