// The index records made from what the bag holds: a picture's sidecar and
// the manifest, which must list a file for the index to name it.
#include "catalogue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace filmarchive;

const char* const header = R"("header": {
    "orientation": {"code": 1, "meaning": "turned: rotate 90 degrees anticlockwise"},
    "scene_balance_film": {"code": 47, "name": "Kodak Gold 400 Gen 3"},
    "scan_time": "2001-06-27T05:30:36Z"})";

nlohmann::json sidecar(const std::string& rest)
{
    return nlohmann::json::parse("{" + std::string(header) + (rest.empty() ? "" : ", ") + rest +
                                 "}");
}

TEST(Catalogue, RecordsFromSidecarsAndTheManifest)
{
    const DiscPicture picture{
        "IMG0002", "PHOTO_CD/IMAGES/IMG0002.PCD", "PHOTO_CD/IMAGES/IMG0002.PCD", {}, false};
    const Manifest manifest = {{"data/D_IMG0002.png", std::string(64, 'a')},
                               {"data/D_IMG0002.json", std::string(64, 'b')},
                               {"data/thumbnails/D_IMG0002.jpg", std::string(64, 'c')},
                               {"data/access/D_IMG0002.jpg", std::string(64, 'd')}};
    const std::string written = R"("file": "D_IMG0002.png", "resolution": "4Base", "width": 1024,
        "height": 1536)";
    // A picture written is named with its file, resolution, size and
    // checksum, and its thumbnail and access copy when the manifest lists
    // them; a failed one with its thumbnail (the overview file's) only.
    struct Case {
        const char* what;
        nlohmann::json sidecar;
        Manifest manifest;
        PictureStatus status;
        bool written;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"clean",
         sidecar(written + R"(, "decoder": {"status": "clean", "messages": []})"),
         manifest,
         PictureStatus::Clean,
         true,
         {}},
        {"repaired, its thumbnail not in the bag",
         sidecar(written + R"(, "decoder": {"status": "repaired", "messages": ["line 3"]})"),
         {{"data/D_IMG0002.png", std::string(64, 'a')}},
         PictureStatus::Repaired,
         true,
         {"line 3"}},
        {"incomplete: its missing rows told",
         sidecar(written + R"(, "decoder": {"status": "incomplete", "messages": []},
                    "missing_rows": ["chroma 2: 5 of 2048 rows are missing"])"),
         manifest,
         PictureStatus::Incomplete,
         true,
         {"chroma 2: 5 of 2048 rows are missing"}},
        {"written at a lower resolution, and repaired",
         sidecar(written + R"(, "decoder": {"status": "repaired", "messages": ["line 3"]},
                    "resolution_fallback": {"from": "16Base",
                                            "reasons": ["16Base: filmscan ended with status 9"]})"),
         manifest,
         PictureStatus::LowerResolution,
         true,
         {"written below the 16Base its pack claims", "16Base: filmscan ended with status 9",
          "line 3"}},
        {"failed",
         sidecar(R"("file": null, "decoder": {"status": "failed", "messages": ["Error"]},
                    "failure": "filmscan ended with status 9")"),
         manifest,
         PictureStatus::Failed,
         false,
         {"Error", "filmscan ended with status 9"}},
        {"its picture file not in the manifest",
         sidecar(written + R"(, "decoder": {"status": "clean", "messages": []})"),
         {},
         PictureStatus::Failed,
         false,
         {"no picture file in the bag"}},
        {"no sidecar",
         nullptr,
         manifest,
         PictureStatus::Failed,
         false,
         {"no sidecar in the bag: not archived"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const IndexRecord record = indexrecord(picture, "D_IMG0002", c.sidecar, c.manifest);
        EXPECT_EQ(record.name, "IMG0002");
        EXPECT_EQ(record.source, "PHOTO_CD/IMAGES/IMG0002.PCD");
        const bool thumbnail =
            c.sidecar.is_object() && c.manifest.contains("data/thumbnails/D_IMG0002.jpg");
        const bool access = c.written && c.manifest.contains("data/access/D_IMG0002.jpg");
        EXPECT_EQ(record.status, c.status);
        EXPECT_EQ(record.file, c.written ? "D_IMG0002.png" : "");
        EXPECT_EQ(record.resolution, c.written ? "4Base" : "");
        EXPECT_EQ(record.width, c.written ? 1024 : 0);
        EXPECT_EQ(record.height, c.written ? 1536 : 0);
        EXPECT_EQ(record.sha256, c.written ? std::string(64, 'a') : "");
        EXPECT_EQ(record.thumbnail, thumbnail ? "thumbnails/D_IMG0002.jpg" : "");
        EXPECT_EQ(record.access, access ? "access/D_IMG0002.jpg" : "");
        EXPECT_EQ(record.messages, c.messages);
        if (c.sidecar.is_object()) {
            EXPECT_EQ(record.orientation, "turned: rotate 90 degrees anticlockwise");
            EXPECT_EQ(record.film, "Kodak Gold 400 Gen 3");
            EXPECT_EQ(record.scantime, "2001-06-27T05:30:36Z");
        }
    }
}

}  // namespace
