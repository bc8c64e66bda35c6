/*
 * Decides what of a version applies on this system. rules_allow folds a rule list through
 * rule_applies; collect_arguments and resolve_libraries filter with it, and resolve_libraries
 * turns each library into download jobs through library_download, using maven_path when no
 * artifact is listed.
 */
#include "game/rules.hpp"

#include <utility>

#include "base/paths.hpp"

namespace quillomere {

namespace {

bool rule_applies(const Rule& rule, bool has_custom_resolution) {
    if (rule.os) {
        // An absent os condition matches any system; a present name or arch must equal this
        // system's exactly.
        if (rule.os->name && *rule.os->name != kRuleOsName) return false;
        if (rule.os->arch && *rule.os->arch != kRuleOsArch) return false;
    }
    if (rule.features) {
        for (const auto& [feature, wanted] : *rule.features) {
            // Any feature other than has_custom_resolution counts as off, so a rule that wants
            // such a feature true never applies.
            bool ours = feature == "has_custom_resolution" ? has_custom_resolution : false;
            if (wanted != ours) return false;
        }
    }
    return true;
}

std::vector<std::string_view> split_colons(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Empty parts are kept: "a::b" gives "a", "", "b", and an empty text gives one empty part.
    while (true) {
        std::size_t end = text.find(':', start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // Searching again after the inserted text keeps a replacement that itself contains `from` from
    // being replaced again.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// A main file is a natives jar when the name's fourth part (the classifier)
// starts with "natives-", as in "org.lwjgl:lwjgl:3.3.1:natives-linux".
bool is_natives_name(std::string_view name) {
    auto parts = split_colons(name);
    return parts.size() >= 4 && parts[3].starts_with("natives-");
}

}  // namespace

bool rules_allow(const std::vector<Rule>& rules, bool has_custom_resolution) {
    if (rules.empty()) return true;
    bool allowed = false;
    // Example: [allow, disallow with os name "osx"] on Linux: the first applies and sets true, the
    // second does not apply, so the list allows.
    for (const Rule& rule : rules)
        if (rule_applies(rule, has_custom_resolution)) allowed = rule.action == "allow";
    return allowed;
}

std::vector<std::string> collect_arguments(const std::vector<Arg>& entries, bool has_custom_resolution) {
    std::vector<std::string> out;
    for (const Arg& entry : entries) {
        if (const auto* plain = std::get_if<std::string>(&entry.value)) {
            out.push_back(*plain);
            continue;
        }
        const Ruled& ruled = std::get<Ruled>(entry.value);
        if (!rules_allow(ruled.rules, has_custom_resolution)) continue;
        // Every text of an allowed ruled value is added in order, whether it was written as one
        // string or as a list.
        for (auto& text : ruled.value.texts()) out.push_back(std::move(text));
    }
    return out;
}

Result<std::string> maven_path(std::string_view name) {
    std::string_view coord = name;
    std::string_view ext = "jar";
    // The extension is split off at the first '@' before the colon split, so "a.b:c:1@zip" gives
    // "a/b/c/1/c-1.zip".
    if (auto at = name.find('@'); at != std::string_view::npos) {
        coord = name.substr(0, at);
        ext = name.substr(at + 1);
    }
    auto parts = split_colons(coord);
    if (parts.size() < 3) return fail("bad maven name " + std::string(name));
    std::string file(parts[1]);
    file += '-';
    file += parts[2];
    if (parts.size() >= 4) {
        file += '-';
        file += parts[3];
    }
    file += '.';
    file += ext;
    std::string group(parts[0]);
    for (char& c : group)
        if (c == '.') c = '/';
    // Example: "net.fabricmc:fabric-loader:0.15.0" gives
    // "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar".
    return group + "/" + std::string(parts[1]) + "/" + std::string(parts[2]) + "/" + file;
}

Result<DownloadJob> library_download(const fs::path& libraries_dir, const Artifact& artifact) {
    if (!artifact.path) return fail("library without path");
    QM_TRY(fs::path dest, safe_join(libraries_dir, *artifact.path));
    return DownloadJob{artifact.url, std::move(dest), artifact.size, artifact.sha1};
}

Result<std::vector<LibraryFile>> resolve_libraries(const fs::path& root, const std::vector<Library>& libraries,
                                                   bool has_custom_resolution) {
    const fs::path libraries_dir = root / "libraries";
    std::vector<LibraryFile> out;
    for (const Library& lib : libraries) {
        if (!rules_allow(lib.rules, has_custom_resolution)) continue;
        const Artifact* artifact = lib.downloads && lib.downloads->artifact ? &*lib.downloads->artifact : nullptr;
        if (lib.natives) {
            if (auto it = lib.natives->find(kRuleOsName); it != lib.natives->end()) {
                // With kNativesArch "64", "natives-windows-${arch}" becomes "natives-windows-64";
                // a classifier missing from the downloads adds nothing, without error.
                std::string classifier = replace_all(it->second, "${arch}", kNativesArch);
                if (lib.downloads && lib.downloads->classifiers) {
                    const auto& classifiers = *lib.downloads->classifiers;
                    if (auto c = classifiers.find(classifier); c != classifiers.end()) {
                        QM_TRY(DownloadJob job, library_download(libraries_dir, c->second));
                        // A natives file is never put on the class path; it is marked native so it
                        // is extracted before launch.
                        out.push_back({std::move(job), false, true});
                    }
                }
            }
            // A library with a natives map has no repository fallback.
            if (!artifact) continue;
        }
        // A main jar still counts as native when its name carries a "natives-" classifier.
        bool native = is_natives_name(lib.name);
        if (artifact) {
            QM_TRY(DownloadJob job, library_download(libraries_dir, *artifact));
            out.push_back({std::move(job), true, native});
            continue;
        }
        QM_TRY(std::string rel, maven_path(lib.name));
        Artifact from_repo;
        // Without an artifact the file comes from the library's own repository, or Mojang's when
        // it names none, at the Maven path.
        from_repo.url = (lib.url ? *lib.url : std::string(kMojangLibraryRepository)) + rel;
        from_repo.path = rel;
        QM_TRY(DownloadJob job, library_download(libraries_dir, from_repo));
        out.push_back({std::move(job), true, native});
    }
    return out;
}

}  // namespace quillomere
