// A raw disc image (a cue sheet with its BIN files, a CloneCD .ccd with its
// .img, a cdrdao .toc with its data file, or a bare .bin/.img of 2,352-byte
// sectors known by their sync patterns) or a CD drive, read as the 2,048-byte
// user data of its first track, where the ISO 9660 file system lies. Every
// sector read is checked (sectors.h) and mended where it can be; the image
// reader over it (discimage.h) then reads it as it reads an ISO file.
//
// The files a sheet names are read only inside the sheet's own folder.
#pragma once

#include "cuesheet.h"
#include "sectors.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace filmarchive {

// A file of the image: its sheet or a data file.
struct RawImageFile {
    std::string path;  // where it was read
    std::string name;  // UTF-8, as the sheet names it (the sheet: its own file name)
    std::uint64_t size = 0;
};

// A sector whose check did not pass at once.
struct DamagedSector {
    std::uint32_t sector = 0;  // from the start of the data track
    bool repaired = false;     // mended by the parity; else beyond repair, used as read
    std::string problem;
};

struct SectorScan {
    std::uint64_t checked = 0;    // sectors whose codes were checked
    std::uint64_t unchecked = 0;  // sectors stored without their codes (2,048-byte tracks)
    std::uint64_t repaired = 0;
    std::uint64_t unreadable = 0;
    std::vector<DamagedSector> damaged;  // in sector order
};

// Where a file of the ISO 9660 file system lies: its first sector and size.
struct FileExtent {
    std::uint32_t sector = 0;
    std::uint64_t size = 0;
};

class RawImage {
public:
    RawImage();
    ~RawImage();
    RawImage(RawImage&&) noexcept;
    RawImage& operator=(RawImage&&) noexcept;

    // Opens `path` as a raw image or a drive. Empty with `refused` false
    // when it is none (it may be an ISO file); empty with `refused` true and
    // a message when it is one that cannot be read as its sheet says.
    static std::optional<RawImage> open(const std::string& path, std::string& message,
                                        bool& refused);

    const std::string& kind() const;  // "BIN/CUE image", "CloneCD image", ...
    const std::vector<RawImageFile>& files() const;
    const ImageSheet& sheet() const;
    // Problems met in the layout that do not stop the reading (a cut).
    const std::vector<std::string>& problems() const;
    // The sectors of the data track the image holds.
    std::uint64_t sectors() const;

    // The user data from byte `offset` of the data track: `count` bytes or
    // fewer at its end. Every sector read is checked and mended; one beyond
    // repair gives its bytes as read.
    std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t count) const;
    // One sector's user data and its check.
    SectorCheck readsector(std::uint32_t sector, std::uint8_t* user) const;
    // Checks every sector of the data track.
    SectorScan scan() const;
    // The files of the ISO 9660 tree on the data track by path ("PHOTO_CD/
    // IMAGES/IMG0001.PCD": Rock Ridge names where given, else the ISO names
    // without their version), read through the checked sectors.
    std::map<std::string, FileExtent> extents() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace filmarchive
