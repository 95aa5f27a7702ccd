// The files made from a picture for looking at it outside the archive, both
// 8-bit sRGB JPEG with the picture's XMP packet: the thumbnail the index page
// shows (data/thumbnails/NAME.jpg, 256 pixels on its long edge; the contact
// sheet's at its own size) and, when asked, the access copy
// (data/access/NAME.jpg). Made from the picture in memory as it is written,
// or from its file for a picture kept from an earlier run.
#pragma once

#include "access.h"
#include "payload.h"

#include <optional>
#include <string>

namespace filmarchive {

struct DerivedOptions {
    std::optional<AccessOptions> access;  // --access jpeg[:QUALITY] and --access-size
};

// The paths in the bag of the derived files of a picture file's stem (its
// name with any prefix): "data/thumbnails/IMG0001.jpg", "data/access/IMG0001.jpg".
std::string thumbnailpath(const std::string& stem);
std::string accesspath(const std::string& stem);

// Writes the thumbnail and, when asked, the access copy of a picture below
// `scratch` and places them in the bag. Gives the failure, empty when both
// are in place. Only the files in `wanted` are made (both by default).
struct DerivedWanted {
    bool thumbnail = true;
    bool access = true;  // when the options ask for one
};
std::string writederived(const RgbImage& image, Encoding encoding, const EmbeddedText& text,
                         const std::string& stem, bool contactsheet, const DerivedOptions& options,
                         const std::string& scratch, Payload& payload, DerivedWanted wanted = {});

}  // namespace filmarchive
