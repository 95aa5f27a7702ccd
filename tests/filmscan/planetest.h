// Fixtures shared by the in-process tests of the converter's units: planes
// built from rows of samples, the picture a plane holds, the message of an
// operation that ends in a report, and the geometry and channel descriptor a
// decoder is handed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extension.h"
#include "geometry.h"
#include "packlayout.h"
#include "planes.h"
#include "reporter.h"
#include "tools.h"

using Rows = std::vector<std::vector<int>>;

// A plane with a buffer of allocwidth x allocheight, every byte `fill`,
// holding a picture of width x height.
inline Plane makeplane(std::uint32_t allocwidth, std::uint32_t allocheight, std::uint32_t width,
                       std::uint32_t height, std::uint8_t fill = 0)
{
    Plane plane;
    planealloc(&plane, allocwidth, allocheight);
    planefill(&plane, fill);
    plane.width = width;
    plane.height = height;
    return plane;
}

// A plane whose picture is `rows`, in a buffer of the given size whose other
// bytes are `padding`.
inline Plane planeof(const Rows& rows, std::uint32_t allocwidth, std::uint32_t allocheight,
                     std::uint8_t padding = 0xEE)
{
    Plane plane = makeplane(allocwidth, allocheight, static_cast<std::uint32_t>(rows[0].size()),
                            static_cast<std::uint32_t>(rows.size()), padding);
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            plane.data[y * allocwidth + x] = static_cast<std::uint8_t>(rows[y][x]);
    return plane;
}

// The current picture of a plane.
inline Rows picture(const Plane& plane)
{
    Rows rows(plane.height, std::vector<int>(plane.width));
    for (std::uint32_t y = 0; y < plane.height; ++y)
        for (std::uint32_t x = 0; x < plane.width; ++x)
            rows[y][x] = plane.data[static_cast<std::size_t>(y) * plane.allocwidth + x];
    return rows;
}

// Every byte of a plane's buffer.
inline std::vector<std::uint8_t> buffer(const Plane& plane)
{
    return {plane.base, plane.base + std::size_t{plane.allocwidth} * plane.allocheight};
}

// Runs an operation that must end in a report; returns what it printed.
inline std::string reportof(const std::function<void()>& operation)
{
    testing::internal::CaptureStderr();
    EXPECT_THROW(operation(), FilmscanExit);
    return testing::internal::GetCapturedStderr();
}

// What an operation printed, and whether it ended the run with status 9.
struct Outcome {
    bool exited = false;
    std::string err;
};

inline Outcome capture(const std::function<void()>& action)
{
    Outcome outcome;
    testing::internal::CaptureStderr();
    try {
        action();
    } catch (const FilmscanExit& exit) {
        outcome.exited = exit.status == 9;
    }
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

// A picture of fullwidth x fullheight of which the region at (x, y) of
// width x height is wanted.
inline ImageGeometry geometryof(int fullwidth, int fullheight, int x, int width, int y, int height)
{
    ImageGeometry geometry;
    geometry.fullwidth = fullwidth;
    geometry.fullheight = fullheight;
    geometry.regionx = x;
    geometry.regionwidth = width;
    geometry.regiony = y;
    geometry.regionheight = height;
    return geometry;
}

// The descriptor of a 64Base channel whose segment 0 starts at column
// `basecolumn` and whose segments hold `segmentlength` codes.
inline packlayout::ChannelDescriptor descriptorof(int basecolumn, std::uint32_t segmentlength)
{
    packlayout::ChannelDescriptor descriptor;
    descriptor.raw[8] = static_cast<unsigned char>(basecolumn >> 8);
    descriptor.raw[9] = static_cast<unsigned char>(basecolumn);
    for (int byte = 0; byte < 4; ++byte)
        descriptor.raw[10 + byte] = static_cast<unsigned char>(segmentlength >> (24 - 8 * byte));
    parsechanneldescriptor(descriptor);
    return descriptor;
}
