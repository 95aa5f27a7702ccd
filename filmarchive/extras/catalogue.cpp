// Index records from sidecars, the derived files kept pictures lack, and the
// index files placed in the bag.
#include "catalogue.h"

#include "access.h"
#include "durablefile.h"
#include "imageread.h"
#include "plan.h"
#include "sidecar.h"
#include "text.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// A missing, fractional or non-numeric value counts as 0, so a sidecar without a usable width or
// height gives 0.
int number(const nlohmann::json& value) { return value.is_number_integer() ? value.get<int>() : 0; }

// The sidecar of a picture, when the manifest lists it and it is JSON.
nlohmann::json readsidecar(const std::string& root, const std::string& path,
                           const Manifest& manifest)
{
    // A sidecar the manifest does not list counts as absent, even when the file exists on disk.
    if (!manifest.contains(path))
        return nullptr;
    std::ifstream in(fs::path(root) / path, std::ios::binary);
    // Parsing without exceptions gives a discarded value for malformed JSON; it is not an object,
    // so callers treat it as no sidecar.
    return nlohmann::json::parse(in, nullptr, false);
}

// The picture file named by a sidecar, when the manifest lists it.
std::string listedfile(const nlohmann::json& sidecar, const Manifest& manifest)
{
    const std::string file = membertext(sidecar, {"file"});
    // The sidecar names the file relative to data/, while manifest keys carry the "data/" prefix.
    return !file.empty() && manifest.contains("data/" + file) ? file : std::string();
}

// Makes what a kept picture lacks of its thumbnail and access copy from its
// picture file. The problem, empty when nothing was missing or it is made.
std::string fillderived(const CatalogueRun& run, const nlohmann::json& sidecar,
                        const std::string& stem, const Manifest& manifest)
{
    const std::string file = listedfile(sidecar, manifest);
    if (file.empty())
        return {};
    if (!member(sidecar, {"picture"}).is_string() || !member(sidecar, {"resolution"}).is_string())
        return "its sidecar is not one this program writes";
    DerivedWanted wanted;
    // A missing thumbnail is always wanted; a missing access copy is wanted only when the run
    // makes access copies. If the thumbnail exists and access copies are off, nothing is made.
    wanted.thumbnail = !manifest.contains(thumbnailpath(stem));
    wanted.access = run.derived.access && !manifest.contains(accesspath(stem));
    if (!wanted.thumbnail && !wanted.access)
        return {};
    DerivedPicture picture;
    picture.stem = stem;
    // Any encoding other than "linear", including a missing one, is taken as sRGB.
    picture.encoding = membertext(sidecar, {"settings", "encoding"}) == "linear" ? Encoding::Linear
                                                                                 : Encoding::Srgb;
    picture.contactsheet = membertext(sidecar, {"resolution"}) == contactresolution;
    picture.text = embeddedtext(sidecar, run.software);
    return remakederived((fs::path(run.payload.root()) / "data" / file).string(), picture,
                         run.derived, run.scratch, wanted, run.payload);
}

// A failed picture's thumbnail: its cell of the contact sheet, cut from the
// sheet's picture file. The problem, empty when it is placed or there is
// none to make.
std::string overviewthumbnail(const CatalogueRun& run, const std::string& sheetfile,
                              const nlohmann::json& sheetsidecar, const DiscPicture& picture,
                              const nlohmann::json& sidecar, const std::string& stem)
{
    // A negative cell means the picture has no place on the contact sheet, so there is nothing to
    // make and no problem.
    const int cell = contactcell(picture.name);
    if (cell < 0)
        return {};
    PictureReader reader;
    std::string message;
    if (!reader.open((fs::path(run.payload.root()) / "data" / sheetfile).string(), message))
        return message;
    const PictureShape& sheet = reader.shape();
    // The cell number runs along the rows of the sheet. With six columns, for example, cell 8 is
    // column 2 of row 1.
    const int left = thumbnailwidth * (cell % contactcolumns);
    const int top = thumbnailheight * (cell / contactcolumns);
    // A cell past the sheet's edge is skipped quietly rather than reported.
    if (left + thumbnailwidth > sheet.width || top + thumbnailheight > sheet.height)
        return {};  // the overview file holds fewer thumbnails
    RgbImage thumbnail{thumbnailwidth, thumbnailheight, sheet.depth, {}};
    std::vector<std::uint16_t> row(std::size_t(sheet.width) * 3);
    // The reader gives rows only in order from the top, so the rows above the cell are read and
    // discarded. Reading stops at the cell's bottom edge.
    for (int y = 0; y < top + thumbnailheight; ++y) {
        if (!reader.readrow(row.data(), message))
            return message;
        if (y >= top)
            thumbnail.samples.insert(thumbnail.samples.end(), row.begin() + left * 3,
                                     row.begin() + (left + thumbnailwidth) * 3);
    }
    // The encoding comes from the sheet's sidecar, because the samples are the sheet file's own.
    const Encoding encoding = membertext(sheetsidecar, {"settings", "encoding"}) == "linear"
                                  ? Encoding::Linear
                                  : Encoding::Srgb;
    const std::string local = (fs::path(run.scratch) / (stem + "-overview.jpg")).string();
    std::error_code error;
    fs::create_directories(run.scratch, error);
    std::string digest;
    // Text is embedded only when the failed picture's sidecar names a picture. The digest
    // writeaccess returns is passed on to place.
    if (!writeaccess(local, thumbnail, encoding, {thumbnailquality, 0},
                     member(sidecar, {"picture"}).is_string() ? embeddedtext(sidecar, run.software)
                                                              : EmbeddedText{},
                     digest, message) ||
        !run.payload.place(local, thumbnailpath(stem), message, digest, true))
        return message.empty() ? "cannot place " + thumbnailpath(stem) : message;
    return {};
}

}  // namespace

IndexRecord indexrecord(const DiscPicture& picture, const std::string& stem,
                        const nlohmann::json& sidecar, const Manifest& manifest)
{
    // The name and source are always filled in, even for a picture whose sidecar is missing.
    IndexRecord record;
    record.name = picture.name;
    record.source = picture.packtext;
    const nlohmann::json& header = member(sidecar, {"header"});
    record.orientation = membertext(header, {"orientation", "meaning"});
    record.film = membertext(header, {"scene_balance_film", "name"});
    record.scantime = membertext(header, {"scan_time"});
    if (!sidecar.is_object()) {
        record.status = PictureStatus::Failed;
        record.messages = {"no sidecar in the bag: not archived"};
        return record;
    }
    const std::string status = membertext(sidecar, {"decoder", "status"});
    const nlohmann::json& fallback = member(sidecar, {"resolution_fallback"});
    // Precedence runs incomplete, then resolution fallback, then repaired, then clean. For
    // example, status "repaired" with a fallback object gives LowerResolution.
    record.status = status == "incomplete" ? PictureStatus::Incomplete
                    : fallback.is_object() ? PictureStatus::LowerResolution
                    : status == "repaired" ? PictureStatus::Repaired
                                           : PictureStatus::Clean;
    if (fallback.is_object())
        record.messages.push_back("written below the " + membertext(fallback, {"from"}) +
                                  " its pack claims");
    // Messages are collected in this order: fallback reasons, decoder messages, then missing rows.
    // Entries that are not strings are skipped.
    for (const auto& list :
         {member(fallback, {"reasons"}), member(sidecar, {"decoder", "messages"}),
          member(sidecar, {"missing_rows"})})
        for (const nlohmann::json& message : list)
            if (message.is_string())
                record.messages.push_back(message.get<std::string>());
    record.file = listedfile(sidecar, manifest);
    // A picture counts as failed if the decoder says so or its file is not in the manifest. Either
    // way no file is linked, and a default message stands in for an empty failure text.
    if (status == "failed" || record.file.empty()) {
        record.status = PictureStatus::Failed;
        record.file.clear();
        const std::string failure = membertext(sidecar, {"failure"});
        record.messages.push_back(failure.empty() ? "no picture file in the bag" : failure);
        // The thumbnail a failed picture has is its overview file's.
        if (manifest.contains(thumbnailpath(stem)))
            record.thumbnail = thumbnailpath(stem).substr(std::string("data/").size());
        return record;
    }
    record.resolution = membertext(sidecar, {"resolution"});
    record.width = number(member(sidecar, {"width"}));
    record.height = number(member(sidecar, {"height"}));
    // `at` cannot miss here, because listedfile returned the name only because the manifest lists
    // it.
    record.sha256 = manifest.at("data/" + record.file);
    if (manifest.contains(thumbnailpath(stem)))
        record.thumbnail = thumbnailpath(stem).substr(std::string("data/").size());
    if (manifest.contains(accesspath(stem)))
        record.access = accesspath(stem).substr(std::string("data/").size());
    return record;
}

bool writecatalogue(const CatalogueRun& run, std::vector<std::string>& problems,
                    std::string& message)
{
    // What the bag holds before the derived files are made: each picture
    // adds only its own, so one copy serves them all.
    const Manifest before = run.payload.manifest();
    const auto sidecarof = [&](const std::string& name) {
        return readsidecar(run.payload.root(), "data/" + sidecarfile(name, run.settings), before);
    };
    std::vector<std::pair<std::string, nlohmann::json>> sidecars;  // stem, sidecar
    for (const DiscPicture& picture : run.disc.pictures())
        sidecars.emplace_back(run.settings.prefix + picture.name, sidecarof(picture.name));
    if (run.disc.overview())
        sidecars.emplace_back(run.settings.prefix + contactsheetname, sidecarof(contactsheetname));
    for (const auto& [stem, sidecar] : sidecars) {
        // A stop request ends the step at once and is reported as success, with no index files
        // written.
        if (run.stopping())
            return true;
        if (const std::string problem = fillderived(run, sidecar, stem, before); !problem.empty())
            problems.push_back(stem + ": " + problem);
    }

    // The failed pictures that have no thumbnail get their overview file's.
    const std::string sheetfile =
        run.disc.overview() ? listedfile(sidecars.back().second, before) : std::string();
    for (std::size_t i = 0; i < run.disc.pictures().size() && !sheetfile.empty(); ++i) {
        const auto& [stem, sidecar] = sidecars[i];
        if (run.stopping())
            return true;
        // Only pictures with a sidecar, no picture file and no thumbnail yet are handled.
        // fillderived makes nothing for them, since they have no listed file.
        if (!sidecar.is_object() || !listedfile(sidecar, before).empty() ||
            before.contains(thumbnailpath(stem)))
            continue;
        if (const std::string problem = overviewthumbnail(run, sheetfile, sidecars.back().second,
                                                          run.disc.pictures()[i], sidecar, stem);
            !problem.empty())
            problems.push_back(stem + ": " + problem);
    }

    // The manifest is read again, so the thumbnails and access copies just placed are linked.
    const Manifest manifest = run.payload.manifest();
    std::vector<IndexRecord> records;
    for (std::size_t i = 0; i < run.disc.pictures().size(); ++i)
        records.push_back(
            indexrecord(run.disc.pictures()[i], sidecars[i].first, sidecars[i].second, manifest));
    // An image is named by its file; its volume label is shown beside the name.
    const std::string& label = run.disc.identity().label;
    // For example, a disc named "PCD1" labelled "PHOTOCD" is titled "PCD1 (volume PHOTOCD)"; when
    // the label equals the name, only the name is shown.
    IndexPage page{run.disc.name() + (label != run.disc.name() ? " (volume " + label + ")" : ""),
                   {},
                   run.software};
    const std::string sheet = thumbnailpath(run.settings.prefix + contactsheetname);
    if (manifest.contains(sheet))
        page.contactsheet = sheet.substr(std::string("data/").size());

    std::error_code error;
    fs::create_directories(run.scratch, error);
    const std::pair<const char*, std::string> files[] = {
        {"index.csv", indexcsv(records)},
        {"index.html", indexhtml(page, records)},
    };
    // Each file is written in scratch and then placed in order. The first failure stops the loop,
    // so a failed index.csv leaves index.html unwritten.
    for (const auto& [name, contents] : files) {
        const std::string local = (fs::path(run.scratch) / name).string();
        if (!writeatomically(local, contents) ||
            !run.payload.place(local, std::string("data/") + name, message, {}, true)) {
            if (message.empty())
                message = "cannot write data/" + std::string(name);
            return false;
        }
    }
    return true;
}

}  // namespace filmarchive
