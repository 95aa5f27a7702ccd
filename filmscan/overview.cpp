// The drivers of overview files: one output file per thumbnail
// (<output>0001, <output>0002, ...), or one contact sheet of all thumbnails
// pasted into a grid of cells. The overview header sector names the number of
// thumbnails and each one's orientation.
#include "overview.h"

#include "bytes.h"
#include "color.h"
#include "drivers.h"
#include "format.h"
#include "geometry.h"
#include "input.h"
#include "orientation.h"
#include "packlayout.h"
#include "planes.h"
#include "reporter.h"
#include "settings.h"
#include "state.h"
#include "streams.h"
#include "tools.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

// The overview file's header and thumbnail sectors.
using namespace packlayout;

namespace {

// Only the attribute bytes that fit in the header sector exist.
constexpr int maxthumbnails = sectorsize - overviewattributesoffset;

struct OverviewHeader {
    unsigned char bytes[sectorsize];
    int count() const { return bigendian16(bytes + overviewcountoffset); }
    // The orientation option in force, else the thumbnail's attribute byte.
    int orientation(int thumbnail) const
    {
        if (settings.orientation != orientauto)
            return settings.orientation;
        return orientationofbyte(bytes[overviewattributesoffset + thumbnail]);
    }
};

void readoverviewheader(Input& input, OverviewHeader& header)
{
    seeksector(input, 0);
    if (!readbytes(input, header.bytes, sectorsize))
        report(ErrorCode::reading);
    if (header.count() > maxthumbnails)
        reportfailure(Failure::toomanythumbnails, nullptr, header.count(), maxthumbnails);
}

void resetplanestart(Plane* plane)
{
    if (plane)
        plane->data = plane->base;
}

// Reads thumbnail `thumbnail` into the planes at the geometry, the chroma
// doubled to luma size. Returns false when the file ends before it.
bool readthumbnail(Input& input, const ImageGeometry& geometry, int thumbnail)
{
    seeksector(input, firstthumbnailsector + std::int64_t{sectorsperthumbnail} * thumbnail);
    const ErrorCode result = readplain(input, geometry, 1, luma, chroma1, chroma2);
    if (result == ErrorCode::reading)
        return false;
    report(result);
    interpolatechroma();
    return true;
}

}  // namespace

void extractoverview(Input& input)
{
    ImageGeometry geometry = regiongeometry(thumbnailwidth, thumbnailheight, 4);
    allocateregionplanes(geometry);
    OverviewHeader header;
    readoverviewheader(input, header);

    for (int thumbnail = 0; thumbnail < header.count(); ++thumbnail) {
        // Undo what cropping or shrinking did to the previous thumbnail.
        geometry = regiongeometry(thumbnailwidth, thumbnailheight, 4);
        resetplanestart(luma);
        resetplanestart(chroma1);
        resetplanestart(chroma2);

        if (!readthumbnail(input, geometry, thumbnail))
            return;  // the thumbnails present have been written
        colconvert(geometry, luma, chroma1, chroma2);

        const std::string name = std::string(settings.outputpath) + [&] {
            char number[16];
            std::snprintf(number, sizeof number, "%04d", thumbnail + 1);
            return std::string(number);
        }();
        writeoutput(name.c_str(), geometry, luma, chroma1, chroma2, header.orientation(thumbnail));
        // The PostScript writers leave the file open for this driver to
        // close; the PPM and PGM writers have closed it already.
        if (!finishoutput())
            report(ErrorCode::writing);
    }
}

void extractcontact(Input& input)
{
    constexpr int width = thumbnailwidth;
    constexpr int height = thumbnailheight;
    OverviewHeader header;
    readoverviewheader(input, header);
    const int count = header.count();
    if (count == 0)
        reportfailure(Failure::nothumbnails);
    const int columns = settings.sheetwidth;
    const int rows = (count + columns - 1) / columns;

    int cellwidth = std::max(width, height);
    int cellheight = cellwidth;
    if (settings.orientation == orientnone || settings.orientation == orienthead) {
        cellwidth = width;
        cellheight = height;
    } else if (settings.orientation == orientright || settings.orientation == orientleft) {
        cellwidth = height;
        cellheight = width;
    }
    const int sheetwidth = columns * cellwidth;
    const int sheetheight = rows * cellheight;

    ImageGeometry sheetgeometry = regiongeometry(sheetwidth, sheetheight, 4);
    const ImageGeometry thumbgeometry = regiongeometry(width, height, 4);
    allocateregionplanes(thumbgeometry);

    // The sheet background is neutral grey in YCC, where the thumbnails are
    // pasted.
    Plane sheetluma;
    Plane sheetchroma1;
    Plane sheetchroma2;
    const bool colour = chroma1 != nullptr;
    Plane* const sheet[3] = {&sheetluma, colour ? &sheetchroma1 : nullptr,
                             colour ? &sheetchroma2 : nullptr};
    const std::uint8_t background[3] = {128, 156, 137};
    for (int k = 0; k < 3; ++k) {
        if (!sheet[k])
            continue;
        planealloc(sheet[k], static_cast<std::uint32_t>(sheetwidth),
                   static_cast<std::uint32_t>(sheetheight));
        sheet[k]->width = static_cast<std::uint32_t>(sheetwidth);
        sheet[k]->height = static_cast<std::uint32_t>(sheetheight);
        planefill(sheet[k], background[k]);
    }
    Plane* const thumbnailplanes[3] = {luma, chroma1, chroma2};

    for (int thumbnail = 0; thumbnail < count; ++thumbnail) {
        if (!readthumbnail(input, thumbgeometry, thumbnail))
            break;  // the cells left are background
        const auto left = static_cast<std::uint32_t>(cellwidth * (thumbnail % columns));
        const auto top = static_cast<std::uint32_t>(cellheight * (thumbnail / columns));
        for (int k = 0; k < 3; ++k)
            if (sheet[k])
                planepaste(sheet[k], left, static_cast<std::uint32_t>(cellwidth), top,
                           static_cast<std::uint32_t>(cellheight), thumbnailplanes[k],
                           header.orientation(thumbnail));
    }

    colconvert(sheetgeometry, sheet[0], sheet[1], sheet[2]);
    writeoutput(settings.outputpath, sheetgeometry, sheet[0], sheet[1], sheet[2],
                settings.sheetorientation);
}
