// The metadata embedded in every picture, and its XMP packet: RDF/XML text
// that photo managers and ExifTool read from PNG (iTXt), TIFF (tag 700) and
// JPEG (APP1) alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace filmarchive {

// Metadata embedded in the picture files; empty fields are left out. The text
// may hold any bytes: what is not UTF-8 is read as ISO 8859-1 (utf8text).
struct EmbeddedText {
    std::string title;          // the picture's name on the disc
    std::string software;       // this program and the decoder
    std::string datetime;       // scan time, ISO 8601 with "Z" or an offset (parsedatetime)
    std::string make;           // scanner vendor, its spaces tidied (tidyspaces)
    std::string model;          // scanner product, the same
    std::string description;    // film, medium, photofinisher in one line
    std::string film;           // the film named by the scene balance code
    std::string photofinisher;  // the photofinisher's name
    double pixelpitch = 0;      // scanner's pixel size in micrometres (11.48); 0 when unknown
    int scanedge = 0;           // the long edge of the pack's scan in pixels; 0: the picture's
    std::vector<std::string> creators;  // who took the pictures (--creator)
    std::string rights;                 // who holds the rights (--rights)
    std::string datetaken;              // when they were taken, as parsedatetaken reads it
    std::string metadata;               // the whole sidecar as compact JSON (PNG only)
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

// When a picture was taken, as the user gives it: a year ("1987"), a month
// ("1987-06"), a day ("1987-06-14") or a time on a day, to the minute or
// the second, with an optional "Z" or offset ("1987-06-14T15:20",
// "1987-06-14T15:20:05+02:00").
struct DateTaken {
    int year = 0;
    int month = 0;  // 0 when not given, and then no day either
    int day = 0;    // 0 when not given, and then no time either
    bool hastime = false;
    int hour = 0, minute = 0, second = 0;
    bool hasoffset = false;
    int offsetminutes = 0;  // east of UTC
};
// Nothing for anything else, or for a field out of its range.
std::optional<DateTaken> parsedatetaken(std::string_view text);
// EXIF's "YYYY:MM:DD HH:MM:SS", the parts not given as spaces, as EXIF
// writes what is unknown ("1987:06:     :  :  ").
std::string exifdatetaken(const DateTaken& date);
// "+HH:MM", empty without an offset.
std::string exifoffset(const DateTaken& date);

// Scanner pixel pitches accepted (micrometres); others count as unknown.
constexpr double smallestpixelpitch = 0.1;
constexpr double largestpixelpitch = 1000.0;
// The pitch of the sidecar's "scanner_pixel_size_micrometres" ("11.48"):
// digits, a point, digits; 0 (unknown) for anything else.
double parsepixelpitch(std::string_view text);
// Pixels per inch of a scanner pitch in micrometres (11.48 -> 2212.5...);
// nothing when the pitch is unknown or out of range.
std::optional<double> pixelsperinch(double pixelpitch);
// Pixels per inch of a picture of this size made from the pack's scan: the
// frame is the scanner's pitch times the scan's long edge, and the picture
// spans it, whatever its resolution (a 768-pixel Base picture of a 3072-pixel
// scan at 11.48 micrometres: 553.1). Nothing when the pitch is unknown.
std::optional<double> pixelsperinch(const EmbeddedText& text, int width, int height);

// Text for XML or HTML content and attribute values: utf8text, then & < > "
// ' as entities, and the characters XML 1.0 cannot hold (controls other than
// tab, line feed and carriage return; U+FFFE, U+FFFF) as U+FFFD.
std::string xmlescape(std::string_view text);

// The namespace of this program's own XMP properties (prefix "photocd"):
// photocd:Film and photocd:Photofinisher.
extern const char* const photocdnamespace;

// The packet of a picture of the given media type ("image/png"): the scan time
// as xmp:CreateDate and exif:DateTimeDigitized with its offset, tiff:Make,
// tiff:Model, xmp:CreatorTool, dc:title, dc:description, dc:format, the
// creators as dc:creator, the rights as dc:rights, the date taken as
// photoshop:DateCreated and exif:DateTimeOriginal, and the photocd: fields. No padding; UTF-8
// without a byte order mark outside the xpacket header.
std::string xmppacket(const EmbeddedText& text, std::string_view mediatype);

}  // namespace filmarchive
