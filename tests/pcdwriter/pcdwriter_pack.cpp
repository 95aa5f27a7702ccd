// Image pack assembly: stored pictures, residuals and their Huffman-coded line
// sequences, the sector layout of the 4Base and 16Base sections, deliberate
// damage; overview files; PPM files of YCC pictures.
#include "pcdwriter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace pcdwriter {

namespace {

// Sector at which putstored writes the Base16 stored picture; the next two constants do the same
// for Base4 and Base.
constexpr int base16sector = 4;
constexpr int base4sector = 23;
constexpr int basesector = 96;
constexpr int fourbasesector = 384;   // first sector of the 4Base section
constexpr int fourbasepointer = 387;  // bytes 510-511: 16Base start - 385
constexpr int fourbasetable = 388;
constexpr int fourbasedata = 389;
constexpr int sixteenchromapointer = 10;  // sector offsets inside the 16Base section
constexpr int sixteentable = 12;
constexpr int sixteendata = 14;

const char* const channelnames[] = {"Luma Channel", "Chroma1 Channel", "Chroma2 Channel"};

// Tries Base, 4Base, 16Base and 64Base in that order and returns the first level whose luma
// matches levelwidth and levelheight and whose two chroma planes are half that size each way.
// Base16 and Base4 truths are rejected by the throw below.
Level truthlevel(const YccPicture& truth)
{
    for (Level level : {Level::Base, Level::FourBase, Level::SixteenBase, Level::SixtyFourBase}) {
        const int w = levelwidth(level), h = levelheight(level);
        if (truth.luma.width == w && truth.luma.height == h && truth.chroma1.width == w / 2 &&
            truth.chroma1.height == h / 2 && truth.chroma2.width == w / 2 &&
            truth.chroma2.height == h / 2)
            return level;
    }
    throw std::invalid_argument(
        "makepack: the truth must be a Base, 4Base, 16Base or 64Base picture");
}

YccPicture downscale(const YccPicture& picture)
{
    // The qualified name is needed because this overload for whole pictures hides
    // pcdwriter::downscale for planes from unqualified lookup inside this namespace.
    return {pcdwriter::downscale(picture.luma), pcdwriter::downscale(picture.chroma1),
            pcdwriter::downscale(picture.chroma2)};
}

// Row pairs: two luma rows, then one row of each chroma plane.
void putstored(std::vector<std::uint8_t>& bytes, int sector, const YccPicture& picture)
{
    // Each row pair takes 2w + w/2 + w/2 = 3w bytes; for w = 192 that is 576. The target vector
    // must already reach that far, since copy_n does not grow it. An odd last luma row is not
    // written.
    std::size_t at = std::size_t(sector) * sectorsize;
    const int w = picture.luma.width;
    for (int k = 0; k < picture.luma.height / 2; ++k) {
        std::copy_n(&picture.luma.samples[std::size_t(2 * k) * w], 2 * w, &bytes[at]);
        at += 2 * std::size_t(w);
        std::copy_n(&picture.chroma1.samples[std::size_t(k) * (w / 2)], w / 2, &bytes[at]);
        at += w / 2;
        std::copy_n(&picture.chroma2.samples[std::size_t(k) * (w / 2)], w / 2, &bytes[at]);
        at += w / 2;
    }
}

void putbigendian16(std::vector<std::uint8_t>& bytes, std::size_t at, unsigned value)
{
    // High byte first. Bits above the low 16 of value are dropped.
    bytes[at] = std::uint8_t(value >> 8);
    bytes[at + 1] = std::uint8_t(value);
}

// truth - prediction, clamped to the codable range.
Residuals difference(const Plane& truth, const Plane& prediction)
{
    // The prediction must be at least as large as the truth. For a truth of 250 over a prediction
    // of 10, 240 is clamped to 127, so such samples cannot be rebuilt exactly.
    Residuals residuals{truth.width, truth.height, std::vector<std::int8_t>(truth.samples.size())};
    for (std::size_t i = 0; i < truth.samples.size(); ++i)
        residuals.values[i] =
            std::int8_t(std::clamp(int(truth.samples[i]) - int(prediction.samples[i]), -128, 127));
    return residuals;
}

// Tables for the residual planes, which must fit `capacity` entries together:
// the rarest values are replaced by the nearest value kept in the same table.
std::vector<HuffmanTable> fittables(const std::vector<Residuals*>& planes, int capacity)
{
    const std::size_t n = planes.size();
    // Histogram slot = value + 128, so slot 0 is -128 and slot 128 is zero.
    std::vector<std::array<std::uint64_t, 256>> histograms(n);
    for (std::size_t t = 0; t < n; ++t) {
        histograms[t].fill(0);
        for (std::int8_t value : planes[t]->values)
            ++histograms[t][value + 128];
    }
    struct Entry {
        std::uint64_t count;
        std::size_t table;
        int slot;
    };
    std::vector<Entry> entries;
    std::vector<int> kept(n, 0);
    for (std::size_t t = 0; t < n; ++t)
        for (int slot = 0; slot < 256; ++slot)
            if (histograms[t][slot] != 0) {
                entries.push_back({histograms[t][slot], t, slot});
                ++kept[t];
            }
    // Worked case with capacity 3 and one plane holding 0 (100 times), 5 (twice), 6 (once) and -4
    // (once): four entries give a surplus of 1. Sorting puts -4 (slot 124) before 6 (slot 134),
    // because the counts tie and the slot decides. So -4 is dropped, and below it is mapped to 0,
    // four steps away, before 8 is ever reached.
    if (int(entries.size()) > capacity) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            // The ordering is total, so which values are dropped does not depend on the sort's
            // stability.
            return a.count != b.count ? a.count < b.count : a.slot < b.slot;
        });
        int surplus = int(entries.size()) - capacity;
        std::vector<std::array<bool, 256>> dropped(n);
        for (auto& d : dropped)
            d.fill(false);
        for (const Entry& entry : entries) {
            if (surplus == 0)
                break;
            // A table's last remaining value and the values -1, 0 and 1 are never dropped. When
            // too few entries qualify, the loop stops with some surplus left.
            if (kept[entry.table] > 1 && std::abs(entry.slot - 128) > 1) {
                dropped[entry.table][entry.slot] = true;
                --kept[entry.table];
                --surplus;
            }
        }
        for (std::size_t t = 0; t < n; ++t) {
            std::array<std::int8_t, 256> replacement{};
            for (int slot = 0; slot < 256; ++slot) {
                int best = -1;
                // Searches outward from the slot until a present, undropped value of the same
                // table is found. Each table keeps at least one value, so a non-empty plane always
                // gets a match.
                for (int distance = 0; best < 0 && distance < 256; ++distance) {
                    // Prefer the value nearer zero on a tie.
                    const int towardzero = slot > 128 ? slot - distance : slot + distance;
                    const int away = slot > 128 ? slot + distance : slot - distance;
                    for (int candidate : {towardzero, away})
                        if (best < 0 && candidate >= 0 && candidate < 256 &&
                            histograms[t][candidate] != 0 && !dropped[t][candidate])
                            best = candidate;
                }
                replacement[slot] = std::int8_t(best - 128);
            }
            std::array<std::uint64_t, 256>& histogram = histograms[t];
            histogram.fill(0);
            // The residual planes are rewritten in place. Callers therefore reconstruct from the
            // fitted values, and the histograms are rebuilt to match them before the tables are
            // built.
            for (std::int8_t& value : planes[t]->values) {
                value = replacement[value + 128];
                ++histogram[value + 128];
            }
        }
    }
    std::vector<HuffmanTable> tables;
    for (std::size_t t = 0; t < n; ++t)
        tables.push_back(buildtable(histograms[t]));
    return tables;
}

Plane reconstruct(const Plane& prediction, const Residuals& residuals)
{
    Plane out(prediction.width, prediction.height);
    // Inverse of difference: prediction plus residual, clamped to 0..255.
    for (std::size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] =
            std::uint8_t(std::clamp(int(prediction.samples[i]) + residuals.values[i], 0, 255));
    return out;
}

// Counts the positions where the two planes differ, walking a's samples. Here a nonzero count
// comes from clamping in difference or from values that fittables replaced.
std::uint64_t mismatches(const Plane& a, const Plane& b)
{
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        count += a.samples[i] != b.samples[i];
    return count;
}

// --- Line sequences --------------------------------------------------------------

struct Line {
    int tag;     // 0 luma, 2 chroma 1, 3 chroma 2
    int number;  // in luma rows
    int channel;
    int row;  // row of the channel's residual plane
};

// Each write goes to both the BitWriter and the ReadAhead with the same bit count, so
// sectorsloaded stays in step with the bits written.
class SequenceWriter {
public:
    void sync()
    {
        // The bit offset is recorded before the 24-bit mark, so each entry in syncs points at the
        // start of a mark.
        syncs.push_back(bits.bitcount());
        put(0xFFFFFE, 24);
    }
    void put(std::uint32_t value, int count)
    {
        bits.put(value, count);
        readahead.consume(std::uint64_t(count));
    }
    void code(const HuffmanCode& entry)
    {
        bits.putcode(entry);
        readahead.consume(std::uint64_t(entry.length));
    }

    BitWriter bits;
    ReadAhead readahead;
    std::vector<std::uint64_t> syncs;
};

// Output longer than 159 characters is truncated by snprintf. The pattern must take exactly one
// int.
std::string format(const char* pattern, int value)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// Codes the lines and the closing header; applies the damage to the line it
// names and records what a decoder reports and leaves undecoded.
Sequence writesequence(const std::vector<Line>& lines,
                       const std::vector<const Residuals*>& residuals,
                       const std::vector<HuffmanTable>& tables, int fullheight, Level section,
                       const DamagePlan& damage, Pack& pack)
{
    SequenceWriter writer;
    // Only damage aimed at this section applies. A sequence whose section differs is written
    // intact.
    const bool damaging = damage.kind != Damage::None && damage.section == section;
    if (damaging && damage.kind == Damage::NoStartSync) {
        // Eleven zero bits ahead of the first sync mean the sequence does not open with a mark.
        // The messages name the first line, where the decoder finds one.
        writer.put(0, 11);
        pack.damagemessages = "Image does not start with synchron mark, seeking...\n" +
                              format("Synchron mark found Line %d\n", lines.front().number);
        pack.damagefailure = "Error6 in Huffman-Sequence, try option -rep\n";
    }
    Sequence sequence;
    bool chromaseen = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const Residuals& plane = *residuals[line.channel];
        const HuffmanTable& table = tables[line.channel];
        const int width = plane.width;
        const bool hit = damaging && damage.channel == line.channel && damage.row == line.row &&
                         damage.kind != Damage::NoStartSync;
        // next is the line number at which a decoder meets the following sync, or fullheight for
        // the last line. That is where the closing header stands.
        const int next = i + 1 < lines.size() ? lines[i + 1].number : fullheight;
        const char* name = channelnames[line.channel];
        // chromastart is taken before the first chroma line's sync, so it points at that line's
        // mark.
        if (line.tag != 0 && !chromaseen) {
            chromaseen = true;
            sequence.chromastart = writer.bits.bitcount();
        }

        int tag = line.tag, number = line.number, count = width;
        int badcolumn = -1;
        if (hit) {
            pack.lost = {section, line.channel, line.row, 0, 0};
            switch (damage.kind) {
            case Damage::MissingSync: {
                // Leaving out this line's sync and header runs its bits on from the previous line.
                // That is only coherent if both lines use the same channel's table, and the whole
                // row is recorded as lost.
                if (i == 0 || lines[i - 1].channel != line.channel)
                    throw std::invalid_argument(
                        "missingsync: the line before must be of the same channel");
                pack.lost.last = width;
                pack.damagemessages = "Missing synchron mark in " + std::string(name) + " line " +
                                      std::to_string(lines[i - 1].number) + "\n" +
                                      format("Synchron mark found Line %d\n", next);
                pack.damagefailure = "Error4 in Huffman-Sequence, try option -rep\n";
                break;
            }
            case Damage::Undecodable:
                if (damage.column < 0 || damage.column >= width)
                    throw std::invalid_argument("undecodable: column outside the line");
                badcolumn = damage.column;
                pack.lost.first = badcolumn;
                pack.lost.last = width;
                pack.damagemessages = "Unable to decode, ignoring rest of line\n" +
                                      format("Synchron mark found Line %d\n", next);
                pack.damagefailure = "Error5 in Huffman-Sequence, try option -rep\n";
                break;
            case Damage::WrongLength:
                // Only width - 1 values are coded, so the last column is lost.
                count = width - 1;
                pack.lost.first = width - 1;
                pack.lost.last = width;
                pack.damagemessages = "Line " + std::to_string(next) + " in " + name +
                                      " : wrong length of last line (" + std::to_string(width - 1) +
                                      ")\n";
                pack.damagefailure = "Error1 in Huffman-Sequence, try option -rep\n";
                break;
            case Damage::TagOne:
                if (line.tag != 0)
                    throw std::invalid_argument("tagone: only a luma line can be tagged 1");
                tag = 1;
                // A row of -1 marks that no row of the plane is lost.
                pack.lost.row = -1;
                pack.damagemessages =
                    format("Abnormal line tag in %d, interpreting as Luma tag\n", number);
                pack.damagefailure = "Error3 in Huffman-Sequence, try option -rep\n";
                break;
            case Damage::LineNumber:
                // fullheight + 100 is beyond every valid line number. With fullheight 2048 this
                // writes 2148, and the whole line is lost.
                number = fullheight + 100;
                pack.lost.last = width;
                pack.damagemessages = format("Wrong line number %d, ignoring line\n", number) +
                                      format("Synchron mark found Line %d\n", next);
                pack.damagefailure = "Error2 in Huffman-Sequence, try option -rep\n";
                break;
            case Damage::None:
            case Damage::NoStartSync:
                break;
            }
        }
        if (!(hit && damage.kind == Damage::MissingSync)) {
            writer.sync();
            // The header word is tag << 14 | number << 1 in 16 bits. A chroma 2 line (tag 3) at
            // luma row 10 gives 49152 + 20 = 49172.
            writer.put(std::uint32_t(tag << 14 | number << 1), 16);
        }
        const std::int8_t* values = &plane.values[std::size_t(line.row) * width];
        for (int x = 0; x < count; ++x) {
            const HuffmanCode& entry = table.of(values[x]);
            if (x == badcolumn) {
                // The code's prefix followed by a 1 bit: matched by nothing.
                const int length = std::max(1, entry.length);
                // The code appears to be held left-aligned in 16 bits; the shift keeps its top
                // length bits, then the lowest bit is forced to 1. max guards a zero-length code.
                writer.put(std::uint32_t(entry.code >> (16 - length)) | 1u, length);
            } else {
                writer.code(entry);
            }
        }
    }
    // Every hit sets damagemessages, so an empty string here means no line matched the damage's
    // channel and row.
    if (damaging && damage.kind != Damage::NoStartSync && pack.damagemessages.empty())
        throw std::invalid_argument("makepack: the damage names a line the sequence does not have");
    writer.sync();
    // The closing header has tag 0 and line number fullheight.
    writer.put(std::uint32_t(fullheight << 1), 16);

    // The bit count is read before finish. The bytes are then padded with zeros to whole loaded
    // sectors, so the data fills exactly sectorsloaded sectors.
    sequence.bits = writer.bits.bitcount();
    sequence.sectorsloaded = writer.readahead.sectorsloaded();
    sequence.syncs = std::move(writer.syncs);
    sequence.tables = tables;
    sequence.bytes = writer.bits.finish();
    sequence.bytes.resize(sequence.sectorsloaded * sectorsize, 0);
    return sequence;
}

void putsector(std::vector<std::uint8_t>& bytes, std::size_t sector,
               const std::vector<std::uint8_t>& data)
{
    // Grows bytes with zeros as needed. data may span several sectors from the given one on.
    if (bytes.size() < (sector * sectorsize) + data.size())
        bytes.resize(sector * sectorsize + data.size(), 0);
    std::copy(data.begin(), data.end(), bytes.begin() + std::ptrdiff_t(sector * sectorsize));
}

}  // namespace

Pack makepack(const YccPicture& truth, const PackOptions& options)
{
    Pack pack;
    const Level top = truthlevel(truth);
    // Sector bytes are laid out for 16Base at most. A 64Base truth gets only residuals, tables and
    // mismatch counts.
    pack.top = std::min(top, Level::SixteenBase);
    if (options.damage.kind != Damage::None) {
        const Level section = options.damage.section;
        if (section != Level::FourBase && section != Level::SixteenBase)
            throw std::invalid_argument(
                "makepack: damage goes into the 4Base or the 16Base section");
        // The comparison relies on Level's numeric order, with FourBase below SixteenBase.
        if (int(section) > int(pack.top))
            throw std::invalid_argument("makepack: damage in a section the pack does not have");
        if (section == Level::FourBase && options.damage.channel != 0)
            throw std::invalid_argument("makepack: the 4Base section holds luma only");
    }

    // The truth at every resolution, by downscaling.
    std::array<YccPicture, 6> levels;
    levels[int(top)] = truth;
    // Fills every level from top down to Base16, each as the downscale of the level above it.
    for (int level = int(top); level > int(Level::Base16); --level)
        levels[level - 1] = downscale(levels[level]);
    pack.base16 = levels[int(Level::Base16)];
    pack.base4 = levels[int(Level::Base4)];
    pack.base = levels[int(Level::Base)];

    // Sectors 0 to 383: header and the stored pictures.
    pack.bytes.assign(std::size_t(fourbasesector) * sectorsize, 0);
    // The header occupies sector 1. The identifier strings are cut to their field lengths and are
    // not terminated.
    const std::size_t header = sectorsize;
    constexpr int idoffset[5] = {0, 22, 42, 112, 165};
    constexpr int idlength[5] = {8, 20, 68, 20, 64};
    for (int i = 0; i < 5; ++i)
        std::copy_n(options.ids[i].begin(),
                    std::min<std::size_t>(options.ids[i].size(), std::size_t(idlength[i])),
                    pack.bytes.begin() + std::ptrdiff_t(header + std::size_t(idoffset[i])));
    pack.bytes[header + 1538] = std::uint8_t(options.orientation);
    putstored(pack.bytes, base16sector, pack.base16);
    putstored(pack.bytes, base4sector, pack.base4);
    putstored(pack.bytes, basesector, pack.base);
    // A Base pack ends after the stored pictures, 384 sectors long.
    if (pack.top == Level::Base)
        return pack;

    // 4Base: luma residuals against the interpolated Base luma.
    const Plane prediction4 = interpolate(pack.base.luma);
    // The residuals are taken against Base luma interpolated up. Because fittables may alter them,
    // luma4 is rebuilt from the fitted values and later serves as the 16Base luma prediction.
    pack.residual4 = difference(levels[int(Level::FourBase)].luma, prediction4);
    const std::vector<HuffmanTable> tables4 = fittables({&pack.residual4}, tablecapacity(1));
    const Plane luma4 = reconstruct(prediction4, pack.residual4);
    pack.clamped4 = mismatches(luma4, levels[int(Level::FourBase)].luma);
    {
        std::vector<Line> lines;
        // For 4Base each line is a luma row, and its line number equals its row.
        for (int row = 0; row < 1024; ++row)
            lines.push_back({0, row, 0, row});
        pack.sequence4 = writesequence(lines, {&pack.residual4}, tables4, 1024, Level::FourBase,
                                       options.damage, pack);
    }
    // The 16Base section follows straight after the 4Base data. With 300 sectors loaded it starts
    // at 389 + 300 = 689.
    pack.sixteenbasestart = fourbasedata + int(pack.sequence4.sectorsloaded);
    {
        std::vector<std::uint8_t> pointer(sectorsize, 0);
        if (options.pointerbefore < 0 ||
            options.pointerbefore > pack.sixteenbasestart - fourbasedata)
            throw std::invalid_argument(
                "makepack: the 16Base pointer must stay inside the 4Base data");
        // With a start of 689 and pointerbefore 0 this writes 304. Raising pointerbefore moves the
        // pointer back by that many sectors, but never before the first data sector.
        putbigendian16(pointer, 510, unsigned(pack.sixteenbasestart - options.pointerbefore - 385));
        putsector(pack.bytes, fourbasepointer, pointer);
        putsector(pack.bytes, fourbasetable, tablebytes(tables4));
        putsector(pack.bytes, fourbasedata, pack.sequence4.bytes);
        // Padding to exactly sixteenbasestart sectors lets the 16Base writes below land at fixed
        // offsets from s.
        pack.bytes.resize(std::size_t(pack.sixteenbasestart) * sectorsize, 0);
    }
    if (pack.top == Level::FourBase)
        return pack;

    // 16Base: luma against the interpolated 4Base reconstruction, chroma
    // (half size) against the Base chroma interpolated twice.
    const YccPicture& truth16 = levels[int(Level::SixteenBase)];
    // Luma is predicted from the rebuilt 4Base luma, not the truth, matching what a decoder has at
    // this point.
    const std::array<Plane, 3> prediction16{interpolate(luma4),
                                            interpolate(interpolate(pack.base.chroma1)),
                                            interpolate(interpolate(pack.base.chroma2))};
    const std::array<const Plane*, 3> target16{&truth16.luma, &truth16.chroma1, &truth16.chroma2};
    for (int c = 0; c < 3; ++c)
        pack.residual16[c] = difference(*target16[c], prediction16[c]);
    const std::vector<HuffmanTable> tables16 = fittables(
        {&pack.residual16[0], &pack.residual16[1], &pack.residual16[2]}, tablecapacity(3));
    std::array<Plane, 3> recon16;
    for (int c = 0; c < 3; ++c) {
        recon16[c] = reconstruct(prediction16[c], pack.residual16[c]);
        pack.clamped16[c] = mismatches(recon16[c], *target16[c]);
    }
    {
        std::vector<Line> lines;
        // All 2048 luma lines come first, then chroma 1, then chroma 2. Chroma row r carries luma
        // line number 2r and tag c + 1, so 2 or 3.
        for (int row = 0; row < 2048; ++row)
            lines.push_back({0, row, 0, row});
        for (int c = 1; c <= 2; ++c)
            for (int row = 0; row < 1024; ++row)
                lines.push_back({c + 1, 2 * row, c, row});
        pack.sequence16 =
            writesequence(lines, {&pack.residual16[0], &pack.residual16[1], &pack.residual16[2]},
                          tables16, 2048, Level::SixteenBase, options.damage, pack);
    }
    const std::size_t s = std::size_t(pack.sixteenbasestart);
    // The value is a sector offset within the 16Base section of the sector holding the first
    // chroma line's mark. A chromastart of 3 * 8 * sectorsize + 5 bits gives 14 + 3 = 17.
    pack.chromaoffset = sixteendata + int(pack.sequence16.chromastart / (8 * sectorsize));
    {
        std::vector<std::uint8_t> marker(32, 0xFF);
        putsector(pack.bytes, s, marker);
        std::vector<std::uint8_t> pointer(4, 0);
        // Only bytes 2-3 of the four are set; they hold the offset big-endian at sector s + 10.
        putbigendian16(pointer, 2, unsigned(pack.chromaoffset));
        putsector(pack.bytes, s + sixteenchromapointer, pointer);
        putsector(pack.bytes, s + sixteentable, tablebytes(tables16));
        putsector(pack.bytes, s + sixteendata, pack.sequence16.bytes);
    }
    // This tests the truth's level, not pack.top, so 16Base truths stop here.
    if (top != Level::SixtyFourBase)
        return pack;

    // 64Base: luma against the interpolated 16Base luma, chroma at half size
    // against the interpolated 16Base chroma.
    const std::array<Plane, 3> prediction64{interpolate(recon16[0]), interpolate(recon16[1]),
                                            interpolate(recon16[2])};
    const std::array<const Plane*, 3> target64{&truth.luma, &truth.chroma1, &truth.chroma2};
    for (int c = 0; c < 3; ++c)
        pack.residual64[c] = difference(*target64[c], prediction64[c]);
    const std::vector<HuffmanTable> tables64 = fittables(
        {&pack.residual64[0], &pack.residual64[1], &pack.residual64[2]}, tablecapacity(3));
    for (int c = 0; c < 3; ++c) {
        pack.tables64[c] = tables64[c];
        pack.clamped64[c] =
            mismatches(reconstruct(prediction64[c], pack.residual64[c]), *target64[c]);
    }
    return pack;
}

bool parsedamage(const std::string& text, Damage& damage)
{
    static const struct {
        const char* name;
        Damage kind;
    } names[] = {{"none", Damage::None},
                 {"missingsync", Damage::MissingSync},
                 {"undecodable", Damage::Undecodable},
                 {"wronglength", Damage::WrongLength},
                 {"tagone", Damage::TagOne},
                 {"linenumber", Damage::LineNumber},
                 {"nostartsync", Damage::NoStartSync}};
    // Only an exact, case-sensitive match is accepted. On failure damage is left unchanged.
    for (const auto& entry : names) {
        if (text == entry.name) {
            damage = entry.kind;
            return true;
        }
    }
    return false;
}

// --- Overview files ------------------------------------------------------------------

YccPicture thumbnail(int index) { return drawpicture(Level::Base16, unsigned(index) + 1); }

std::vector<std::uint8_t> makeoverview(int count, int present,
                                       const std::vector<std::uint8_t>& attributes)
{
    // The count is stored in 16 bits, and no more thumbnails can be present than counted.
    if (count < 0 || count > 65535 || present < 0 || present > count)
        throw std::invalid_argument("makeoverview: bad thumbnail count");
    constexpr int firstthumbnail = 5, thumbnailsectors = 18;
    // Sector 0 holds the header, and thumbnail i is stored from sector 5 + 18i. Two present
    // thumbnails give 41 sectors.
    std::vector<std::uint8_t> bytes(
        std::size_t(firstthumbnail + thumbnailsectors * present) * sectorsize, 0);
    const char signature[] = "PCD_OPA";
    std::copy_n(signature, 7, bytes.begin());
    putbigendian16(bytes, 10, unsigned(count));
    // Attributes are copied from byte 12 and cut at the end of sector 0.
    for (std::size_t i = 0; i < attributes.size() && 12 + i < std::size_t(sectorsize); ++i)
        bytes[12 + i] = attributes[i];
    for (int i = 0; i < present; ++i)
        putstored(bytes, firstthumbnail + thumbnailsectors * i, thumbnail(i));
    return bytes;
}

// --- Files ---------------------------------------------------------------------------

std::string yccppm(const YccPicture& picture)
{
    const Plane& y = picture.luma;
    // All three planes must be full size, so the half-size chroma of pack pictures has to be
    // upsampled first.
    if (picture.chroma1.width != y.width || picture.chroma1.height != y.height ||
        picture.chroma2.width != y.width || picture.chroma2.height != y.height)
        throw std::invalid_argument("yccppm: the planes differ in size");
    std::string text =
        "P6\n" + std::to_string(y.width) + " " + std::to_string(y.height) + "\n255\n";
    const std::size_t headersize = text.size();
    // Each pixel's Y, Cb-like chroma 1 and chroma 2 samples are stored as the red, green and blue
    // bytes of a binary P6 file.
    text.resize(headersize + y.samples.size() * 3);
    for (std::size_t i = 0; i < y.samples.size(); ++i) {
        text[headersize + 3 * i] = char(y.samples[i]);
        text[headersize + 3 * i + 1] = char(picture.chroma1.samples[i]);
        text[headersize + 3 * i + 2] = char(picture.chroma2.samples[i]);
    }
    return text;
}

bool parseppm(const std::string& text, YccPicture& picture)
{
    std::size_t at = 0;
    auto skipspace = [&] {
        while (at < text.size()) {
            if (text[at] == '#') {
                // A comment runs to the end of its line; the newline is then consumed as white
                // space.
                while (at < text.size() && text[at] != '\n')
                    ++at;
            } else if (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' ||
                       text[at] == '\t') {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&](long& value) {
        skipspace();
        const std::size_t start = at;
        value = 0;
        // Digits stop being taken once the value reaches 100000, which keeps width * height far
        // from overflow.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 100000)
            value = value * 10 + (text[at++] - '0');
        return at > start;
    };
    if (text.compare(0, 2, "P6") != 0)
        return false;
    at = 2;
    long width = 0, height = 0, maxval = 0;
    if (!number(width) || !number(height) || !number(maxval) || maxval != 255)
        return false;
    if (at >= text.size())
        return false;
    // Any single byte is taken as the separator after maxval. Binary data may begin with a byte
    // that looks like white space.
    ++at;  // the single white space after the header
    const std::size_t count = std::size_t(width) * std::size_t(height);
    // The body must be exactly three bytes per pixel; short or trailing data fails. picture is
    // assigned only after every check passes.
    if (text.size() - at != count * 3)
        return false;
    picture = YccPicture{Plane(int(width), int(height)), Plane(int(width), int(height)),
                         Plane(int(width), int(height))};
    for (std::size_t i = 0; i < count; ++i) {
        picture.luma.samples[i] = std::uint8_t(text[at + 3 * i]);
        picture.chroma1.samples[i] = std::uint8_t(text[at + 3 * i + 1]);
        picture.chroma2.samples[i] = std::uint8_t(text[at + 3 * i + 2]);
    }
    return true;
}

// An empty report means all three planes match in size and samples.
std::string comparepictures(const YccPicture& got, const YccPicture& expected)
{
    const char* const names[] = {"luma", "chroma 1", "chroma 2"};
    const Plane* const gotplanes[] = {&got.luma, &got.chroma1, &got.chroma2};
    const Plane* const expectedplanes[] = {&expected.luma, &expected.chroma1, &expected.chroma2};
    std::string report;
    for (int c = 0; c < 3; ++c) {
        const Plane& a = *gotplanes[c];
        const Plane& b = *expectedplanes[c];
        if (a.width != b.width || a.height != b.height) {
            report += std::string(names[c]) + " is " + std::to_string(a.width) + "x" +
                      std::to_string(a.height) + " instead of " + std::to_string(b.width) + "x" +
                      std::to_string(b.height) + "; ";
            continue;
        }
        std::uint64_t count = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < a.samples.size(); ++i)
            if (a.samples[i] != b.samples[i] && count++ == 0)
                first = i;
        if (count != 0)
            report += std::string(names[c]) + ": " + std::to_string(count) +
                      " samples differ, first at (" + std::to_string(first % std::size_t(a.width)) +
                      "," + std::to_string(first / std::size_t(a.width)) +
                      "): " + std::to_string(a.samples[first]) + " instead of " +
                      std::to_string(b.samples[first]) + "; ";
    }
    return report;
}

void writebytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // The file is truncated first. A failed open leaves the stream failed, and the check after
    // write reports it.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace pcdwriter
