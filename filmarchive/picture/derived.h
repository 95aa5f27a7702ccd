// The files made from a picture for looking at it outside the archive, both
// 8-bit sRGB JPEG with the picture's XMP packet: the thumbnail the index page
// shows (data/thumbnails/NAME.jpg, 256 pixels on its long edge; the contact
// sheet's at its own size) and, when asked, the access copy
// (data/access/NAME.jpg). Made from the picture's rows as they are written,
// or, for a picture kept from an earlier run, as they are read back from its
// file; placed in the bag after the picture.
#pragma once

#include "access.h"
#include "payload.h"

#include <array>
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

// Which of them to make: both by default (the access copy when the options
// ask for one).
struct DerivedWanted {
    bool thumbnail = true;
    bool access = true;
};

// What the derived files of one picture are made from besides its rows.
struct DerivedPicture {
    std::string stem;  // "IMG0001", with any prefix
    PictureShape shape;
    Encoding encoding = Encoding::Srgb;
    bool contactsheet = false;  // its thumbnail at its own size
    EmbeddedText text;
};

// The derived files of one picture, written below a scratch directory as
// the picture's rows come.
class DerivedFiles {
public:
    // Creates the files wanted. False with a message when one cannot be.
    bool begin(const DerivedPicture& picture, const DerivedOptions& options,
               const std::string& scratch, DerivedWanted wanted, std::string& message);
    // The picture's next row, R, G, B a pixel.
    bool row(const std::uint16_t* samples, std::string& message);
    // Ends the files after the picture's last row.
    bool finish(std::string& message);
    // Moves them into the bag (`replace`: a different file there is
    // replaced); the failure, empty when all are in place.
    std::string place(Payload& payload, bool replace) const;

private:
    struct File {
        bool made = false;
        std::string path;   // in the bag
        std::string local;  // below the scratch directory
        AccessWriter writer;
        std::string digest;
    };
    std::array<File, 2> files_;  // the thumbnail, the access copy
};

// Makes the derived files wanted of a picture file already in the bag,
// reading it back a row at a time, and places them. The failure, empty when
// they are in place.
std::string remakederived(const std::string& picturepath, const DerivedPicture& picture,
                          const DerivedOptions& options, const std::string& scratch,
                          DerivedWanted wanted, Payload& payload);

}  // namespace filmarchive
