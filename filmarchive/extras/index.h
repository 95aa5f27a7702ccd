// The disc's index: data/index.csv, one row per picture, and data/index.html,
// one static page with the contact sheet and a thumbnail, the key metadata
// and the status of every picture. Both are made from plain records, so any
// caller (or test) can make them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace filmarchive {

// What became of a picture, as its sidecar records it: written clean,
// repaired by the decoder, incomplete (a 64Base picture whose files lack
// rows), written at a lower resolution than its pack claims, or failed.
enum class PictureStatus { Clean, Repaired, Incomplete, LowerResolution, Failed };
// "clean", "repaired", "incomplete", "lower resolution", "failed".
const char* statusname(PictureStatus status);

// One picture of the index. Paths are relative to data/, where the index
// files are; text may hold any bytes (see utf8text).
struct IndexRecord {
    std::string name;         // the picture's name, "IMG0001"
    std::string file;         // picture file, "IMG0001.png"; empty when it failed
    std::string source;       // the pack on the disc, "PHOTO_CD/IMAGES/IMG0001.PCD"
    std::string resolution;   // resolution written, "16Base"; empty when it failed
    int width = 0;            // of the picture file; 0 when it failed
    int height = 0;           //
    std::string orientation;  // as the header gives it, in words
    std::string film;         // film name; empty when unknown
    std::string scantime;     // ISO 8601 as in the sidecar; empty when unknown
    PictureStatus status = PictureStatus::Clean;
    std::string sha256;                 // hex digest of the picture file; empty when it failed
    std::string thumbnail;              // "thumbnails/IMG0001.jpg"; empty when there is none
    std::vector<std::string> messages;  // the decoder's messages, or why it failed
    std::string access = {};            // "access/IMG0001.jpg"; empty when there is none
};

struct IndexPage {
    std::string title;         // the disc's name
    std::string contactsheet;  // "OVERVIEW.png"; empty when the disc has none
    std::string software;      // named at the foot of the page
};

// A field as RFC 4180 writes it: in double quotes, inner quotes doubled, when
// it holds a comma, a quote, a carriage return or a line feed; as it is
// otherwise. A field a spreadsheet would run as a formula (starting with
// "=", "+", "-", "@", a tab or a carriage return) gets a "'" before it,
// quoted; so does one starting with "'", so that the text is always the
// cell less one leading "'". The text is made valid UTF-8 first.
std::string csvfield(std::string_view text);

// The CSV text: a header row, then one row per record in the order given;
// lines end in CR LF. Columns: name, file, source, resolution, width,
// height, orientation, film, scan_time, status, sha256, and the picture
// file's mime_type and pronom (width and height empty when 0; the last two
// when there is no file).
std::string indexcsv(const std::vector<IndexRecord>& records);

// A relative path as a link: every byte except letters, digits, "-._~" and
// "/" percent-encoded. Empty for a path that is not plainly relative (empty,
// starting with "/", holding a backslash, an empty, "." or ".." segment), so
// that the page never links outside the bag.
std::string relativelink(std::string_view path);

// The HTML page: no scripts, nothing from the network, every link relative,
// every text escaped (xmlescape). Each thumbnail links to the picture's
// access copy when it has one, else to its file. Pictures that are not
// clean are marked in words and in colour; a failed picture shows why, with
// its thumbnail from the disc's overview file (linking nowhere) when it has
// one.
std::string indexhtml(const IndexPage& page, const std::vector<IndexRecord>& records);

}  // namespace filmarchive
