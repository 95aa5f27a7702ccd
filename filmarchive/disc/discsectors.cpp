// The sectors of a raw image that did not pass their check, told by the
// files of the disc they lie in: each run of damaged sectors becomes a
// problem of the disc (mended ones a warning, the rest a loss), and each
// picture learns the damaged sectors under its own files.
#include "disc.h"

#include "text.h"

#include <filesystem>

namespace filmarchive {

namespace {

std::uint64_t sectorcount(const FileExtent& extent)
{
    return (extent.size + sectorusersize - 1) / sectorusersize;
}

bool lieson(const FileExtent& extent, std::uint32_t sector)
{
    return sector >= extent.sector && sector - extent.sector < sectorcount(extent);
}

}  // namespace

void Disc::checksectors()
{
    const std::string imagename = utf8text(std::filesystem::path(root_).filename().string());
    for (const std::string& problem : raw_->problems())
        problems_.push_back({DiscProblemKind::Truncated, imagename + ": " + problem});

    // Where each file of the disc lies: by its path, else in another letter
    // case, else (a second name, a link) where another name of its entry lies.
    const std::map<std::string, FileExtent> all = raw_->extents();
    std::map<std::string, FileExtent> caseless;
    for (const auto& [path, extent] : all)
        caseless.emplace(asciilower(path), extent);
    std::map<std::size_t, FileExtent> byentry;
    for (const auto& [file, source] : files_) {
        const auto exact = all.find(file);
        const auto other = caseless.find(asciilower(file));
        if (exact == all.end() && other == caseless.end())
            continue;
        extents_[file] = exact != all.end() ? exact->second : other->second;
        byentry.emplace(source.entry, extents_[file]);
    }
    for (const auto& [file, source] : files_)
        if (!extents_.contains(file) && byentry.contains(source.entry))
            extents_[file] = byentry.at(source.entry);

    scan_ = raw_->scan();
    // Runs of neighbouring sectors alike in state, problem and files make one line.
    const auto filesat = [&](std::uint32_t sector) {
        std::string names;
        for (const auto& [file, extent] : extents_)
            if (lieson(extent, sector))
                names += (names.empty() ? "" : ", ") + utf8text(file);
        return names;
    };
    for (std::size_t i = 0; i < scan_.damaged.size();) {
        const DamagedSector& first = scan_.damaged[i];
        const std::string names = filesat(first.sector);
        std::size_t last = i;
        while (last + 1 < scan_.damaged.size() &&
               scan_.damaged[last + 1].sector == scan_.damaged[last].sector + 1 &&
               scan_.damaged[last + 1].repaired == first.repaired &&
               scan_.damaged[last + 1].problem == first.problem &&
               filesat(scan_.damaged[last + 1].sector) == names)
            ++last;
        std::string text = imagename + ": sector" +
                           (last > i ? "s " + std::to_string(first.sector) + "-" +
                                           std::to_string(scan_.damaged[last].sector)
                                     : " " + std::to_string(first.sector)) +
                           ": " + first.problem + (first.repaired ? ", repaired" : "") + "; " +
                           (names.empty() ? "in no file of the Photo CD part" : "in " + names);
        problems_.push_back(
            {first.repaired ? DiscProblemKind::Repaired : DiscProblemKind::Unreadable, text});
        i = last + 1;
    }
}

std::vector<DamagedSector> Disc::damagedsectors(const std::vector<std::string>& files) const
{
    std::vector<DamagedSector> found;
    for (const DamagedSector& damaged : scan_.damaged)
        for (const std::string& file : files) {
            const auto extent = extents_.find(file);
            if (extent != extents_.end() && lieson(extent->second, damaged.sector)) {
                found.push_back(damaged);
                break;
            }
        }
    return found;
}

}  // namespace filmarchive
