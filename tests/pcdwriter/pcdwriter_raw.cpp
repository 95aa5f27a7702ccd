// Raw disc images of an ISO 9660 image: its 2,048-byte blocks wrapped as
// CD-ROM sectors (Mode 2 Form 1 or Mode 1) with their sync, header, EDC and
// P and Q parity written out from the CD-ROM sector layout, and the cue sheet,
// CloneCD control file or cdrdao table of contents that describes them; then
// damage on request. The parity here is made by dividing by the code's
// generator polynomial (x + 1)(x + alpha), a different road from the
// reader's syndromes, so that the two check each other.
#include "pcddisc.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace pcdwriter {

namespace {

constexpr std::size_t raw = 2352;
constexpr std::size_t block = 2048;

// Multiplies in GF(2^8), reducing by x^8 + x^4 + x^3 + x^2 + 1 whenever a shift carries out of bit
// 7; so 0x80 times 2 gives 0x1D.
std::uint8_t gfmultiply(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        a = std::uint8_t(a << 1 ^ (a & 0x80 ? 0x1D : 0));
        b >>= 1;
    }
    return product;
}

// The two parity symbols of data d0..d(k-1): the remainder of
// d(x) x^2 divided by x^2 + 3x + 2.
void parity(const std::vector<std::uint8_t>& data, std::uint8_t& first, std::uint8_t& second)
{
    std::uint8_t r1 = 0, r0 = 0;  // remainder r1 x + r0
    // Shift-register division: the incoming symbol plus the top remainder term is fed back through
    // the generator's coefficients 3 and 2.
    for (std::uint8_t symbol : data) {
        const std::uint8_t feedback = symbol ^ r1;
        r1 = r0 ^ gfmultiply(feedback, 3);
        r0 = gfmultiply(feedback, 2);
    }
    first = r1;
    second = r0;
}

// A reflected CRC over the given bytes, starting from 0 with no final inversion.
std::uint32_t edc(const std::uint8_t* bytes, std::size_t count)
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? crc >> 1 ^ 0xD8018001u : crc >> 1;
    }
    return crc;
}

void putedc(std::uint8_t* at, std::uint32_t value)
{
    // Stored least significant byte first.
    for (int i = 0; i < 4; ++i)
        at[i] = std::uint8_t(value >> (8 * i));
}

// P and Q parity over bytes 12..2075 laid out as 26 rows of 43 two-byte
// words (the last two rows P parity); Q along the 26 diagonals.
void writeparity(std::uint8_t* sector)
{
    std::uint8_t* words = sector + 12;
    // P first, because the Q diagonals also read rows 24 and 25. Each of the 43 columns is coded
    // twice, once per byte of its words, over its 24 data rows.
    for (int column = 0; column < 43; ++column)
        for (int half = 0; half < 2; ++half) {
            std::vector<std::uint8_t> data;
            for (int row = 0; row < 24; ++row)
                data.push_back(words[2 * (row * 43 + column) + half]);
            parity(data, words[2 * (24 * 43 + column) + half], words[2 * (25 * 43 + column) + half]);
        }
    for (int diagonal = 0; diagonal < 26; ++diagonal)
        for (int half = 0; half < 2; ++half) {
            std::vector<std::uint8_t> data;
            for (int column = 0; column < 43; ++column)
                data.push_back(words[2 * (((diagonal + column) % 26) * 43 + column) + half]);
            parity(data, sector[2248 + 2 * diagonal + half], sector[2300 + 2 * diagonal + half]);
        }
}

// Packs two decimal digits into one byte: 42 becomes 0x42. Only values below 100 fit.
std::uint8_t bcd(unsigned value) { return std::uint8_t((value / 10) << 4 | value % 10); }

std::vector<std::uint8_t> rawsector(const std::uint8_t* user, unsigned address, bool mode1)
{
    std::vector<std::uint8_t> sector(raw, 0);
    // Bytes 0 and 11 stay zero, giving the 12-byte sync pattern.
    std::memset(sector.data() + 1, 0xFF, 10);
    // The address is counted after the 150-sector pregap, at 75 sectors a second and 4500 a
    // minute. Address 0 is written as 00:02:00.
    const unsigned position = address + 150;
    sector[12] = bcd(position / 4500);
    sector[13] = bcd(position / 75 % 60);
    sector[14] = bcd(position % 75);
    sector[15] = mode1 ? 1 : 2;
    if (mode1) {
        std::memcpy(sector.data() + 16, user, block);
        // Mode 1 EDC covers bytes 0 to 2063. Bytes 2068 to 2075 stay zero before the parity area.
        putedc(sector.data() + 2064, edc(sector.data(), 2064));
        writeparity(sector.data());
    } else {
        const std::uint8_t subheader[4] = {0, 0, 0x08, 0};  // a data sector of Form 1
        std::memcpy(sector.data() + 16, subheader, 4);
        std::memcpy(sector.data() + 20, subheader, 4);
        std::memcpy(sector.data() + 24, user, block);
        // Form 1 EDC covers both subheader copies and the user data, 16 to 2071. The header is
        // zeroed only while parity is computed, then put back.
        putedc(sector.data() + 2072, edc(sector.data() + 16, 2056));
        std::uint8_t header[4];
        std::memcpy(header, sector.data() + 12, 4);
        std::memset(sector.data() + 12, 0, 4);  // the Mode 2 header lies outside the parity
        writeparity(sector.data());
        std::memcpy(sector.data() + 12, header, 4);
    }
    return sector;
}

void writetext(const std::string& path, const std::string& text)
{
    writebytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

struct KindFacts {
    RawKind kind;
    const char* word;       // pcdmake's name
    const char* extension;  // of the data file
    bool mode1;
    // The data file keeps the last stored bytes of each raw sector: 2336 drops the sync and
    // header, while 2048 stores the user block alone.
    std::size_t stored;     // bytes per sector in the data file
};
const KindFacts kindfacts[] = {
    {RawKind::CueMode2, "cue", ".bin", false, 2352},
    {RawKind::CueMode1, "cue-mode1", ".bin", true, 2352},
    {RawKind::CueMode1Cooked, "cue-mode1-2048", ".bin", true, 2048},
    {RawKind::CueMode2Headerless, "cue-mode2-2336", ".bin", false, 2336},
    {RawKind::CloneCD, "ccd", ".img", false, 2352},
    {RawKind::Toc, "toc", ".bin", false, 2352},
    {RawKind::Bare, "bin", ".bin", false, 2352},
};

const KindFacts& factsof(RawKind kind)
{
    for (const KindFacts& facts : kindfacts)
        if (facts.kind == kind)
            return facts;
    // Reached only for a kind missing from kindfacts.
    throw std::logic_error("no such raw kind");
}

std::string cloneccd(unsigned sectors)
{
    std::string text = "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=4\nSessions=1\n"
                       "DataTracksScrambled=0\nCDTextLength=0\n[Session 1]\nPreGapMode=2\n"
                       "PreGapSubC=0\n";
    const struct {
        const char* point;
        unsigned lba;
    } entries[] = {{"0xa0", 1 * 4500 - 150}, {"0xa1", 1 * 4500 - 150}, {"0xa2", sectors}, {"0x01", 0}};
    int number = 0;
    for (const auto& entry : entries) {
        const unsigned position = entry.lba + 150;
        text += "[Entry " + std::to_string(number++) + "]\nSession=1\nPoint=" + entry.point +
                "\nADR=0x01\nControl=0x04\nTrackNo=0\nAMin=0\nASec=0\nAFrame=0\nALBA=-150\n"
                "Zero=0\nPMin=" + std::to_string(position / 4500) +
                "\nPSec=" + std::to_string(position / 75 % 60) +
                "\nPFrame=" + std::to_string(position % 75) + "\nPLBA=" + std::to_string(entry.lba) +
                "\n";
    }
    return text + "[TRACK 1]\nMODE=2\nINDEX 1=0\n";
}

}  // namespace

bool parserawkind(const std::string& word, RawKind& kind)
{
    for (const KindFacts& facts : kindfacts)
        if (word == facts.word) {
            kind = facts.kind;
            return true;
        }
    return false;
}

std::vector<std::uint8_t> makerawsector(const std::uint8_t* user, unsigned address, bool mode1)
{
    return rawsector(user, address, mode1);
}

std::string writeraw(const std::string& iso, const std::string& base, RawKind kind,
                     const RawDamage& damage)
{
    std::ifstream in(iso, std::ios::binary);
    const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        throw std::runtime_error(iso + ": cannot read");
    const KindFacts& facts = factsof(kind);
    // The image is rounded up to whole blocks, and the final block is zero-padded.
    const unsigned sectors = unsigned((image.size() + block - 1) / block);
    std::vector<std::uint8_t> data;
    data.reserve(std::size_t(sectors) * facts.stored);
    std::vector<std::uint8_t> user(block);
    for (unsigned n = 0; n < sectors; ++n) {
        std::fill(user.begin(), user.end(), 0);
        std::memcpy(user.data(), image.data() + std::size_t(n) * block,
                    std::min<std::size_t>(block, image.size() - std::size_t(n) * block));
        if (facts.stored == block) {
            data.insert(data.end(), user.begin(), user.end());
            continue;
        }
        const std::vector<std::uint8_t> sector = rawsector(user.data(), n, facts.mode1);
        // The tail of the full raw sector is appended, cutting the leading 2352 - stored bytes.
        data.insert(data.end(), sector.begin() + std::ptrdiff_t(raw - facts.stored), sector.end());
    }
    // Damage: bytes of one stored sector turned, then a cut.
    if (damage.sector >= 0) {
        // Bytes are XORed with 0x5A from offset within the named stored sector, stopping at the
        // end of the data. The cut is applied afterwards, so it can remove the damaged bytes.
        const std::size_t start = std::size_t(damage.sector) * facts.stored + damage.offset;
        for (std::size_t i = 0; i < damage.bytes && start + i < data.size(); ++i)
            data[start + i] ^= 0x5A;
    }
    if (damage.cut >= 0 && std::size_t(damage.cut) < data.size())
        data.resize(std::size_t(damage.cut));

    const std::string name = fs::path(base).filename().string();
    const std::string datafile = base + facts.extension;
    writebytes(datafile, data);
    // The descriptor files name the data file without its directory, since both are written next
    // to each other under base.
    const std::string dataname = name + facts.extension;
    const char* const cuemodes[] = {"MODE2/2352", "MODE1/2352", "MODE1/2048", "MODE2/2336"};
    switch (kind) {
    case RawKind::CueMode2:
    case RawKind::CueMode1:
    case RawKind::CueMode1Cooked:
    case RawKind::CueMode2Headerless:
        // The mode string is indexed by the kind's distance from CueMode2, so the four cue kinds
        // must stay consecutive in the order of cuemodes.
        writetext(base + ".cue", "FILE \"" + dataname + "\" BINARY\n  TRACK 01 " +
                                     cuemodes[int(kind) - int(RawKind::CueMode2)] +
                                     "\n    INDEX 01 00:00:00\n");
        return base + ".cue";
    case RawKind::CloneCD:
        writetext(base + ".ccd", cloneccd(sectors));
        return base + ".ccd";
    case RawKind::Toc:
        writetext(base + ".toc", "CD_ROM_XA\n\nTRACK MODE2_RAW\nDATAFILE \"" + dataname + "\"\n");
        return base + ".toc";
    case RawKind::Bare:
        break;
    }
    // A Bare kind writes no descriptor and returns the data file itself.
    return datafile;
}

}  // namespace pcdwriter
