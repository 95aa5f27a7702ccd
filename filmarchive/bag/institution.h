// The institution's own fields in bag-info.txt: given on the command line as
// LABEL=VALUE or in a file written like bag-info.txt, all checked before the
// run starts. The fields the archiver computes on every run are its own and
// refused here; External-Identifier and External-Description, which it only
// fills in, may be given.
#pragma once

#include "baginfo.h"

#include <string>
#include <string_view>
#include <vector>

namespace filmarchive {

// Labels the archiver computes: Bagging-Date, Payload-Oxum, Bag-Size,
// Bag-Software-Agent, and the disc's Disc-Label and Disc-File-List-SHA256,
// by which a later run knows the bag's disc.
bool computedlabel(std::string_view label);

// Why a label cannot be used, or empty when it can: it is empty, starts or
// ends with a space or tab, holds a colon, a carriage return or a line
// feed, a control character, a byte-order mark or a zero-width or direction
// mark, is not UTF-8, or is a computed label or one of bagit.txt's (in any
// letter case).
std::string labelproblem(std::string_view label);

// Why a value cannot be used, or empty when it can: it is not UTF-8 or
// holds a carriage return or a line feed. The disc's own values (fieldtext)
// always pass.
std::string valueproblem(std::string_view value);

// Where the command line gave the fields, in its order.
struct BagInfoSource {
    std::string text;   // "LABEL=VALUE", or the file's name
    bool file = false;  // --bag-info-file
};

// The largest bag-info file read.
constexpr std::size_t largestbaginfofile = 1 << 20;

// "LABEL=VALUE": split at the first "="; the value one line of UTF-8 (it may
// be empty) with no control character but the tab and no invisible one.
// False with the reason.
bool parsebaginfofield(std::string_view text, BagInfoElement& element, std::string& message);

// A file written like bag-info.txt: "Label: value" lines, a value continued
// on lines starting with a space or tab, empty lines ignored. Refused: text
// that is not UTF-8, a line without a colon, a continued line with nothing
// before it, a bad label. False with the reason and the line's number.
bool parsebaginfofile(std::string_view text, BagInfo& info, std::string& message);

// Every field the sources give, in order; files are read here, only when
// they are regular files (a FIFO is never waited on) of at most
// largestbaginfofile bytes. False with a message naming the source.
bool institutionfields(const std::vector<BagInfoSource>& sources, BagInfo& info,
                       std::string& message);

}  // namespace filmarchive
