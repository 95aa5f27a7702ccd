// Whole synthetic Photo CD discs for the tests and benchmarks of the disc
// archiver: a PHOTO_CD tree of image packs of several top resolutions with
// filled-in header sectors, an overview file and a 64Base directory, and an
// ISO 9660 image of such a tree.
#pragma once

#include "pcdwriter.h"

#include <string>
#include <vector>

namespace pcdwriter {

// The test card of known PhotoYCC values: a 12 x 8 grid of uniform patches of
// 64 x 64 luma samples on a Base picture. Patch i (row-major) has
//   rows 0 and 1 (i < 24): neutral grey, L = round(i * 255 / 23), C1 = 156, C2 = 137,
//   except patch 23: L = 182 (reference white, Y' = 1.0), and
//   the other rows: L = (37 i) mod 256, C1 = (53 i + 11) mod 256, C2 = (97 i + 29) mod 256.
constexpr int patchcolumns = 12;
constexpr int patchrows = 8;
constexpr int patchsize = 64;
void patchvalue(int index, int& luma, int& chroma1, int& chroma2);
YccPicture drawpatches();

struct DiscPicture {
    Level size = Level::Base;
    unsigned variant = 0;
    int orientation = 0;
    bool patches = false;  // the test card instead of a drawn picture (Base only)
    DamagePlan damage;     // damage that a repairing decoder steps over
    long truncate = -1;    // cut the pack to this many bytes (a pack that fails)
    int filmcode = 72;
};

struct DiscOptions {
    std::vector<DiscPicture> pictures;
    bool overview = true;
    bool uppercase = true;  // PHOTO_CD, IMAGES, IMG0001.PCD, IPE/IMG0001/64BASE ...
};

// The disc of the end-to-end tests: the test card (Base), a turned 4Base
// picture, a 16Base picture, a damaged 16Base picture, a 64Base picture with
// its extension directory, and an overview file.
DiscOptions testdisc();
// `count` 16Base pictures, no overview.
DiscOptions benchdisc(int count);

// Writes the disc tree below root (created if missing).
void writedisc(const std::string& root, const DiscOptions& options);

// Raw images of an ISO 9660 image: a cue sheet with a BIN of MODE2/2352,
// MODE1/2352, MODE1/2048 or MODE2/2336 sectors, a CloneCD .ccd with its .img,
// a cdrdao .toc with its .bin, or a bare .bin (Mode 2 Form 1 sectors).
enum class RawKind { CueMode2, CueMode1, CueMode1Cooked, CueMode2Headerless, CloneCD, Toc, Bare };
bool parserawkind(const std::string& word, RawKind& kind);  // "cue", "ccd", ...
struct RawDamage {
    long sector = -1;          // the sector to damage (from the data file's start), -1: none
    std::size_t offset = 100;  // its first byte changed, in the sector as stored
    std::size_t bytes = 1;     // how many bytes in a row are changed
    long cut = -1;             // the data file cut to this many bytes, -1: whole
};
// Writes BASE.cue and BASE.bin (or .ccd and .img, .toc and .bin, or the
// bare .bin); gives the file to open (the sheet, or the bare .bin).
std::string writeraw(const std::string& iso, const std::string& base, RawKind kind,
                     const RawDamage& damage = {});
// One raw sector of 2,048 user bytes at this address: Mode 1 or Mode 2 Form 1.
std::vector<std::uint8_t> makerawsector(const std::uint8_t* user, unsigned address, bool mode1);

}  // namespace pcdwriter
