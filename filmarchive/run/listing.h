// Looking at a disc before converting it (--list): one line per picture with
// its name, the resolution a conversion tries first (the higher of what its
// header claims and what its pack holds), its size in pixels as it would be
// written (upright), its orientation, scan time and film, and a total; or
// the same as JSON. Nothing is written anywhere: the packs' header sectors
// are read from the disc directly, from an image too.
#pragma once

#include "disc.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace filmarchive {

struct ListedPicture {
    std::string name;         // as the bag would name it
    std::string pack;         // its path on the disc, UTF-8
    std::string resolution;   // "16Base"; empty when the header cannot be read
    int width = 0;            // upright, as it would be written
    int height = 0;           //
    std::string orientation;  // as the header gives it, in words
    std::string scantime;     // ISO 8601, empty when not recorded
    std::string film;         // empty when not recorded or not known
    std::string problem;      // why the pack cannot be converted; the rest then empty
};

struct DiscListing {
    std::string disc;  // the disc's name
    std::vector<ListedPicture> pictures;
    bool overview = false;              // the disc has an overview file (a contact sheet)
    std::vector<std::string> problems;  // what the disc's listing reported
    // Some of these problems may hide pictures (a refused name, an
    // unreadable folder, an image cut short): archiving would end with 3.
    bool partmissing = false;
};

// A picture from `sector`, the bytes of its pack from the header sector on
// (fewer when the pack is short), the pack's size, and the byte where its
// 16Base section starts as its 4Base section points to it (0 when not read).
// The resolution is the plan's first that the pack's bytes reach: one above
// the header's claim, which a conversion takes only when it decodes clean,
// is shown when the pack holds its data.
ListedPicture listedpicture(const DiscPicture& picture, std::span<const std::uint8_t> sector,
                            std::uintmax_t packsize, std::uintmax_t sixteenbasestart);

// Every picture of the disc, its header sector read without writing.
DiscListing listdisc(const Disc& disc);

// The listing as aligned columns ("-" for what is not known) and a total
// line; and as JSON with the same facts.
std::string listingtext(const DiscListing& listing);
std::string listingjson(const DiscListing& listing);

// --list: opens the disc, prints the listing on `out` and the disc's
// problems on `errors`. The exit status: 0, 1 when the disc cannot be read,
// 3 when some pack cannot be converted or a part of the disc may be missing,
// as archiving the disc would end.
int listmain(const std::string& disc, bool json, std::FILE* out, std::FILE* errors);

}  // namespace filmarchive
