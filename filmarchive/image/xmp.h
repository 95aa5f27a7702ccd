// The metadata embedded in every picture, and its XMP packet: RDF/XML text
// that photo managers and ExifTool read from PNG (iTXt), TIFF (tag 700) and
// JPEG (APP1) alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace filmarchive {

// Metadata embedded in the picture files; empty fields are left out. The text
// may hold any bytes: what is not UTF-8 is read as ISO 8859-1 (utf8text).
struct EmbeddedText {
    std::string title;          // the picture's name on the disc
    std::string software;       // this program and the decoder
    std::string datetime;       // scan time, ISO 8601 with "Z" or an offset (parsedatetime)
    std::string make;           // scanner vendor
    std::string model;          // scanner product
    std::string description;    // film, medium, photofinisher in one line
    std::string film;           // the film named by the scene balance code
    std::string photofinisher;  // the photofinisher's name
    double pixelpitch = 0;      // scanner's pixel size in micrometres (11.48); 0 when unknown
    std::string metadata;       // the whole sidecar as compact JSON (PNG only)
};

// A time of day with its offset from UTC.
struct DateTime {
    int year, month, day, hour, minute, second;
    int offsetminutes;  // east of UTC
};

// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM" / "-HH:MM", as the
// header's times are given ("2001-06-27T05:29:36Z"). Anything else, or a
// field out of its range, gives nothing: the time is then left out of the files.
std::optional<DateTime> parsedatetime(std::string_view text);
std::string xmpdatetime(const DateTime& time);   // "2001-06-27T05:29:36+00:00"
std::string exifdatetime(const DateTime& time);  // "2001:06:27 05:29:36"
std::string exifoffset(const DateTime& time);    // "+00:00"

// Scanner pixel pitches accepted (micrometres); others count as unknown.
constexpr double smallestpixelpitch = 0.1;
constexpr double largestpixelpitch = 1000.0;
// The pitch of the sidecar's "scanner_pixel_size_micrometres" ("11.48"):
// digits, a point, digits; 0 (unknown) for anything else.
double parsepixelpitch(std::string_view text);
// Pixels per inch of a scanner pitch in micrometres (11.48 -> 2212.5...);
// nothing when the pitch is unknown or out of range.
std::optional<double> pixelsperinch(double pixelpitch);

// Text for XML or HTML content and attribute values: utf8text, then & < > "
// ' as entities, and the characters XML 1.0 cannot hold (controls other than
// tab, line feed and carriage return; U+FFFE, U+FFFF) as U+FFFD.
std::string xmlescape(std::string_view text);

// The namespace of this program's own XMP properties (prefix "photocd"):
// photocd:Film and photocd:Photofinisher.
extern const char* const photocdnamespace;

// The packet of a picture of the given media type ("image/png"): the scan time
// as xmp:CreateDate and exif:DateTimeDigitized with its offset, tiff:Make,
// tiff:Model, xmp:CreatorTool, dc:title, dc:description, dc:format and the
// photocd: fields. No padding; UTF-8 without a byte order mark outside the
// xpacket header.
std::string xmppacket(const EmbeddedText& text, std::string_view mediatype);

}  // namespace filmarchive
