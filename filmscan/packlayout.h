// The layout of a Photo CD image pack and of the files read with it: the
// sector size, the sectors where the stored pictures and sections start, the
// fields of the header sector, the header of an overview file and the records
// of a 64Base information file. Types and constants only, shared by the
// converter and the archiver, so that a place on the disc is written down once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace packlayout {

constexpr int sectorsize = 2048;

// ---------------------------------------------------------- image pack

// The sector of the image pack's header (the pack attributes).
constexpr int headersector = 1;

// The sections of the stored pictures: each starts with one sector of
// attributes, and the picture's rows follow it.
constexpr int base16section = 3;      // Base/16,  192 x 128
constexpr int base4section = 22;      // Base/4,   384 x 256
constexpr int basesection = 95;       // Base,     768 x 512
constexpr int fourbasesection = 384;  // 4Base: luma residuals over Base

// A sector number stored in the pack: 16 bits big-endian at byte `offset` of
// sector `sector`.
struct SectorPointer {
    int sector;
    int offset;
};

// The 4Base section: the pointer to the 16Base section (a number counted
// from sector 385), the Huffman table of the luma residuals, the residuals.
constexpr SectorPointer sixteenbasepointer{387, 510};
constexpr int sixteenbasepointerbias = 385;
constexpr int fourbasehuffman = 388;
constexpr int fourbaseresiduals = 389;

// The 16Base section, counted from its first sector: the pointer to the
// chroma residuals (a number counted from the section's first sector, the
// pointer's sector too), the three Huffman tables, and the luma residuals.
constexpr SectorPointer sixteenbasechromapointer{10, 2};
constexpr int sixteenbasehuffman = 12;
constexpr int sixteenbaseresiduals = 14;

// Where a field lies in the header sector: its offset from the sector's first
// byte and its size in bytes. Numbers are big-endian, text is padded with
// spaces and may end early at a zero byte.
struct HeaderField {
    std::size_t offset;
    std::size_t size;
};
namespace header {
constexpr HeaderField signature{0, 7};
constexpr HeaderField specificationversion{7, 2};
constexpr HeaderField authoringsoftware{9, 2};
constexpr HeaderField magnification{11, 2};
constexpr HeaderField scantime{13, 4};
constexpr HeaderField modificationtime{17, 4};
constexpr HeaderField medium{21, 1};
constexpr HeaderField producttype{22, 20};
constexpr HeaderField scannervendor{42, 20};
constexpr HeaderField scannerproduct{62, 16};
constexpr HeaderField firmwareversion{78, 4};
constexpr HeaderField firmwaredate{82, 8};
constexpr HeaderField serialnumber{90, 20};
constexpr HeaderField pixelsize{110, 2};
constexpr HeaderField workstation{112, 20};
constexpr HeaderField characterset{132, 1};
constexpr HeaderField escapesequence{133, 32};
constexpr HeaderField photofinisher{165, 60};
constexpr HeaderField scenebalancemarker{225, 3};
constexpr HeaderField scenebalancerevision{228, 2};
constexpr HeaderField scenebalancecommand{230, 1};
constexpr HeaderField filmcode{325, 2};
constexpr HeaderField copyrightstatus{331, 1};
constexpr HeaderField copyrightfile{332, 12};
// Bits 0-1 orientation, 2-3 highest resolution, 5-6 compression class.
constexpr HeaderField attributes{1538, 1};
}  // namespace header

// --------------------------------------------------------- overview file

// Sector 0 holds the number of thumbnails (big-endian, bytes 10-11) and from
// byte 12 on one attribute byte per thumbnail, orientation in bits 0-1. Every
// thumbnail is a Base/16 picture stored at full size in its own run of
// sectors after the header.
constexpr int overviewcountoffset = 10;
constexpr int overviewattributesoffset = 12;
constexpr int firstthumbnailsector = 5;
constexpr int sectorsperthumbnail = 18;
constexpr int thumbnailwidth = 192;
constexpr int thumbnailheight = 128;

// ------------------------------------------------ 64Base information file

// The fixed header of the information file and the offsets in it of the
// pointers to the channel list, the file list and the Huffman tables (each
// 32-bit big-endian); the sizes of the records those lists hold.
constexpr int infoheadersize = 60;
constexpr int channellistoffset = 44;
constexpr int filelistoffset = 48;
constexpr int huffmanblockoffset = 56;
constexpr int descriptorsize = 22;
constexpr int filelistentrysize = 16;
constexpr int filenamelength = 12;
constexpr int rowtableentrysize = 24;

// The component record of a channel in the channel list, with the fields the
// decoder uses (big-endian in the record).
struct ChannelDescriptor {
    unsigned char raw[descriptorsize] = {};
    std::uint16_t basecolumn = 0;     // bytes 8-9
    std::uint32_t segmentlength = 0;  // bytes 10-13
    std::uint32_t rowtable = 0;       // bytes 14-17
};

}  // namespace packlayout
