// The elements of bag-info.txt, and the changes a run makes to them.
#include "baginfo.h"

#include "text.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace filmarchive {

// Reads bag-info.txt leniently and never refuses it. Each line is joined, split or kept as the
// checks below decide, and empty lines are dropped.
BagInfo parsebaginfo(std::string_view text)
{
    BagInfo info;
    text = withoutbyteordermark(text);
    while (!text.empty()) {
        const std::string_view line = takeline(text);
        // A line starting with a space or tab continues the previous value: a "\n" is added and
        // the line is kept whole, blank included, so baginfotext writes it back as the same
        // continuation line. With nothing before it, the line is read as an ordinary one, so " x:
        // y" gives the label " x".
        if ((line.starts_with(' ') || line.starts_with('\t')) && !info.empty()) {
            info.back().value += "\n" + std::string(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            if (!line.empty())
                info.push_back({std::string(line), {}});  // kept as it was written
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        // Only one blank after the colon is taken off. "Label:  two" keeps one leading space in
        // its value; parsebaginfofile strips every blank.
        if (value.starts_with(' ') || value.starts_with('\t'))
            value.remove_prefix(1);
        info.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return info;
}

std::string baginfotext(const BagInfo& info)
{
    std::string text;
    for (const BagInfoElement& element : info)
        text += element.label + ": " + element.value + "\n";
    return text;
}

std::string baginfovalue(const BagInfo& info, const std::string& label)
{
    // Both labels are lowercased in ASCII on each comparison, and the first match wins.
    for (const BagInfoElement& element : info)
        if (asciilower(element.label) == asciilower(label))
            return element.value;
    return {};
}

void setbaginfo(BagInfo& info, const std::string& label, const std::string& value)
{
    replacebaginfo(info, {{label, value}});
}

void fillbaginfo(BagInfo& info, const std::string& label, const std::string& value)
{
    if (std::none_of(info.begin(), info.end(), [&](const BagInfoElement& element) {
            return asciilower(element.label) == asciilower(label);
        }))
        info.push_back({label, value});
}

void replacebaginfo(BagInfo& info, const BagInfo& given)
{
    // Labels already handled. A label given twice is handled at its first occurrence, where all of
    // its values are put in together in `given`'s order, and later occurrences are skipped.
    std::set<std::string> done;
    for (const BagInfoElement& first : given) {
        const std::string label = asciilower(first.label);
        if (!done.insert(label).second)
            continue;
        const auto same = [&](const BagInfoElement& element) {
            return asciilower(element.label) == label;
        };
        auto at = std::find_if(info.begin(), info.end(), same);
        // The index of the first match is taken before erasing. Elements ahead of it survive the
        // erase, so the index then points at the slot after the removed ones. For info [A, X1, B,
        // X2] and given [X=p, X=q] this gives [A, B], then [A, p, q, B]. With no match the index
        // is the end, and the values are appended.
        const auto place = at - info.begin();
        std::erase_if(info, same);
        at = info.begin() + std::min(place, static_cast<std::ptrdiff_t>(info.size()));
        for (const BagInfoElement& element : given)
            if (same(element))
                at = info.insert(at, element) + 1;
    }
}

std::string payloadoxum(const std::string& root, const std::vector<std::string>& paths)
{
    // A file whose size cannot be read adds no bytes but still counts in the number. Files of 500
    // and 312 bytes give "812.2".
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (const std::string& path : paths) {
        const std::uintmax_t size = fs::file_size(fs::path(root) / path, error);
        if (!error)
            bytes += size;
    }
    return std::to_string(bytes) + "." + std::to_string(paths.size());
}

}  // namespace filmarchive
