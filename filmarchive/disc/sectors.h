// Raw CD-ROM sectors as a raw disc image holds them: 2,352 bytes of a sync
// pattern, a header (the sector's address and mode), 2,048 bytes of user
// data (after an 8-byte subheader in Mode 2 Form 1), an error-detecting
// code (EDC, a CRC-32 over the data) and error-correcting parity (ECC: P and
// Q Reed-Solomon codes over GF(2^8) across the sector's bytes). A sector is
// checked against the address it should have and its codes; one whose EDC
// fails is mended with the parity where that can be done and checked again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace filmarchive {

constexpr std::size_t rawsectorsize = 2352;
constexpr std::size_t sectorusersize = 2048;
constexpr std::uint32_t sectoraddressoffset = 150;  // sector 0 of a disc is at 00:02:00

enum class SectorMode { Mode1 = 1, Mode2 = 2 };

// The CD-ROM EDC of `count` bytes: a CRC-32 with the polynomial 0x8001801B,
// bits taken least significant first, starting from zero.
std::uint32_t sectoredc(const std::uint8_t* data, std::size_t count);

// The sync pattern and header a sector at this address and mode has.
void sectorheader(std::uint8_t* sector, std::uint32_t address, SectorMode mode);

// Whether every P and Q codeword of the sector holds (the header read as
// zero bytes in Mode 2, whose header the parity does not cover).
bool sectorparityholds(const std::uint8_t* sector, SectorMode mode);

// Mends the sector in place where the P and Q codes can (one wrong byte per
// codeword, rounds of P and Q until nothing more changes); true when every
// codeword holds afterwards.
bool mendsector(std::uint8_t* sector, SectorMode mode);

enum class SectorState { Good, Repaired, Unreadable };
struct SectorCheck {
    SectorState state = SectorState::Good;
    std::string problem;  // what was wrong: "EDC mismatch", "sync damaged", ...
};

// Checks a raw sector read at `address` of a track of this mode: sync,
// header (mode and address), EDC, and for a Mode 1 or Mode 2 Form 1 sector
// whose check fails, the parity's repair and the EDC once more. A repaired
// sector is left mended in place; one beyond repair is left as read.
SectorCheck checksector(std::uint8_t* sector, std::uint32_t address, SectorMode mode);

// Where a checked sector's 2,048 user bytes start.
std::size_t useroffset(SectorMode mode);

}  // namespace filmarchive
