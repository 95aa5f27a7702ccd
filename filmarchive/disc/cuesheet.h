// The texts that describe a raw disc image: a cue sheet (.cue), a CloneCD
// control file (.ccd) and a cdrdao table of contents (.toc), read into one
// track layout: for each track, its kind of sectors, the data file (as the
// text names it) and where in that file its first sector (index 1) lies.
// Only the text is read here; the files are found and checked by the image
// reader (rawimage.h).
#pragma once

#include "sectors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace filmarchive {

// How a track's sectors are stored in its data file.
enum class TrackStorage {
    Audio,        // 2,352 bytes of sound: no data sectors
    Mode1Raw,     // 2,352: sync, header, data, EDC, parity
    Mode1Cooked,  // 2,048: the user data alone
    Mode2Raw,     // 2,352: sync, header, subheader, data, EDC, parity
    Mode2Headerless,  // 2,336: a Mode 2 sector without sync and header
    Mode2Cooked,  // 2,048: the user data of Form 1 sectors alone
};

struct StorageFacts {
    TrackStorage storage;
    const char* name;         // as the cue sheet writes it: "MODE2/2352"
    std::size_t sectorsize;   // bytes per sector in the data file
    bool checked;             // whether the file holds the EDC to check
    SectorMode mode;
};
const StorageFacts& storagefacts(TrackStorage storage);

struct ImageTrack {
    int number = 0;
    TrackStorage storage = TrackStorage::Mode2Raw;
    std::string file;                      // as the text names it
    std::uint64_t offset = 0;              // of its first sector (index 1) in the file
    std::size_t stride = 0;                // bytes from one sector to the next (sub-channel too)
    std::optional<std::uint64_t> sectors;  // its length when the text gives it; else up to
                                           // the next track of the file or the file's end
};

struct ImageSheet {
    std::vector<ImageTrack> tracks;  // in order
    std::optional<std::uint64_t> discsectors;  // the lead-out's address, when given
};

// Each false with a message naming the line (or entry) that cannot be read.
bool parsecuesheet(std::string_view text, ImageSheet& sheet, std::string& message);
bool parsetoc(std::string_view text, ImageSheet& sheet, std::string& message);
// `imagefile` is the .img beside the control file, which holds every track.
bool parseclonecd(std::string_view text, const std::string& imagefile, ImageSheet& sheet,
                  std::string& message);

}  // namespace filmarchive
