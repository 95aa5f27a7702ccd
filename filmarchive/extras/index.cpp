// The index files as text.
#include "index.h"

#include "formats.h"
#include "text.h"
#include "xmp.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace filmarchive {

namespace {

// Each status: its name, the class the page marks it with, and its words in
// the page's count (the statuses of every disc always counted).
struct StatusWords {
    // The status this entry describes; wordsof finds the entry by this value.
    PictureStatus status;
    const char* name;
    // The CSS class of the picture's figure, matched by the rules in `style`.
    const char* htmlclass;
    const char* counted;
    // True for the statuses that the page's count always names, even when the count is 0.
    bool always;
};
// The order of these entries is the order of the page's count. For 10 clean pictures and 2 failed
// ones the count reads "10 clean, 0 repaired, 2 failed".
const StatusWords statuswords[] = {
    {PictureStatus::Clean, "clean", "clean", "clean", true},
    {PictureStatus::Repaired, "repaired", "repaired", "repaired", true},
    {PictureStatus::Incomplete, "incomplete", "incomplete", "incomplete", false},
    {PictureStatus::LowerResolution, "lower resolution", "lower", "at a lower resolution", false},
    {PictureStatus::Failed, "failed", "failed", "failed", true},
};

// A status that is not in the table falls back to the first entry, so a name and a class are
// always returned.
const StatusWords& wordsof(PictureStatus status)
{
    for (const StatusWords& words : statuswords)
        if (words.status == status)
            return words;
    return statuswords[0];
}

// Used for the CSV's width and height, so 0 or a negative value becomes an empty cell rather than
// "0".
std::string number(int value) { return value > 0 ? std::to_string(value) : std::string(); }

// These are the bytes that relativelink copies unchanged; every other byte is percent-encoded.
bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Colours and layout, in the page itself: it loads nothing else.
const char style[] =
    R"(body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fff; }
h1 { font-size: 1.6em; }
.sheet { max-width: 100%; border: 1px solid #ccc; }
.pictures { display: flex; flex-wrap: wrap; gap: 1em; }
figure { margin: 0; padding: 0.6em; width: 270px; border: 3px solid #ddd; border-radius: 4px; }
figure img { display: block; max-width: 256px; max-height: 256px; margin: 0 auto; }
figure.repaired { border-color: #e69500; background: #fff6e0; }
figure.incomplete, figure.lower { border-color: #b35900; background: #ffeedd; }
figure.failed { border-color: #c00; background: #ffe8e8; }
.status { font-weight: bold; text-transform: uppercase; font-size: 0.8em; }
.repaired .status { color: #a06000; }
.incomplete .status, .lower .status { color: #b35900; }
.failed .status { color: #c00; }
.overview { font-size: 0.8em; color: #c00; text-align: center; }
.missing { height: 120px; display: flex; align-items: center; justify-content: center;
  color: #c00; font-weight: bold; }
dl { display: grid; grid-template-columns: auto 1fr; gap: 0.1em 0.6em; font-size: 0.85em; margin: 0.4em 0; }
dt { color: #666; }
dd { margin: 0; overflow-wrap: anywhere; }
ul.messages { font-size: 0.8em; padding-left: 1.2em; margin: 0.3em 0; }
footer { margin-top: 2em; font-size: 0.8em; color: #666; }
)";

// A term whose value is empty gets no row, so unknown metadata leaves no blank line on the page.
void row(std::string& out, const char* term, std::string_view value)
{
    if (value.empty())
        return;
    out += "<dt>";
    out += term;
    out += "</dt><dd>";
    out += xmlescape(value);
    out += "</dd>";
}

// Writes one figure for the record. The thumbnail links to the access copy when there is one, else
// to the picture file. A record with no file links nowhere, even if it has an access path.
void picture(std::string& out, const IndexRecord& record)
{
    const std::string name = xmlescape(record.name);
    const std::string file = relativelink(record.file);
    const std::string access = relativelink(record.access);
    const std::string target = file.empty() ? std::string() : access.empty() ? file : access;
    const std::string thumbnail = relativelink(record.thumbnail);
    out += "<figure class=\"";
    out += wordsof(record.status).htmlclass;
    out += "\">\n";
    if (!thumbnail.empty()) {
        const std::string image = "<img src=\"" + thumbnail + "\" alt=\"" + name + "\">";
        // A thumbnail with no target is shown without a link.
        out += target.empty() ? image : "<a href=\"" + target + "\">" + image + "</a>";
        // A thumbnail with no picture file can only have come from the overview, so the page says
        // so under it.
        if (file.empty())
            out += "<div class=\"overview\">thumbnail from the overview file</div>";
    } else {
        out += "<div class=\"missing\">no picture</div>";
    }
    out += "\n<figcaption><strong>" + name + "</strong> <span class=\"status\">";
    out += statusname(record.status);
    out += "</span>\n<dl>";
    row(out, "File", record.file);
    row(out, "Access copy", record.access);
    // The written resolution and the pixel size are joined, for example "16Base, 3072 × 2048". The
    // pixel size is added only when both sides are positive.
    std::string size = record.resolution;
    if (record.width > 0 && record.height > 0)
        size += (size.empty() ? "" : ", ") + std::to_string(record.width) + " \u00d7 " +
                std::to_string(record.height);
    row(out, "Size", size);
    row(out, "Orientation", record.orientation);
    row(out, "Film", record.film);
    row(out, "Scanned", record.scantime);
    row(out, "Source", record.source);
    row(out, "SHA-256", record.sha256);
    out += "</dl>\n";
    if (!record.messages.empty()) {
        out += "<ul class=\"messages\">";
        for (const std::string& message : record.messages)
            out += "<li>" + xmlescape(message) + "</li>";
        out += "</ul>\n";
    }
    out += "</figcaption>\n</figure>\n";
}

}  // namespace

const char* statusname(PictureStatus status) { return wordsof(status).name; }

std::string csvfield(std::string_view text)
{
    // A spreadsheet takes a cell starting with one of these for a formula;
    // "'" is the mark put before such a cell, so a cell starting with it
    // gets one too.
    static constexpr std::string_view formulastarts = "=+-@\t\r'";
    const std::string valid = utf8text(text);
    // The first byte is tested after the text has been made valid UTF-8, so the test sees what the
    // file will hold. For example "-5" becomes "'-5" in quotes and "a,b" becomes "a,b" in quotes.
    const bool formula = !valid.empty() && formulastarts.find(valid.front()) != std::string::npos;
    if (!formula && valid.find_first_of(",\"\r\n") == std::string::npos)
        return valid;
    std::string out = formula ? "\"'" : "\"";
    for (const char c : valid) {
        // Each inner quote is written twice, as RFC 4180 requires.
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string indexcsv(const std::vector<IndexRecord>& records)
{
    std::string out = "name,file,source,resolution,width,height,orientation,film,scan_time,"
                      "status,sha256,mime_type,pronom\r\n";
    for (const IndexRecord& r : records) {
        // The format is looked up even for an empty file name, but its result is used only when
        // there is a file.
        const FileFormat format = fileformat(r.file);
        // There are thirteen fields, in the same order as the thirteen columns of the header row.
        const std::array<std::string, 13> fields = {
            r.name,
            r.file,
            r.source,
            r.resolution,
            number(r.width),
            number(r.height),
            r.orientation,
            r.film,
            r.scantime,
            statusname(r.status),
            r.sha256,
            r.file.empty() ? "" : format.mimetype,
            r.file.empty() || !format.pronom ? "" : format.pronom,
        };
        // A comma goes before every field except the first.
        for (std::size_t i = 0; i < fields.size(); ++i)
            out += (i ? "," : "") + csvfield(fields[i]);
        out += "\r\n";
    }
    return out;
}

std::string relativelink(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos)
        return {};
    std::string out;
    std::size_t start = 0;
    // The test is `<=` so that a path ending in "/" produces a last, empty segment, and that
    // segment makes the whole path rejected.
    while (start <= path.size()) {
        // When there is no further "/", find returns npos, and min clamps it to the path's end so
        // the last segment reaches the end.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return {};
        for (const char c : segment) {
            const auto byte = static_cast<unsigned char>(c);
            if (unreserved(byte)) {
                out += c;
            } else {
                char escaped[4];
                // Four bytes hold "%" and two hex digits plus the terminating NUL. For example, a
                // space becomes "%20".
                std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
                out += escaped;
            }
        }
        if (end < path.size())
            out += '/';
        start = end + 1;
    }
    return out;
}

std::string indexhtml(const IndexPage& page, const std::vector<IndexRecord>& records)
{
    std::string counts;
    // Statuses with no pictures are named only if they are marked `always`.
    for (const StatusWords& words : statuswords) {
        const auto count = std::count_if(records.begin(), records.end(), [&](const IndexRecord& r) {
            return r.status == words.status;
        });
        if (count > 0 || words.always)
            counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + words.counted;
    }
    const std::string title = xmlescape(page.title.empty() ? "Photo CD" : page.title);
    // The Content-Security-Policy allows no scripts or fetches: only images from the page's own
    // origin and the inline style.
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                      "'none'; img-src 'self'; style-src 'unsafe-inline'\">\n"
                      "<title>" +
                      title + "</title>\n<style>\n" + style + "</style>\n</head>\n<body>\n";
    out += "<h1>" + title + "</h1>\n<p>" + std::to_string(records.size()) + " pictures: " + counts +
           ". <a href=\"index.csv\">index.csv</a></p>\n";
    // A contact sheet path that relativelink rejects, or an empty one, leaves out the whole
    // section.
    if (const std::string sheet = relativelink(page.contactsheet); !sheet.empty())
        out += "<h2>Contact sheet</h2>\n<a href=\"" + sheet + "\"><img class=\"sheet\" src=\"" +
               sheet + "\" alt=\"The disc's contact sheet\"></a>\n";
    out += "<h2>Pictures</h2>\n<div class=\"pictures\">\n";
    for (const IndexRecord& record : records)
        picture(out, record);
    out += "</div>\n";
    if (!page.software.empty())
        out += "<footer>Made by " + xmlescape(page.software) + ".</footer>\n";
    out += "</body>\n</html>\n";
    return out;
}

}  // namespace filmarchive
