// The information file read as filmscan reads it: the header's offsets of
// the channel list and the file list, each channel's descriptor (segment
// length, row table) and each row's entry (file number, byte offset in that
// file). Every offset and count is checked against the file's bytes before
// it is used.
#include "extensionrows.h"

#include "text.h"

#include <algorithm>
#include <optional>

namespace filmarchive {

namespace {

constexpr std::size_t infoheadersize = 60;
constexpr std::size_t channellistoffset = 44;
constexpr std::size_t filelistoffset = 48;
constexpr std::size_t descriptorsize = 22;
constexpr std::size_t filelistentrysize = 16;
constexpr std::size_t filenamelength = 12;
constexpr std::size_t rowentrysize = 24;
constexpr unsigned maxchannels = 3;
constexpr unsigned maxfiles = 10;
// A segment starts with a 24-bit sync mark and a 24-bit header.
constexpr std::uintmax_t segmentheaderbits = 48;

const char* const channelnames[] = {"luma", "chroma 1", "chroma 2"};

struct Reader {
    std::span<const std::uint8_t> bytes;
    bool has(std::uintmax_t offset, std::uintmax_t count) const
    {
        return offset <= bytes.size() && count <= bytes.size() - offset;
    }
    std::uint32_t big(std::uintmax_t offset, int count) const
    {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 8 | bytes[static_cast<std::size_t>(offset) + i];
        return value;
    }
};

// The fewest bytes a row of `width` samples in segments of `segmentlength`
// codes can take.
std::uintmax_t smallestrow(int width, std::uint32_t segmentlength)
{
    const std::uintmax_t length = std::max<std::uint32_t>(segmentlength, 1);
    const std::uintmax_t segments = (static_cast<std::uintmax_t>(width) + length - 1) / length;
    return (segments * segmentheaderbits + static_cast<std::uintmax_t>(width) + 7) / 8;
}

}  // namespace

std::vector<std::string> missingextensionrows(std::span<const std::uint8_t> info,
                                              const std::map<std::string, std::uintmax_t>& sizes)
{
    const Reader reader{info};
    const std::vector<std::string> unreadable = {
        "the 64Base information file cannot be read to check its rows"};
    if (!reader.has(0, infoheadersize))
        return unreadable;
    const std::uint32_t channellist = reader.big(channellistoffset, 4);
    const std::uint32_t filelist = reader.big(filelistoffset, 4);
    if (!reader.has(channellist, 2) || !reader.has(filelist, 2))
        return unreadable;
    const unsigned channels = reader.big(channellist, 2);
    const unsigned files = reader.big(filelist, 2);
    if (channels < 1 || channels > maxchannels || files < 1 || files > maxfiles ||
        !reader.has(channellist + 2, channels * descriptorsize) ||
        !reader.has(filelist + 2, files * filelistentrysize))
        return unreadable;

    // Each file of the list with its size here (none when it is missing) and
    // where it starts in the stream of all of them one after the other.
    std::vector<std::string> names;
    std::vector<std::uintmax_t> filesizes, streamstart;
    std::uintmax_t stream = 0;
    for (unsigned f = 0; f < files; ++f) {
        const auto* entry = info.data() + filelist + 2 + f * filelistentrysize;
        const std::string name(reinterpret_cast<const char*>(entry),
                               std::find(entry, entry + filenamelength, 0) - entry);
        const auto found = sizes.find(asciilower(name));
        names.push_back(name);
        filesizes.push_back(found == sizes.end() ? 0 : found->second);
        streamstart.push_back(stream);
        stream += filesizes.back();
    }

    std::vector<std::string> missing;
    for (unsigned k = 0; k < channels; ++k) {
        const std::uintmax_t descriptor = channellist + 2 + k * descriptorsize;
        const std::uint32_t segmentlength = reader.big(descriptor + 10, 4);
        const std::uint32_t rowtable = reader.big(descriptor + 14, 4);
        const int rows = k == 0 ? extensionlumarows : extensionlumarows / 2;
        const int width = k == 0 ? extensionlumawidth : extensionlumawidth / 2;
        if (!reader.has(rowtable, static_cast<std::uintmax_t>(rows) * rowentrysize))
            return unreadable;
        const std::uintmax_t smallest = smallestrow(width, segmentlength);

        // Where each row starts in the stream, and where the file holding
        // that start ends; none when the start is not in its file.
        std::vector<std::optional<std::uintmax_t>> starts;
        std::vector<std::uintmax_t> fileends;
        for (int row = 0; row < rows; ++row) {
            const std::uintmax_t entry = rowtable + static_cast<std::uintmax_t>(row) * rowentrysize;
            const unsigned file = reader.big(entry, 2);
            const std::uint32_t offset = reader.big(entry + 2, 4);
            const bool inside = file < files && offset < filesizes[file];
            starts.push_back(inside ? std::optional(streamstart[file] + offset) : std::nullopt);
            fileends.push_back(inside ? streamstart[file] + filesizes[file] : 0);
        }

        // A row ends where the next one starts; one followed by a missing row
        // (and the last) can reach no further than the end of its file.
        int first = -1, last = -1, count = 0;
        int firstlost = -1;  // the first row whose start is not there
        for (int row = 0; row < rows; ++row) {
            const std::uintmax_t end =
                row + 1 < rows && starts[row + 1] ? *starts[row + 1] : fileends[row];
            const bool there = starts[row] && end >= *starts[row] && end - *starts[row] >= smallest;
            if (there)
                continue;
            first = first < 0 ? row : first;
            firstlost = firstlost < 0 && !starts[row] ? row : firstlost;
            last = row;
            ++count;
        }
        if (count == 0)
            continue;
        std::string text = std::string(channelnames[k]) + ": " + std::to_string(count) + " of " +
                           std::to_string(rows) + " rows are missing (rows " +
                           std::to_string(first) + " to " + std::to_string(last) +
                           (count == last - first + 1 ? ")" : ", in part)");
        // Named: the file that lost the first row start, else the one cut
        // inside the first row.
        const int named = firstlost >= 0 ? firstlost : first;
        const unsigned file = std::min<unsigned>(
            reader.big(rowtable + static_cast<std::uintmax_t>(named) * rowentrysize, 2), files - 1);
        text += "; " + names[file] +
                (sizes.contains(asciilower(names[file]))
                     ? " ends at byte " + std::to_string(filesizes[file])
                     : " is missing");
        missing.push_back(text);
    }
    return missing;
}

}  // namespace filmarchive
