// The sector codes. The EDC is table driven. The parity: the 1,032 words
// (two bytes each) from the header to the end of the EDC area lie in 24 rows
// of 43 columns; each column, with two P parity words below it, is a P
// codeword of 26 symbols; the 26 rows of data and P parity, read along 26
// diagonals of 43 words, are the Q codewords of 45 symbols with their two Q
// parity words. The even and odd bytes of the words form codes of their
// own. A codeword v0..v(n-1) holds when the sum of its symbols and the sum
// of v(j) times alpha^(n-1-j) are both zero (alpha = 2 in GF(2^8) with the
// polynomial x^8 + x^4 + x^3 + x^2 + 1); one wrong symbol is found from the
// ratio of the two sums.
#include "sectors.h"

#include <lumora/lumora.h>

#include <array>
#include <cstring>

namespace filmarchive {

namespace {

constexpr std::uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t headeroffset = 12;
constexpr std::size_t subheaderoffset = 16;
constexpr std::size_t mode1edcoffset = 2064;   // EDC over bytes 0..2063
constexpr std::size_t form1edcoffset = 2072;   // EDC over bytes 16..2071
constexpr std::size_t form2edcoffset = 2348;   // EDC over bytes 16..2347, zero when absent
constexpr std::size_t pparityoffset = 2076;
constexpr std::size_t qparityoffset = 2248;
constexpr std::uint8_t form2flag = 0x20;       // in the subheader's submode byte
constexpr int maxmendrounds = 4;

struct Tables {
    // edc[0] by byte; edc[k] the same byte k places further back, for eight
    // bytes at a step.
    std::array<std::array<std::uint32_t, 256>, 8> edc{};
    std::array<std::uint8_t, 256> exponent{};  // alpha^i
    std::array<int, 256> logarithm{};          // i for alpha^i; -1 for zero
    Tables()
    {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = value >> 1 ^ (value & 1 ? 0xD8018001u : 0);  // 0x8001801B reflected
            edc[0][i] = value;
        }
        for (std::size_t k = 1; k < edc.size(); ++k)
            for (std::uint32_t i = 0; i < 256; ++i)
                edc[k][i] = edc[k - 1][i] >> 8 ^ edc[0][edc[k - 1][i] & 0xFF];
        logarithm.fill(-1);
        unsigned value = 1;
        for (int i = 0; i < 255; ++i) {
            exponent[i] = static_cast<std::uint8_t>(value);
            logarithm[value] = i;
            value = value << 1 ^ (value & 0x80 ? 0x11D : 0);
        }
        exponent[255] = exponent[0];
    }
};
const Tables tables;

std::uint8_t multiply(std::uint8_t value, int power)
{
    if (value == 0)
        return 0;
    return tables.exponent[(tables.logarithm[value] + power) % 255];
}

std::uint32_t readlittle(const std::uint8_t* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
}

std::uint8_t bcd(unsigned value) { return static_cast<std::uint8_t>(value / 10 << 4 | value % 10); }

// The byte offsets of the symbols of one codeword: P codeword `column`
// (0..85) or Q codeword `diagonal` (0..51), data symbols then parity.
struct Codeword {
    std::array<std::size_t, 45> at{};
    int size = 0;
};

Codeword pcodeword(int column)
{
    Codeword word;
    const int minor = column & 1, major = column >> 1;
    for (int row = 0; row < 24; ++row)
        word.at[word.size++] = headeroffset + 2 * (43 * row + major) + minor;
    word.at[word.size++] = pparityoffset + 2 * major + minor;
    word.at[word.size++] = pparityoffset + 86 + 2 * major + minor;
    return word;
}

Codeword qcodeword(int diagonal)
{
    Codeword word;
    const int minor = diagonal & 1, major = diagonal >> 1;
    for (int step = 0; step < 43; ++step)
        word.at[word.size++] = headeroffset + 2 * ((43 * major + 44 * step) % 1118) + minor;
    word.at[word.size++] = qparityoffset + 2 * major + minor;
    word.at[word.size++] = qparityoffset + 52 + 2 * major + minor;
    return word;
}

struct Codewords {
    std::array<Codeword, 86> p;
    std::array<Codeword, 52> q;
    Codewords()
    {
        for (int i = 0; i < 86; ++i)
            p[i] = pcodeword(i);
        for (int i = 0; i < 52; ++i)
            q[i] = qcodeword(i);
    }
};
const Codewords codewords;

// The two sums of a codeword; both zero when it holds.
void syndromes(const std::uint8_t* sector, const Codeword& word, std::uint8_t& plain,
               std::uint8_t& weighted)
{
    plain = weighted = 0;
    for (int j = 0; j < word.size; ++j) {
        const std::uint8_t value = sector[word.at[j]];
        plain ^= value;
        weighted = static_cast<std::uint8_t>(multiply(weighted, 1) ^ value);
    }
}

// Mends one wrong symbol of a codeword; true when it changed a byte.
bool mendcodeword(std::uint8_t* sector, const Codeword& word)
{
    std::uint8_t plain = 0, weighted = 0;
    syndromes(sector, word, plain, weighted);
    if (plain == 0 || weighted == 0)
        return false;  // holds, or more than one symbol wrong
    const int power = (tables.logarithm[weighted] - tables.logarithm[plain] + 255) % 255;
    if (power >= word.size)
        return false;
    sector[word.at[word.size - 1 - power]] ^= plain;
    return true;
}

// Runs `work` on the sector with its header as the parity covers it.
template <typename Work>
auto withparityheader(std::uint8_t* sector, SectorMode mode, Work work)
{
    std::uint8_t header[4];
    std::memcpy(header, sector + headeroffset, 4);
    if (mode == SectorMode::Mode2)
        std::memset(sector + headeroffset, 0, 4);
    const auto result = work();
    if (mode == SectorMode::Mode2)
        std::memcpy(sector + headeroffset, header, 4);
    return result;
}

bool allhold(const std::uint8_t* sector)
{
    std::uint8_t plain = 0, weighted = 0;
    for (const Codeword& word : codewords.p) {
        syndromes(sector, word, plain, weighted);
        if (plain || weighted)
            return false;
    }
    for (const Codeword& word : codewords.q) {
        syndromes(sector, word, plain, weighted);
        if (plain || weighted)
            return false;
    }
    return true;
}

bool isform2(const std::uint8_t* sector)
{
    // The subheader is written twice; a sector whose copies disagree is
    // taken for Form 1, whose parity can mend them.
    return std::memcmp(sector + 16, sector + 20, 4) == 0 && (sector[18] & form2flag);
}

bool edcholds(const std::uint8_t* sector, SectorMode mode)
{
    if (mode == SectorMode::Mode1)
        return sectoredc(sector, mode1edcoffset) == readlittle(sector + mode1edcoffset);
    if (isform2(sector)) {
        const std::uint32_t stored = readlittle(sector + form2edcoffset);
        return stored == 0 || sectoredc(sector + subheaderoffset, form2edcoffset - subheaderoffset) ==
                                  stored;
    }
    return sectoredc(sector + subheaderoffset, form1edcoffset - subheaderoffset) ==
           readlittle(sector + form1edcoffset);
}

// The address a header names, or -1 when its bytes are no address.
long headeraddress(const std::uint8_t* header)
{
    long value = 0;
    const int limits[3] = {100, 60, 75};
    for (int i = 0; i < 3; ++i) {
        const int high = header[i] >> 4, low = header[i] & 15;
        if (high > 9 || low > 9 || high * 10 + low >= limits[i])
            return -1;
        value = value * limits[i] + high * 10 + low;
    }
    return value - long(sectoraddressoffset);
}

int differingbytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t count)
{
    int differing = 0;
    for (std::size_t i = 0; i < count; ++i)
        differing += a[i] != b[i];
    return differing;
}

}  // namespace

std::uint32_t sectoredc(const std::uint8_t* data, std::size_t count)
{
    const auto& table = tables.edc;
    std::uint32_t edc = 0;
    std::size_t i = 0;
    // Eight bytes at a step; the portable path takes them one by one.
    if (pm_fastpaths() != PM_PATHS_PORTABLE)
        for (; i + 8 <= count; i += 8) {
            const std::uint32_t low = edc ^ readlittle(data + i);
            const std::uint32_t high = readlittle(data + i + 4);
            edc = table[7][low & 0xFF] ^ table[6][low >> 8 & 0xFF] ^ table[5][low >> 16 & 0xFF] ^
                  table[4][low >> 24] ^ table[3][high & 0xFF] ^ table[2][high >> 8 & 0xFF] ^
                  table[1][high >> 16 & 0xFF] ^ table[0][high >> 24];
        }
    for (; i < count; ++i)
        edc = edc >> 8 ^ table[0][(edc ^ data[i]) & 0xFF];
    return edc;
}

void sectorheader(std::uint8_t* sector, std::uint32_t address, SectorMode mode)
{
    const std::uint32_t position = address + sectoraddressoffset;
    std::memcpy(sector, sync, sizeof sync);
    sector[12] = bcd(position / (60 * 75));
    sector[13] = bcd(position / 75 % 60);
    sector[14] = bcd(position % 75);
    sector[15] = static_cast<std::uint8_t>(mode);
}

bool sectorparityholds(const std::uint8_t* sector, SectorMode mode)
{
    std::uint8_t copy[rawsectorsize];
    std::memcpy(copy, sector, rawsectorsize);
    return withparityheader(copy, mode, [&] { return allhold(copy); });
}

bool mendsector(std::uint8_t* sector, SectorMode mode)
{
    return withparityheader(sector, mode, [&] {
        for (int round = 0; round < maxmendrounds; ++round) {
            bool changed = false;
            for (const Codeword& word : codewords.p)
                changed = mendcodeword(sector, word) || changed;
            for (const Codeword& word : codewords.q)
                changed = mendcodeword(sector, word) || changed;
            if (!changed)
                break;
        }
        return allhold(sector);
    });
}

std::size_t useroffset(SectorMode mode) { return mode == SectorMode::Mode1 ? 16 : 24; }

SectorCheck checksector(std::uint8_t* sector, std::uint32_t address, SectorMode mode)
{
    std::uint8_t expected[16];
    sectorheader(expected, address, mode);
    const bool syncholds = std::memcmp(sector, expected, sizeof sync) == 0;
    const bool headerholds = std::memcmp(sector + 12, expected + 12, 4) == 0;
    const bool edcfine = edcholds(sector, mode);
    if (syncholds && headerholds && edcfine)
        return {};

    SectorCheck check;
    check.problem = !edcfine ? "EDC mismatch" : !syncholds ? "sync damaged" : "header damaged";
    const auto unreadable = [&](const std::string& why) {
        check.state = SectorState::Unreadable;
        check.problem = why;
        return check;
    };
    std::uint8_t mended[rawsectorsize];
    std::memcpy(mended, sector, rawsectorsize);
    std::memcpy(mended, sync, sizeof sync);
    if (mode == SectorMode::Mode1) {
        // The header lies under the EDC and the parity: it is mended with
        // the data, and must then name this sector.
        mendsector(mended, mode);
        if (!edcholds(mended, mode))
            return unreadable(check.problem + ", beyond repair");
        if (std::memcmp(mended + 12, expected + 12, 4) != 0) {
            const long named = headeraddress(mended + 12);
            return unreadable(named < 0 || mended[15] != 1
                                  ? std::string("header damaged beyond repair")
                                  : "holds sector " + std::to_string(named) + " instead");
        }
    } else {
        // The Mode 2 header lies outside the EDC and the parity: one wrong
        // byte of it is mended, more mean the sector may be another one.
        if (differingbytes(mended + 12, expected + 12, 4) > 1) {
            const long named = headeraddress(mended + 12);
            return unreadable(named < 0 || mended[15] != 2
                                  ? std::string("header damaged beyond repair")
                                  : "holds sector " + std::to_string(named) + " instead");
        }
        std::memcpy(mended + 12, expected + 12, 4);
        if (!edcholds(mended, mode)) {
            if (isform2(mended))
                return unreadable("EDC mismatch in a Form 2 sector, which has no parity");
            mendsector(mended, mode);
            if (!edcholds(mended, mode))
                return unreadable("EDC mismatch, beyond repair");
        }
    }
    std::memcpy(sector, mended, rawsectorsize);
    check.state = SectorState::Repaired;
    return check;
}

}  // namespace filmarchive
