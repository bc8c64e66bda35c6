// Version pictures from the patch-notes feed.
#include "game/version_images.hpp"

#include <gtest/gtest.h>

namespace quillomere {
namespace {

// Only entries of type release or snapshot, compared case-sensitively, are kept. Their image url
// must begin with /v2/images/ and must not climb with ... A bare /v2/images/ is kept. Entries with
// no image or a null image are dropped without error. Extra fields such as title and body are
// ignored, and a repeated version stays as a separate pair in feed order.
TEST(VersionImages, FiltersEntriesAndBuildsAddresses) {
    auto feed = parse_patch_notes(R"({"version":1,"entries":[
        {"type":"release","version":"1.21","image":{"url":"/v2/images/a.jpg","title":"x"},"body":"<p>"},
        {"type":"snapshot","version":"25w08a","image":{"url":"/v2/images/b.png"}},
        {"type":"release","version":"1.20","image":{"url":"/v2/images/../x"}},
        {"type":"release","version":"1.19","image":{"url":"/images/a.jpg"}},
        {"type":"release","version":"1.18","image":{"url":"/v2/images/"}},
        {"type":"release","version":"1.17","image":{"url":"/v2/image"}},
        {"type":"Release","version":"1.16","image":{"url":"/v2/images/c.jpg"}},
        {"type":"old_beta","version":"b1.7","image":{"url":"/v2/images/d.jpg"}},
        {"type":"release","version":"1.15"},
        {"type":"release","version":"1.14","image":null},
        {"type":"release","version":"1.21","image":{"url":"/v2/images/a2.jpg"}}]})");
    ASSERT_TRUE(feed) << feed.error().text();
    // The result is a JSON array of [version, address] pairs; each address is the fixed content
    // host followed by the entry's url path. Comparing the dump checks order and exact text
    // together.
    EXPECT_EQ(version_image_pairs(*feed).dump(),
              R"([["1.21","https://launchercontent.mojang.com/v2/images/a.jpg"],)"
              R"(["25w08a","https://launchercontent.mojang.com/v2/images/b.png"],)"
              R"(["1.18","https://launchercontent.mojang.com/v2/images/"],)"
              R"(["1.21","https://launchercontent.mojang.com/v2/images/a2.jpg"]])");
}

// The feed is read strictly: missing fields, a repeated key, a wrong type or non-JSON text each
// fail. An image object must have a url, although the image itself may be absent or null. Each
// message is checked only for the listed fragment.
TEST(VersionImages, StrictFeedReading) {
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "missing field `entries`"},
        {R"({"entries":[{"type":"release","version":"1","image":{}}]})", "missing field `url`"},
        {R"({"entries":[{"type":"release"}]})", "missing field `version`"},
        {R"({"entries":[{"type":"release","version":"1","version":"2"}]})", "duplicate field `version`"},
        {R"({"entries":null})", "invalid type"},
        {"<html>error</html>", "syntax error"},
    };
    for (const auto& [json, error] : cases) {
        auto feed = parse_patch_notes(json);
        ASSERT_FALSE(feed) << json;
        EXPECT_NE(feed.error().text().find(error), std::string::npos) << feed.error().text();
    }
    // An empty entries array is valid and gives an empty pair list.
    auto empty = parse_patch_notes(R"({"entries":[]})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(version_image_pairs(*empty).dump(), "[]");
}

}  // namespace
}  // namespace quillomere
