// The resume decision: what the manifest lists, the earlier sidecar and the
// files as they are now against the settings of this run; failed pictures
// tried again.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "resume.h"

namespace {

using namespace filmarchive;

const nlohmann::json settings = {{"format", "png"}, {"depth", 16}};
const nlohmann::json othersettings = {{"format", "png"}, {"depth", 8}};
const std::string sidecarpath = "data/IMG0001.json";
const std::string picturepath = "data/IMG0001.png";

nlohmann::json sidecar(const char* status, const nlohmann::json& with = settings)
{
    return {{"picture", "IMG0001"},
            {"settings", with},
            {"decoder", {{"status", status}, {"messages", {"line 12 lost", "line 13 lost"}}}}};
}

struct ResumeCase {
    const char* what;
    Manifest manifest;                           // what the earlier run listed
    std::map<std::string, std::string> digests;  // the files as they are now
    nlohmann::json previous;                     // its sidecar, null when not JSON
    bool keep;
    bool retry;
    bool repaired;
    bool picturedigested;  // the picture's digest was needed
};

TEST(Resume, KeptOnlyWhenEverythingStillAgreesAndRetriedWhenFailed)
{
    const Manifest both = {{sidecarpath, "s1"}, {picturepath, "p1"}};
    const Manifest sidecaronly = {{sidecarpath, "s1"}};
    const std::map<std::string, std::string> same = {{sidecarpath, "s1"}, {picturepath, "p1"}};
    const std::map<std::string, std::string> sidecarchanged = {{sidecarpath, "s2"},
                                                               {picturepath, "p1"}};
    const ResumeCase cases[] = {
        {"clean and unchanged", both, same, sidecar("clean"), true, false, false, true},
        {"repaired and unchanged", both, same, sidecar("repaired"), true, false, true, true},
        {"rows missing and unchanged", both, same, sidecar("incomplete"), true, false, true, true},
        // Decoded clean from a disc sector that its parity mended.
        {"on a damaged disc sector and unchanged", both, same,
         [] {
             nlohmann::json record = sidecar("clean");
             record["disc_sectors"] = {
                 {{"sector", 100}, {"state", "repaired"}, {"problem", "EDC mismatch"}}};
             return record;
         }(),
         true, false, true, true},
        {"sidecar not listed",
         {{picturepath, "p1"}},
         same,
         sidecar("clean"),
         false,
         false,
         false,
         false},
        {"picture not listed", sidecaronly, same, sidecar("clean"), false, false, false, false},
        {"sidecar changed", both, sidecarchanged, sidecar("clean"), false, false, false, false},
        {"picture changed",
         both,
         {{sidecarpath, "s1"}, {picturepath, "p2"}},
         sidecar("clean"),
         false,
         false,
         false,
         true},
        {"picture gone", both, {{sidecarpath, "s1"}}, sidecar("clean"), false, false, false, true},
        {"other settings", both, same, sidecar("clean", othersettings), false, false, false, false},
        // A failed picture has no picture file; its sidecar may be replaced
        // by this run's, unless someone changed it.
        {"failed before", sidecaronly, same, sidecar("failed"), false, true, false, false},
        {"failed before, other settings", sidecaronly, same, sidecar("failed", othersettings),
         false, true, false, false},
        {"failed before, sidecar changed", sidecaronly, sidecarchanged, sidecar("failed"), false,
         false, false, false},
        {"failed before, sidecar not listed",
         {},
         same,
         sidecar("failed"),
         false,
         false,
         false,
         false},
        {"sidecar not JSON", both, same, nullptr, false, false, false, false},
        {"sidecar without settings",
         both,
         same,
         {{"decoder", {{"status", "clean"}}}},
         false,
         false,
         false,
         false},
    };
    for (const ResumeCase& c : cases) {
        std::set<std::string> asked;
        const ResumeDecision decision =
            decideresume(c.manifest, sidecarpath, picturepath, c.previous, settings,
                         [&](const std::string& path) {
                             asked.insert(path);
                             const auto found = c.digests.find(path);
                             return found == c.digests.end() ? std::string() : found->second;
                         });
        EXPECT_EQ(decision.keep, c.keep) << c.what;
        EXPECT_EQ(decision.retry, c.retry) << c.what;
        EXPECT_EQ(decision.repaired, c.repaired) << c.what;
        EXPECT_EQ(asked.contains(picturepath), c.picturedigested) << c.what;
        // A repaired picture kept brings its decoder's messages for the summary.
        const std::vector<std::string> messages =
            c.repaired ? std::vector<std::string>{"line 12 lost", "line 13 lost"}
                       : std::vector<std::string>{};
        EXPECT_EQ(decision.messages, messages) << c.what;
    }
}

TEST(Resume, AKeptPictureBringsItsResolutionsAndMissingRows)
{
    nlohmann::json previous = sidecar("incomplete");
    previous["resolution"] = "16Base";
    previous["resolution_fallback"] = {{"from", "64Base"}, {"reasons", {"64Base: status 9"}}};
    previous["missing_rows"] = {"chroma 2: 10 of 2048 rows are missing"};
    const ResumeDecision decision =
        decideresume({{sidecarpath, "s1"}, {picturepath, "p1"}}, sidecarpath, picturepath, previous,
                     settings, [](const std::string& path) {
                         return path == sidecarpath ? std::string("s1") : std::string("p1");
                     });
    ASSERT_TRUE(decision.keep);
    EXPECT_TRUE(decision.repaired);
    EXPECT_TRUE(decision.incomplete);
    EXPECT_EQ(decision.resolution, "16Base");
    EXPECT_EQ(decision.lowerfrom, "64Base");
    EXPECT_EQ(decision.messages,
              (std::vector<std::string>{"line 12 lost", "line 13 lost",
                                        "chroma 2: 10 of 2048 rows are missing"}));
}

}  // namespace
