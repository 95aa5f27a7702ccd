// The resume decision: what the manifest lists, the earlier sidecar and the
// files as they are now against the settings of this run and the disc's
// bytes; failed and damaged pictures made again over their earlier files.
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

const std::string thumbnailpath = "data/thumbnails/IMG0001.jpg";
const PictureFiles files{sidecarpath, picturepath, {thumbnailpath, "data/access/IMG0001.jpg"}};

nlohmann::json sidecar(const char* status, const nlohmann::json& with = settings,
                       const char* source = "d1")
{
    return {{"picture", "IMG0001"},
            {"settings", with},
            {"decoder", {{"status", status}, {"messages", {"line 12 lost", "line 13 lost"}}}},
            {"provenance", {{"sources", {{{"path", "PHOTO_CD/IMAGES/IMG0001.PCD"},
                                          {"sha256", source}}}}}}};
}

// The disc as it is now: the pack's bytes give "d1".
std::string discdigest(const std::string& path)
{
    return path == "PHOTO_CD/IMAGES/IMG0001.PCD" ? "d1" : "";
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
    bool trusted = true;   // the manifest is vouched for
};

TEST(Resume, KeptOnlyWhenEverythingStillAgreesAndRetriedWhenFailed)
{
    const Manifest both = {{sidecarpath, "s1"}, {picturepath, "p1"}};
    const Manifest sidecaronly = {{sidecarpath, "s1"}};
    const std::map<std::string, std::string> same = {{sidecarpath, "s1"}, {picturepath, "p1"}};
    const std::map<std::string, std::string> sidecarchanged = {{sidecarpath, "s2"},
                                                               {picturepath, "p1"}};
    nlohmann::json nosources = sidecar("clean");
    nosources.erase("provenance");
    const Manifest withthumbnail = {
        {sidecarpath, "s1"}, {picturepath, "p1"}, {thumbnailpath, "t1"}};
    const ResumeCase cases[] = {
        {"clean and unchanged", both, same, sidecar("clean"), true, false, false, true},
        {"repaired and unchanged", both, same, sidecar("repaired"), true, false, true, true},
        {"rows missing and unchanged", both, same, sidecar("incomplete"), true, false, true, true},
        {"thumbnail unchanged", withthumbnail,
         {{sidecarpath, "s1"}, {picturepath, "p1"}, {thumbnailpath, "t1"}}, sidecar("clean"),
         true, false, false, true},
        // Decoded clean from a disc sector that its parity mended.
        {"on a damaged disc sector and unchanged", both, same,
         [] {
             nlohmann::json record = sidecar("clean");
             record["disc_sectors"] = {
                 {{"sector", 100}, {"state", "repaired"}, {"problem", "EDC mismatch"}}};
             return record;
         }(),
         true, false, true, true},
        // Not this program's to replace: its sidecar is not listed.
        {"sidecar not listed",
         {{picturepath, "p1"}},
         same,
         sidecar("clean"),
         false,
         false,
         false,
         false},
        {"failed before, sidecar not listed", {}, same, sidecar("failed"), false, false, false,
         false},
        // Made again over its earlier files, which are this program's.
        {"picture not listed", sidecaronly, same, sidecar("clean"), false, true, false, false},
        {"sidecar changed", both, sidecarchanged, sidecar("clean"), false, true, false, false},
        {"picture changed",
         both,
         {{sidecarpath, "s1"}, {picturepath, "p2"}},
         sidecar("clean"),
         false,
         true,
         false,
         true},
        {"picture gone", both, {{sidecarpath, "s1"}}, sidecar("clean"), false, true, false, true},
        {"thumbnail changed", withthumbnail,
         {{sidecarpath, "s1"}, {picturepath, "p1"}, {thumbnailpath, "t2"}}, sidecar("clean"),
         false, true, false, true},
        {"other settings", both, same, sidecar("clean", othersettings), false, true, false, false},
        // A re-ripped pack, or another disc's: its bytes are not those the
        // picture was made from; a sidecar that records no sources cannot say.
        {"other source bytes", both, same, sidecar("clean", settings, "d2"), false, true, false,
         false},
        {"no sources recorded", both, same, nosources, false, true, false, false},
        // A manifest changed by hand vouches for nothing.
        {"manifest not vouched for", both, same, sidecar("clean"), false, true, false, false,
         false},
        // A failed picture has no picture file; its sidecar is replaced by
        // this run's.
        {"failed before", sidecaronly, same, sidecar("failed"), false, true, false, false},
        {"failed before, other settings", sidecaronly, same, sidecar("failed", othersettings),
         false, true, false, false},
        {"failed before, sidecar changed", sidecaronly, sidecarchanged, sidecar("failed"), false,
         true, false, false},
        {"sidecar not JSON", both, same, nullptr, false, true, false, false},
        {"sidecar without settings",
         both,
         same,
         {{"decoder", {{"status", "clean"}}}},
         false,
         true,
         false,
         false},
    };
    for (const ResumeCase& c : cases) {
        std::set<std::string> asked;
        const ResumeDecision decision = decideresume(
            c.manifest, files, c.previous, settings,
            [&](const std::string& path) {
                asked.insert(path);
                const auto found = c.digests.find(path);
                return found == c.digests.end() ? std::string() : found->second;
            },
            discdigest, c.trusted);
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
    const ResumeDecision decision = decideresume(
        {{sidecarpath, "s1"}, {picturepath, "p1"}}, files, previous, settings,
        [](const std::string& path) {
            return path == sidecarpath ? std::string("s1") : std::string("p1");
        },
        discdigest);
    ASSERT_TRUE(decision.keep);
    EXPECT_TRUE(decision.repaired);
    EXPECT_TRUE(decision.incomplete);
    EXPECT_EQ(decision.resolution, "16Base");
    EXPECT_EQ(decision.lowerfrom, "64Base");
    EXPECT_EQ(decision.messages,
              (std::vector<std::string>{"line 12 lost", "line 13 lost",
                                        "chroma 2: 10 of 2048 rows are missing"}));
}

TEST(Resume, APictureThatFellBackForALocalWriteFailureIsMadeAgain)
{
    struct Case {
        const char* reason;
        bool keep;
    };
    const Case cases[] = {
        {"4Base: filmscan ended with status 9 (Huffman table error)", true},
        {"4Base: filmscan ended with status 2 (Error while writing.)", false},
        {"4Base: cannot write the decoded picture: no space left on device", false},
        {"4Base: cannot write the decoded picture: Input/output error", false},
        {"4Base: cannot write the decoded picture: disk quota exceeded", false},
    };
    for (const Case& c : cases) {
        nlohmann::json previous = sidecar("clean");
        previous["resolution"] = "Base";
        previous["resolution_fallback"] = {{"from", "4Base"}, {"reasons", {c.reason}}};
        const ResumeDecision decision = decideresume(
            {{sidecarpath, "s1"}, {picturepath, "p1"}}, files, previous, settings,
            [](const std::string& path) {
                return path == sidecarpath ? std::string("s1") : std::string("p1");
            },
            discdigest);
        EXPECT_EQ(decision.keep, c.keep) << c.reason;
        EXPECT_EQ(decision.retry, !c.keep) << c.reason;
    }
}

}  // namespace
