// bag-info.txt: read as its elements in order, written back with the user's
// elements kept, the values this program owns set, and Payload-Oxum.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace filmarchive {

// bag-info.txt as its elements in order: a label and its value (a value
// continued on further lines keeps its line breaks and indentation). Lines
// may end as RFC 8493 allows (LF, CR LF or CR); a byte-order mark at the
// start is no part of the first label.
struct BagInfoElement {
    std::string label;
    std::string value;
};
using BagInfo = std::vector<BagInfoElement>;
BagInfo parsebaginfo(std::string_view text);
std::string baginfotext(const BagInfo& info);

// The value of the first element of `label` (matched in any letter case);
// empty when there is none.
std::string baginfovalue(const BagInfo& info, const std::string& label);

// Gives `label` (matched in any letter case) this one value: the first
// element of that label is changed, others of it removed, or it is added.
void setbaginfo(BagInfo& info, const std::string& label, const std::string& value);
// Adds `label` with this value when no element has that label (in any
// letter case); an element there already is kept as it is.
void fillbaginfo(BagInfo& info, const std::string& label, const std::string& value);
// Gives every label of `given` (matched in any letter case) the values it
// has there, in their order: they take the place of the first element of
// that label, the others of it are removed; a new label is added at the end.
void replacebaginfo(BagInfo& info, const BagInfo& given);

// Payload-Oxum of the files at `paths` below `root`: their bytes "." their
// number.
std::string payloadoxum(const std::string& root, const std::vector<std::string>& paths);

}  // namespace filmarchive
