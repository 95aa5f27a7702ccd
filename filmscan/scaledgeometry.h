// The region of a picture at the resolution of the stored data, as the
// decoders of plain pictures and of residuals take it, with the checks of the
// planes they fill.
#pragma once

#include "geometry.h"
#include "planes.h"
#include "reporter.h"

#include <cstdint>

// The region of an ImageGeometry at the resolution of the stored data: a
// positive step k multiplies by k, a negative step -k divides by k
// (unsigned, truncating).
struct ScaledGeometry {
    std::int32_t fullwidth;
    std::int32_t fullheight;
    std::int32_t left;
    std::int32_t width;
    std::int32_t top;
    std::int32_t height;
};

inline std::int32_t scalevalue(std::int32_t value, int step)
{
    const auto unsignedvalue = static_cast<std::uint32_t>(value);
    if (step > 0)
        return static_cast<std::int32_t>(unsignedvalue * static_cast<std::uint32_t>(step));
    return static_cast<std::int32_t>(unsignedvalue / (0u - static_cast<std::uint32_t>(step)));
}

inline ScaledGeometry scalegeometry(const ImageGeometry& geometry, int step)
{
    if (step == 0)
        report(ErrorCode::internal);
    return {scalevalue(geometry.fullwidth, step), scalevalue(geometry.fullheight, step),
            scalevalue(geometry.regionx, step),   scalevalue(geometry.regionwidth, step),
            scalevalue(geometry.regiony, step),   scalevalue(geometry.regionheight, step)};
}

// Every region value must be even, so that chroma halves it exactly.
inline void checkeven(const ScaledGeometry& scaled)
{
    if (scaled.left & 1)
        report(ErrorCode::internal);
    if (scaled.width & 1)
        report(ErrorCode::internal);
    if (scaled.top & 1)
        report(ErrorCode::internal);
    if (scaled.height & 1)
        report(ErrorCode::internal);
}

inline bool planeholds(const Plane* plane, std::int64_t width, std::int64_t height)
{
    return plane->data && plane->allocwidth >= width && plane->allocheight >= height;
}

inline bool planeis(const Plane* plane, std::int64_t width, std::int64_t height)
{
    return plane->data && plane->width == width && plane->height == height;
}
