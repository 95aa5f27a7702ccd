// The 64Base extension: the information file "info.ic" of a picture's 64Base
// directory (../ipe/<name>/64base beside the image pack, its names in any
// letter case) with its counts, channel descriptors, file list, Huffman tables
// and row tables, and the reading of the 64Base residuals of the region from
// the extension files it lists.
#include "extension.h"

#include "bytes.h"
#include "format.h"
#include "geometry.h"
#include "packlayout.h"
#include "planes.h"
#include "reporter.h"
#include "residuals.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The information file's offsets and record sizes.
using namespace packlayout;

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

constexpr int maxchannels = 3;
constexpr int maxextensionfiles = 10;

// Positions the information file at `offset` and reads `count` bytes; any
// failure is a read error.
void readinfo(std::FILE* info, std::int64_t offset, unsigned char* buffer, std::size_t count)
{
    if (fseeko(info, static_cast<off_t>(offset), SEEK_SET) != 0)
        report(ErrorCode::reading);
    if (std::fread(buffer, 1, count, info) != count)
        report(ErrorCode::reading);
}

// A count of the information file: 1 to `limit`, and for colour output at
// least 3.
int readcount(std::FILE* info, std::int64_t offset, int limit, bool monochrome)
{
    unsigned char bytes[2];
    readinfo(info, offset, bytes, sizeof bytes);
    const int count = static_cast<int>(bigendian16(bytes));
    if (count < 1 || count > limit || (!monochrome && count < 3))
        report(ErrorCode::sequence);
    return count;
}

// The names in the file list come from the disc: a name that could leave
// the extension directory is refused before it reaches the file system.
bool safefilename(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

// Whether two names differ at most in the letter case of ASCII letters.
bool sameexceptcase(const std::string& first, const std::string& second)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return first.size() == second.size() &&
           std::equal(first.begin(), first.end(), second.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

// The path of the entry `name` of `directory`: the name itself when it
// exists, else the first entry (in name order) that differs from it only in
// letter case; empty when there is neither.
std::string findentry(const std::string& directory, const std::string& name)
{
    const std::string exact = directory + "/" + name;
    std::error_code error;
    if (std::filesystem::exists(exact, error))
        return exact;
    std::vector<std::string> matches;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string entryname = entry->path().filename().string();
        if (sameexceptcase(entryname, name))
            matches.push_back(entryname);
    }
    if (matches.empty())
        return {};
    return directory + "/" + *std::min_element(matches.begin(), matches.end());
}

// The file `name` of the extension directory in any letter case; the exact
// name (which then fails to open) when there is none.
std::string extensionfile(const std::string& directory, const std::string& name)
{
    const std::string found = findentry(directory, name);
    return found.empty() ? directory + "/" + name : found;
}

}  // namespace

void parsechanneldescriptor(ChannelDescriptor& descriptor)
{
    const unsigned char* raw = descriptor.raw;
    descriptor.basecolumn = bigendian16(raw + 8);
    descriptor.segmentlength = bigendian32(raw + 10);
    descriptor.rowtable = bigendian32(raw + 14);
}

std::string extensiondir(const char* inputpath)
{
    const std::string input = inputpath;
    const std::size_t slash = input.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : input.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    const std::string exact = directory + "../ipe/" + name + "/64base";
    std::error_code error;
    if (std::filesystem::is_directory(exact, error))
        return exact;
    // A copy of a disc may have its names in another letter case.
    std::string found = directory + "..";
    for (const std::string& component : {std::string("ipe"), name, std::string("64base")}) {
        found = findentry(found, component);
        if (found.empty())
            return exact;
    }
    return found;
}

void read64base(const ImageGeometry& geometry, int fullheight, const std::string& directory,
                Plane* lumaplane, Plane* chroma1plane, Plane* chroma2plane, bool repair)
{
    const bool monochrome = chroma1plane == nullptr;
    const OwnedFile info(std::fopen(extensionfile(directory, "info.ic").c_str(), "rb"));
    if (!info)
        report(ErrorCode::open);

    unsigned char header[infoheadersize];
    if (std::fread(header, 1, sizeof header, info.get()) != sizeof header)
        report(ErrorCode::reading);

    const int channels =
        readcount(info.get(), bigendian32(header + channellistoffset), maxchannels, monochrome);
    unsigned char descriptorbytes[maxchannels * descriptorsize];
    if (std::fread(descriptorbytes, descriptorsize, static_cast<std::size_t>(channels),
                   info.get()) != static_cast<std::size_t>(channels))
        report(ErrorCode::reading);
    ChannelDescriptor descriptors[maxchannels];
    for (int k = 0; k < channels; ++k) {
        std::memcpy(descriptors[k].raw, descriptorbytes + k * descriptorsize, descriptorsize);
        parsechanneldescriptor(descriptors[k]);
    }

    const int files =
        readcount(info.get(), bigendian32(header + filelistoffset), maxextensionfiles, monochrome);
    unsigned char filelist[maxextensionfiles * filelistentrysize];
    if (std::fread(filelist, filelistentrysize, static_cast<std::size_t>(files), info.get()) !=
        static_cast<std::size_t>(files))
        report(ErrorCode::reading);
    std::vector<std::string> filenames;
    for (int f = 0; f < files; ++f) {
        const char* entry = reinterpret_cast<const char*>(filelist + f * filelistentrysize);
        std::string name(entry, strnlen(entry, filenamelength));
        for (char& c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (!safefilename(name))
            report(ErrorCode::open);
        filenames.push_back(name);
    }

    const auto huffmanblock = static_cast<off_t>(bigendian32(header + huffmanblockoffset));
    if (fseeko(info.get(), huffmanblock, SEEK_SET) != 0)
        report(ErrorCode::reading);
    unsigned char tablesector[sectorsize];
    const std::size_t tablebytes = std::fread(tablesector, 1, sectorsize, info.get());
    if (tablebytes <= 4)
        report(ErrorCode::reading);
    const int channelsdecoded = monochrome ? 1 : 3;
    const HuffmanTables tables =
        readhqtx(channelsdecoded, tablesector, static_cast<int>(tablebytes));

    Plane* const planes[3] = {lumaplane, chroma1plane, chroma2plane};
    for (int k = 0; k < channelsdecoded; ++k) {
        // The rows of the region and the row after it, which names the last
        // file that holds data of the region.
        int first = geometry.regiony;
        int last = geometry.regiony + geometry.regionheight;
        int rows = fullheight;
        if (k > 0) {
            first = geometry.regiony / 2;
            last = (geometry.regiony + geometry.regionheight + 1) / 2;
            rows = fullheight / 2;
        }
        last = std::min(last, rows - 1);

        const std::int64_t table = descriptors[k].rowtable;
        unsigned char firstentry[6];
        unsigned char lastentry[6];
        readinfo(info.get(), table + std::int64_t{rowtableentrysize} * first, firstentry, 6);
        readinfo(info.get(), table + std::int64_t{rowtableentrysize} * last, lastentry, 6);
        const int firstfile = static_cast<int>(bigendian16(firstentry));
        const std::uint32_t startoffset = bigendian32(firstentry + 2);
        const int lastfile = static_cast<int>(bigendian16(lastentry));
        if (firstfile >= files || lastfile >= files || lastfile < firstfile)
            report(ErrorCode::sequence);

        std::vector<OwnedFile> opened;
        std::vector<std::FILE*> filelistopen;
        for (int f = firstfile; f <= lastfile; ++f) {
            const std::string path =
                extensionfile(directory, filenames[static_cast<std::size_t>(f)]);
            opened.emplace_back(std::fopen(path.c_str(), "rb"));
            if (!opened.back())
                report(ErrorCode::open);
            filelistopen.push_back(opened.back().get());
        }
        filelistopen.push_back(nullptr);

        // A start beyond the end of the file is a read error.
        std::FILE* firststream = filelistopen.front();
        const auto start = static_cast<off_t>(startoffset);
        if (fseeko(firststream, 0, SEEK_END) != 0 || ftello(firststream) < start ||
            fseeko(firststream, start, SEEK_SET) != 0)
            report(ErrorCode::reading);

        decodex(filelistopen.data(), tables, k, descriptors[k], geometry, k == 0 ? 1 : -2,
                planes[k], 1, repair);
    }
}
