// The image plane: one buffer of 8-bit samples, and the addressing of its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// A plane's buffer, allocated with planebuffer and released with free.
struct FreeBuffer {
    void operator()(std::uint8_t* buffer) const { std::free(buffer); }
};
using PlaneBuffer = std::unique_ptr<std::uint8_t[], FreeBuffer>;

// A buffer of `size` bytes (uninitialised); throws std::bad_alloc when there
// is no memory for it. Large buffers start on a 2 MiB boundary and the kernel
// is asked to back their whole 2 MiB pieces with huge pages where it can, so
// that filling the planes of a 16Base or 64Base picture costs a few hundred
// page faults rather than thousands.
PlaneBuffer planebuffer(std::size_t size);

// One buffer of 8-bit samples. Sample (x, y) of the current picture lies at
// data + y * allocwidth + x.
struct Plane {
    std::uint32_t allocwidth = 0;
    std::uint32_t allocheight = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t* data = nullptr;
    std::uint8_t* base = nullptr;
    PlaneBuffer storage;  // owns base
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
