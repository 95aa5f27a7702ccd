// What a walk of a disc meets that the caller should tell, and where the
// bytes of each file it finds are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace filmarchive {

// What the disc held that the caller should tell: a warning, or a part of
// the disc that may be missing from the archive.
enum class DiscProblemKind {
    Renamed,     // a picture listed under another name than its pack's (case twins, long names)
    SameFile,    // a second name of one file (a hard link, or a link followed inside the disc)
    Refused,     // a name or link not used: it could leave the disc, or leads nowhere
    Unreadable,  // a directory, or a part of the image, that cannot be read
    Truncated,   // the image is shorter than it declares
    Repaired,    // a sector of a raw image mended by its parity
};
struct DiscProblem {
    DiscProblemKind kind;
    std::string text;  // UTF-8: "IMAGES/LOST: permission denied"
};
const char* discproblemname(DiscProblemKind kind);  // "renamed", "same file", ...
// A problem as one line of text: "unreadable: IMAGES/LOST: permission denied".
std::string discproblemtext(const DiscProblem& problem);
// Whether a problem means that something on the disc may not be archived
// (the run then cannot end clean); the others are warnings.
bool discproblemloses(DiscProblemKind kind);

// Where the bytes of a file of the disc are: for a directory the file is
// read by its path below the root (through links inside the disc), for an
// image from the entry of this number, which holds its data.
struct DiscSource {
    std::size_t entry = 0;
    std::uintmax_t size = 0;  // as the directory or the image lists it
};

}  // namespace filmarchive
