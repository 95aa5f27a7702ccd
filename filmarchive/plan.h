// Planning a picture's decode: from the pack's header sector, its size, the
// disc's entry for it and the settings, the resolution to ask for, the
// decoder's arguments and the size of picture they must give, or why the
// pack cannot be decoded. Pure functions: the caller reads the files.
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

struct Plan {
    std::string resolution;              // "Base" .. "64Base", "Contact"; empty when failed
    std::vector<std::string> arguments;  // the decoder's, before the input and output files
    PictureSize size;                    // what the decoder must answer with
    nlohmann::json header;               // every header field; null for the overview file
    std::string failure;                 // why nothing can be decoded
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

// The plan for a pack, from `sector`, the bytes read from the pack at
// headersectoroffset (fewer when the pack is short), and the pack's size.
Plan planpicture(std::span<const std::uint8_t> sector, std::uintmax_t packsize,
                 const DiscPicture& picture, const Settings& settings);

// The plan for the overview file: one contact sheet of every thumbnail.
Plan plancontactsheet();

}  // namespace filmarchive
