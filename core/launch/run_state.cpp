/*
 * Finds, encodes, decodes, reads and writes the run-state record of one instance. Writing turns
 * the struct into compact JSON and hands it to atomic_write with a temporary path derived from the
 * target. Reading checks the id, reads the file with a size cap and gives the text to parse_record
 * with read_state, which accepts either an object or a positional array.
 */
#include "launch/run_state.hpp"

#include <nlohmann/json.hpp>

#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "instances/instance.hpp"

namespace quillomere {

fs::path run_state_path(const fs::path& root, std::string_view id) {
    return instance_dir(root, id) / kRunStateFile;
}

std::string serialize_run_state(const RunState& state) {
    // ordered_json keeps insertion order, so the text always lists pid, started and last_saved in
    // that order.
    nlohmann::ordered_json j;
    j["pid"] = state.pid;
    j["started"] = state.started;
    j["last_saved"] = state.last_saved;
    return to_compact(j);
}

namespace {

Result<RunState> read_state(const JsonValue& v) {
    RunState out;
    if (const JsonArray* items = v.as_array()) {
        // The array form is positional: [12,100,160] gives pid 12, started 100 and last_saved 160.
        // Two or four elements fail, and the message names the length.
        if (items->size() != 3) return fail("invalid length " + std::to_string(items->size()) + ", expected 3");
        QM_TRY_STATUS(read_json((*items)[0], out.pid));
        QM_TRY_STATUS(read_json((*items)[1], out.started));
        QM_TRY_STATUS(read_json((*items)[2], out.last_saved));
        return out;
    }
    // Any value that is not an array is read in the object form.
    QM_TRY(ObjectReader reader, ObjectReader::open(v, "struct RunState"));
    QM_TRY_STATUS(reader.required("pid", out.pid));
    QM_TRY_STATUS(reader.required("started", out.started));
    QM_TRY_STATUS(reader.required("last_saved", out.last_saved));
    return out;
}

}  // namespace

std::optional<RunState> parse_run_state(std::string_view text) {
    auto state = parse_record(text, read_state);
    // Every failure of parse_record becomes nullopt, and its error text is dropped.
    if (!state) return std::nullopt;
    return *state;
}

std::optional<RunState> read_run_state(const fs::path& root, std::string_view id) {
    // The id is checked before any path is built or any file is touched.
    if (!is_valid_instance_id(id)) return std::nullopt;
    auto text = read_regular_file_capped(run_state_path(root, id), kMaxRecordFileBytes);
    if (!text) return std::nullopt;
    return parse_run_state(*text);
}

Status write_run_state(const fs::path& root, std::string_view id, const RunState& state) {
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    const fs::path target = run_state_path(root, id);
    return atomic_write(target, json_tmp_path(target), serialize_run_state(state));
}

}  // namespace quillomere
