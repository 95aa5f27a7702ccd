// Planning a picture's decode: from the pack's header sector, its size, the
// disc's entry for it and the settings, the resolutions to try, best first,
// each with the decoder's arguments and the size of picture they must give,
// or why the pack cannot be decoded. The header's resolution byte is only a
// hint: the pack's size says whether more than Base is there, and trial
// decodes (the archiver's) decide. Pure functions: the caller reads the files.
#pragma once

#include "decoded.h"
#include "disc.h"
#include "header.h"
#include "options.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace filmarchive {

// The bytes of a pack that holds Base and nothing above it: the header
// sectors, Base/16, Base/4 and Base end at sector 384, where 4Base begins.
constexpr std::uintmax_t basepackbytes = 384 * 2048;

// One decode to try.
struct Attempt {
    std::string resolution;              // "Base" .. "64Base", "Contact"
    std::vector<std::string> arguments;  // the decoder's, before the input and output files
    PictureSize size;                    // what the decoder must answer with
    // Above what the header claims: taken only when it decodes clean, for a
    // repaired decode there may be reading what was never written.
    bool beyondclaim = false;
};

struct Plan {
    std::vector<Attempt> attempts;  // best first; empty when failed
    std::string claimed;            // what the header claims, within the limit ("" unknown)
    std::string scanned;            // what the header claims, whatever the limit ("" unknown)
    nlohmann::json header;          // every header field; null for the overview file
    std::string failure;            // why nothing can be decoded
};

// The disc files a picture's decode needs, the pack first: its 64Base
// directory comes along when 64Base may be written.
std::vector<std::string> packfiles(const DiscPicture& picture, const Settings& settings);

// The decoder's arguments for a picture at a resolution, turned upright as
// its header says.
std::vector<std::string> decoderarguments(Resolution resolution);

// The size of a picture at a resolution in the orientation its header gives
// (turned pictures come out portrait).
PictureSize picturesize(Resolution resolution, int orientation);

// The highest resolution worth trying for a pack of `packsize` bytes: Base
// when it ends with its Base picture, else 16Base, or 64Base when its 64Base
// directory is there; within the settings' limit.
Resolution packceiling(std::uintmax_t packsize, const DiscPicture& picture,
                       const Settings& settings);

// The plan for a pack, from `sector`, the bytes read from the pack at
// headersectoroffset (fewer when the pack is short), and the pack's size:
// every resolution from packceiling, or the header's claim when that is
// higher, down to Base.
Plan planpicture(std::span<const std::uint8_t> sector, std::uintmax_t packsize,
                 const DiscPicture& picture, const Settings& settings);

// The resolution the contact sheet's sidecar records.
constexpr const char* contactresolution = "Contact";
// The contact sheet: this many thumbnails a row in the overview file's
// order, not turned, each in a cell of a thumbnail's size.
constexpr int contactcolumns = 6;
constexpr int thumbnailwidth = 192;
constexpr int thumbnailheight = 128;
// The cell of a picture on the contact sheet: its pack's number less one
// ("IMG0007": 6), or -1 for a name that gives none.
int contactcell(const std::string& name);

// The plan for the overview file: one contact sheet of every thumbnail.
Plan plancontactsheet();

// The megapixels a picture is expected to give, for the progress line's
// estimate of the time left: its pack's ceiling (the contact sheet about a
// tenth of a megapixel).
double expectedmegapixels(const DiscPicture* picture, const Settings& settings);

}  // namespace filmarchive
