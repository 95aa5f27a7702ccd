// 64Base extension directories: the information file "info.ic" (channel
// list, file list, row tables, Huffman tables) and the extension files, which
// hold each channel's rows as segments of a fixed number of codes.
#include "pcdwriter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace pcdwriter {

namespace {

constexpr int infoheadersize = 60;
constexpr int descriptorsize = 22;
constexpr int fileentrysize = 16;
constexpr int rowentrysize = 24;

void putbig(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * (size - 1 - i)));
}

// One channel's rows as segments; each row starts on a byte boundary.
struct ChannelStream {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> rowstart;  // byte offset of every row
};

ChannelStream writechannel(const Residuals& residuals, const HuffmanTable& table, int channel,
                           int segmentlength)
{
    if (segmentlength <= 0 || residuals.width % segmentlength != 0 ||
        residuals.width / segmentlength > 32)
        throw std::invalid_argument("write64base: a row must be 1 to 32 whole segments");
    ChannelStream stream;
    BitWriter bits;
    for (int row = 0; row < residuals.height; ++row) {
        bits.align();
        stream.rowstart.push_back(bits.bitcount() / 8);
        const std::int8_t* values = &residuals.values[std::size_t(row) * residuals.width];
        for (int segment = 0; segment * segmentlength < residuals.width; ++segment) {
            bits.put(0xFFFFFE, 24);
            bits.put(std::uint32_t(channel) << 20 | std::uint32_t(row) << 6 |
                         std::uint32_t(segment) << 1,
                     24);
            for (int x = segment * segmentlength; x < (segment + 1) * segmentlength; ++x)
                bits.putcode(table.of(values[x]));
        }
    }
    // A decoder's bit reader runs up to four bytes ahead of the last code it
    // decodes and gives up when the files end, so the stream ends with zeros
    // up to a whole sector.
    stream.bytes = bits.finish();
    stream.bytes.resize((stream.bytes.size() + 8 + sectorsize - 1) / sectorsize * sectorsize, 0);
    return stream;
}

}  // namespace

std::string extensiondirectory(const std::string& packpath)
{
    const std::size_t slash = packpath.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : packpath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? packpath : packpath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    return directory + "../ipe/" + name + "/64base";
}

void write64base(const Pack& pack, const std::string& directory, const ExtensionOptions& options)
{
    if (pack.residual64[0].values.empty())
        throw std::invalid_argument("write64base: the pack was not made from a 64Base picture");
    std::filesystem::create_directories(directory);

    // Luma over four files, each chroma channel over two; the boundaries fall
    // at odd byte offsets inside the rows, so segments are cut in two, but
    // never inside a channel's last row. Luma files of given sizes may end
    // anywhere.
    const int segmentlength[3] = {options.segmentluma, options.segmentchroma,
                                  options.segmentchroma};
    const int filesper[3] = {4, 2, 2};
    struct File {
        std::string name;
        int channel;
        std::uint64_t start, end;  // bytes of the channel stream
    };
    std::vector<File> files;
    std::array<ChannelStream, 3> streams;
    for (int c = 0; c < 3; ++c) {
        streams[c] = writechannel(pack.residual64[c], pack.tables64[c], c, segmentlength[c]);
        const std::uint64_t size = streams[c].bytes.size();
        const std::uint64_t lastrow = streams[c].rowstart.back();
        const bool given = c == 0 && !options.lumafiles.empty();
        const int parts = given ? int(options.lumafiles.size()) + 1 : filesper[c];
        std::uint64_t start = 0;
        for (int part = 0; part < parts; ++part) {
            std::uint64_t end =
                part + 1 == parts ? size
                : given
                    ? std::min(size, start + options.lumafiles[std::size_t(part)])
                    : std::min(lastrow,
                               size * std::uint64_t(part + 1) / std::uint64_t(filesper[c]) + 777);
            char name[16];
            std::snprintf(name, sizeof name, "ipe%02d.ext", int(files.size()));
            files.push_back({name, c, start, end});
            start = end;
        }
    }

    for (const File& file : files) {
        const std::vector<std::uint8_t>& bytes = streams[file.channel].bytes;
        writebytes(directory + "/" + file.name,
                   std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(file.start),
                                             bytes.begin() + std::ptrdiff_t(file.end)));
    }

    // The information file: header, channel list, file list, row tables, tables.
    const std::size_t channellist = infoheadersize;
    const std::size_t filelist = channellist + 2 + 3 * descriptorsize;
    std::size_t rowtable[3];
    rowtable[0] = filelist + 2 + files.size() * fileentrysize;
    rowtable[1] = rowtable[0] + std::size_t(pack.residual64[0].height) * rowentrysize;
    rowtable[2] = rowtable[1] + std::size_t(pack.residual64[1].height) * rowentrysize;
    const std::size_t tableblock =
        rowtable[2] + std::size_t(pack.residual64[2].height) * rowentrysize;
    const std::vector<std::uint8_t> tables =
        tablebytes({pack.tables64[0], pack.tables64[1], pack.tables64[2]});

    std::vector<std::uint8_t> info(tableblock + tables.size(), 0);
    const char signature[] = "PHOTO_CD_IPE";
    std::copy_n(signature, 12, info.begin());
    putbig(info, 44, std::uint32_t(channellist), 4);
    putbig(info, 48, std::uint32_t(filelist), 4);
    putbig(info, 56, std::uint32_t(tableblock), 4);

    putbig(info, channellist, std::uint32_t(options.channelcount), 2);
    for (int c = 0; c < 3; ++c) {
        const std::size_t record = channellist + 2 + std::size_t(c) * descriptorsize;
        info[record] = std::uint8_t(c);
        putbig(info, record + 8, 0, 2);  // basecolumn
        putbig(info, record + 10, std::uint32_t(segmentlength[c]), 4);
        putbig(info, record + 14, std::uint32_t(rowtable[c]), 4);
    }

    putbig(info, filelist, std::uint32_t(files.size()), 2);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string name = files[i].name;
        if (options.badfilename && i == 0)
            name = "absent.ext";
        if (options.uppercase)
            for (char& ch : name)
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
        std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 12),
                    info.begin() + std::ptrdiff_t(filelist + 2 + i * fileentrysize));
    }

    for (int c = 0; c < 3; ++c) {
        for (std::size_t row = 0; row < streams[c].rowstart.size(); ++row) {
            const std::uint64_t start = streams[c].rowstart[row];
            std::size_t index = 0;
            while (!(files[index].channel == c && start >= files[index].start &&
                     start < files[index].end))
                ++index;
            const std::size_t entry = rowtable[c] + row * rowentrysize;
            putbig(info, entry, std::uint32_t(index), 2);
            putbig(info, entry + 2, std::uint32_t(start - files[index].start), 4);
        }
    }
    std::copy(tables.begin(), tables.end(), info.begin() + std::ptrdiff_t(tableblock));
    writebytes(directory + "/info.ic", info);
}

}  // namespace pcdwriter
