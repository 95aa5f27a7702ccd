// The image plane: one buffer of 8-bit samples, and the addressing of its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// One buffer of 8-bit samples. Sample (x, y) of the current picture lies at
// data + y * allocwidth + x.
struct Plane {
    std::uint32_t allocwidth = 0;
    std::uint32_t allocheight = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t* data = nullptr;
    std::uint8_t* base = nullptr;
    std::unique_ptr<std::uint8_t[]> storage;  // owns base
};

// The first sample of row `y` of the current picture.
inline std::uint8_t* planerow(Plane* plane, std::size_t y)
{
    return plane->data + y * plane->allocwidth;
}

inline const std::uint8_t* planerow(const Plane* plane, std::size_t y)
{
    return plane->data + y * plane->allocwidth;
}
