// The rules for names that come from a disc, which are outside input: a
// path's component is used only as one name, never as a way up or out; the
// folders of the Photo CD part; ISO 9660 names without their version; and
// the names made here from them: a picture's name in the bag, unique in any
// letter case (case twins are numbered) and of bounded length, and a pack's
// name in the scratch directory.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace filmarchive {

// Why a component of a path cannot be used, or null when it can: empty (an
// absolute or doubled slash), "." or "..", a zero byte, over 255 bytes.
const char* badcomponent(const std::string& name);

// "a/b/c" -> {"a", "b", "c"}; and the first `count` of them joined again.
std::vector<std::string> splitpath(const std::string& path);
std::string joinpath(const std::vector<std::string>& components, std::size_t count);

// Whether a path's first component is one of the disc's Photo CD part
// (PHOTO_CD, IMAGES, IPE, OVERVIEW.PCD in any letter case).
bool photocdpart(const std::string& path);

// An ISO 9660 name without its version suffix (";1", only on a plain ISO
// 9660 name: a Rock Ridge or Joliet name keeps every ";"), the dot before a
// missing extension and a leading "./".
std::string cleanname(std::string name);

// The longest start of a UTF-8 text of at most `bytes` bytes that ends at
// a character's boundary.
std::string utf8prefix(const std::string& text, std::size_t bytes);

// A name as a file name safe on every common file system and in every
// BagIt validator (whose manifests would have to percent-encode "%", CR and
// LF): "%", "\", ":", "*", "?", '"', "<", ">", "|" and control characters
// become "_", so do dots and spaces at its end, and a device name of
// Windows ("CON", "nul.txt") gets a "_" after its stem.
std::string safename(const std::string& name);

// The names of a disc's pictures in the bag, one file name each, none the
// same as another's (or the overview's) in any letter case.
class PictureNames {
public:
    // The name for a pack of this name (its file name without ".PCD",
    // UTF-8): the name itself, cut to a bounded length, made safe
    // (safename), "unnamed" when empty, and numbered ("-2", "-3" ...) when taken already. `why` says why it is
    // not the pack's own name, empty when it is.
    std::string name(const std::string& stem, std::string& why);

private:
    std::set<std::string> taken_{"overview"};  // in small letters
};

// A pack's name as it is written in the scratch directory: letters, digits,
// "_" and "-" only, no dot (the decoder takes the name up to its first dot
// to find the 64Base directory), "pack" when nothing is left.
std::string localname(const std::string& name);

}  // namespace filmarchive
