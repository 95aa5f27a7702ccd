// The XMP packet written as text: a handful of simple properties and two
// language alternatives, every value escaped.
#include "xmp.h"

#include "text.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>

namespace filmarchive {

// Declared as the xmlns:photocd namespace of each packet that xmppacket writes, for the Film and
// Photofinisher properties.
const char* const photocdnamespace = "http://filmarchive.invalid/ns/photocd/1.0/";

namespace {

// Reads count decimal digits starting at at into value, e.g. "0420" gives 420. It returns false at
// the first non-digit, with value partly built. The caller makes sure at + count stays within
// text.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int daysinmonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 is not a leap year, 2000 is. month must be 1 to 12, and callers check
    // that before they check the day.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool xmlcharacter(std::uint32_t code)
{
    // The characters XML 1.0 allows: tab, line feed, carriage return and everything from space up
    // except U+FFFE and U+FFFF.
    return code == 0x09 || code == 0x0A || code == 0x0D ||
           (code >= 0x20 && code != 0xFFFE && code != 0xFFFF);
}

// "<name>value</name>" on a line of its own, left out when the value is empty.
void simpleproperty(std::string& out, const char* name, std::string_view value)
{
    // An empty value gives no element at all rather than an empty one; alternative and sequence do
    // the same.
    if (value.empty())
        return;
    out += "   <";
    out += name;
    out += '>';
    out += xmlescape(value);
    out += "</";
    out += name;
    out += ">\n";
}

// A language alternative with only the default language.
void alternative(std::string& out, const char* name, std::string_view value)
{
    if (value.empty())
        return;
    out += "   <";
    out += name;
    out += ">\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">";
    out += xmlescape(value);
    out += "</rdf:li>\n    </rdf:Alt>\n   </";
    out += name;
    out += ">\n";
}

// An ordered list (rdf:Seq), left out when empty.
void sequence(std::string& out, const char* name, const std::vector<std::string>& values)
{
    if (values.empty())
        return;
    out += "   <";
    out += name;
    out += ">\n    <rdf:Seq>\n";
    for (const std::string& value : values)
        out += "     <rdf:li>" + xmlescape(value) + "</rdf:li>\n";
    out += "    </rdf:Seq>\n   </";
    out += name;
    out += ">\n";
}

}  // namespace

std::optional<DateTaken> parsedatetaken(std::string_view text)
{
    // 0123456789012345678
    // YYYY-MM-DDTHH:MM:SS, cut after the year, the month, the day or the
    // minutes, a time followed by nothing, Z or +HH:MM.
    DateTaken d;
    if (text.size() < 4 || !digits(text, 0, 4, d.year))
        return std::nullopt;
    // One two-digit field at at. The text must reach at + 2, the character before the field must
    // be the given separator, and the value must lie in smallest .. largest; the bounds come
    // largest first.
    const auto field = [&](std::size_t at, char before, int& value, int largest, int smallest) {
        return text.size() >= at + 2 && text[at - 1] == before && digits(text, at, 2, value) &&
               value >= smallest && value <= largest;
    };
    std::size_t used = 4;
    // Each part is read only if text is left, so "1987" stops with just the year and "1987-06"
    // after the month. A part that is begun must be whole.
    if (text.size() > used) {
        if (!field(5, '-', d.month, 12, 1))
            return std::nullopt;
        used = 7;
    }
    if (text.size() > used) {
        // The day's upper bound comes from the month already read, so a 29th of February passes
        // only in leap years.
        if (!field(8, '-', d.day, daysinmonth(d.year, d.month), 1))
            return std::nullopt;
        used = 10;
    }
    if (text.size() > used) {
        if (!field(11, 'T', d.hour, 23, 0) || !field(14, ':', d.minute, 59, 0))
            return std::nullopt;
        d.hastime = true;
        used = 16;
        // Seconds are optional after the minutes.
        if (text.size() > used && text[used] == ':') {
            if (!field(17, ':', d.second, 59, 0))
                return std::nullopt;
            used = 19;
        }
    }
    // A zone is taken only after a time, and only when it ends the text: Z, or a sign and HH:MM.
    // For example, -05:30 gives -330 minutes.
    if (d.hastime && text.size() == used + 1 && text[used] == 'Z') {
        d.hasoffset = true;
        used += 1;
    } else if (d.hastime && text.size() == used + 6 && (text[used] == '+' || text[used] == '-')) {
        int hours = 0, minutes = 0;
        if (!digits(text, used + 1, 2, hours) || text[used + 3] != ':' ||
            !digits(text, used + 4, 2, minutes) || hours > 23 || minutes > 59)
            return std::nullopt;
        d.hasoffset = true;
        d.offsetminutes = (text[used] == '-' ? -1 : 1) * (hours * 60 + minutes);
        used += 6;
    }
    // Anything left over, such as a trailing space or an hour without minutes, rejects the whole
    // text.
    if (used != text.size())
        return std::nullopt;
    return d;
}

// Gives the EXIF form YYYY:MM:DD HH:MM:SS, always 19 characters long. Parts not given are written
// as two spaces, so a date with only the year 1987 gives "1987:  :     :  :  ".
std::string exifdatetaken(const DateTaken& date)
{
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d:", date.year);
    std::string out = buffer;
    const auto part = [&](bool known, int value, const char* after) {
        if (known)
            std::snprintf(buffer, sizeof buffer, "%02d%s", value, after);
        else
            std::snprintf(buffer, sizeof buffer, "  %s", after);
        out += buffer;
    };
    part(date.month > 0, date.month, ":");
    part(date.day > 0, date.day, " ");
    part(date.hastime, date.hour, ":");
    part(date.hastime, date.minute, ":");
    part(date.hastime, date.second, "");
    return out;
}

std::string exifoffset(const DateTaken& date)
{
    // A date without an offset gives empty text. Otherwise the DateTime formatter is reused with
    // only the offset filled in.
    if (!date.hasoffset)
        return {};
    return exifoffset(DateTime{0, 0, 0, 0, 0, 0, date.offsetminutes});
}

std::optional<DateTime> parsedatetime(std::string_view text)
{
    // 0123456789012345678
    // YYYY-MM-DDTHH:MM:SS then Z or +HH:MM
    DateTime t{};
    // Only the full form is accepted: 20 characters ending in Z, or 25 with a numeric offset.
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    if (!digits(text, 0, 4, t.year) || !digits(text, 5, 2, t.month) || !digits(text, 8, 2, t.day) ||
        !digits(text, 11, 2, t.hour) || !digits(text, 14, 2, t.minute) ||
        !digits(text, 17, 2, t.second))
        return std::nullopt;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysinmonth(t.year, t.month) ||
        t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    if (text.size() == 20)
        return text[19] == 'Z' ? std::optional<DateTime>(t) : std::nullopt;
    int hours = 0, minutes = 0;
    if ((text[19] != '+' && text[19] != '-') || text[22] != ':' || !digits(text, 20, 2, hours) ||
        !digits(text, 23, 2, minutes) || hours > 23 || minutes > 59)
        return std::nullopt;
    // For example, -05:30 gives -330.
    t.offsetminutes = (text[19] == '-' ? -1 : 1) * (hours * 60 + minutes);
    return t;
}

std::string exifoffset(const DateTime& time)
{
    // Formats the offset as sign, hours and minutes: -330 gives -05:30, and 0 gives +00:00.
    const int magnitude = time.offsetminutes < 0 ? -time.offsetminutes : time.offsetminutes;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", time.offsetminutes < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return buffer;
}

std::string xmpdatetime(const DateTime& time)
{
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second);
    // The offset is always written as numbers, never as Z.
    return buffer + exifoffset(time);
}

std::string exifdatetime(const DateTime& time)
{
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d:%02d:%02d %02d:%02d:%02d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second);
    // No offset is written here; EXIF keeps it apart, as exifoffset gives it.
    return buffer;
}

double parsepixelpitch(std::string_view text)
{
    // Accepts only digits around one point, with digits on both sides and at most 8 characters in
    // all. Anything else, a sign or a second point included, gives 0.
    const std::size_t point = text.find('.');
    if (point == 0 || point == std::string_view::npos || point + 1 == text.size() ||
        text.size() > 8)
        return 0;
    // The digits are gathered into one number and divided by ten once for each digit after the
    // point: "10.58" gives 1058 / 100.
    double value = 0, scale = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == point)
            continue;
        if (text[i] < '0' || text[i] > '9')
            return 0;
        value = value * 10 + (text[i] - '0');
        if (i > point)
            scale *= 10;
    }
    return value / scale;
}

std::optional<double> pixelsperinch(double pixelpitch)
{
    // The negated test also turns away a NaN pitch. 25400 is the number of micrometres in an inch,
    // so the pitch is in micrometres: 6.35 gives 4000.
    if (!(pixelpitch >= smallestpixelpitch && pixelpitch <= largestpixelpitch))
        return std::nullopt;
    return 25400.0 / pixelpitch;
}

std::optional<double> pixelsperinch(const EmbeddedText& text, int width, int height)
{
    const std::optional<double> scanner = pixelsperinch(text.pixelpitch);
    const int edge = std::max(width, height);
    if (!scanner || edge <= 0)
        return std::nullopt;
    // When the picture is smaller than the scan, whose long edge was scanedge, the resolution
    // shrinks with it. For example, 4000 ppi with a scan edge of 6000 and a picture edge of 3000
    // gives 2000.
    return text.scanedge > 0 ? *scanner * edge / text.scanedge : *scanner;
}

std::string xmlescape(std::string_view text)
{
    static const struct {
        char character;
        const char* entity;
    } entities[] = {
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"},
    };
    const std::string valid = utf8text(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        std::uint32_t code = 0;
        const std::size_t length = utf8sequence(valid, at, code);  // never 0 here
        const char* entity = nullptr;
        // Only one-byte sequences can be the five markup characters; the apostrophe becomes a
        // numeric reference.
        for (const auto& e : entities)
            if (length == 1 && valid[at] == e.character)
                entity = e.entity;
        // Characters that XML forbids, control characters among them, become U+FFFD, so the packet
        // still parses.
        if (entity)
            out += entity;
        else if (!xmlcharacter(code))
            appendutf8(out, 0xFFFD);
        else
            out.append(valid, at, length);
        at += length;
    }
    return out;
}

std::string xmppacket(const EmbeddedText& text, std::string_view mediatype)
{
    std::string out = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                      "  <rdf:Description rdf:about=\"\"\n"
                      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                      "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                      "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
                      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                      "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
                      "    xmlns:photocd=\"";
    out += photocdnamespace;
    out += "\">\n";
    // The digitizing time goes in only when it parses strictly. It is then written in XMP's form
    // with a numeric offset, for both CreateDate and DateTimeDigitized.
    const std::optional<DateTime> time = parsedatetime(text.datetime);
    const std::string when = time ? xmpdatetime(*time) : std::string();
    simpleproperty(out, "xmp:CreateDate", when);
    simpleproperty(out, "xmp:CreatorTool", text.software);
    simpleproperty(out, "exif:DateTimeDigitized", when);
    // The date taken as given: XMP's dates may stop at the year or the month.
    const std::string taken = parsedatetaken(text.datetaken) ? text.datetaken : std::string();
    // A date taken that does not parse is left out of both properties.
    simpleproperty(out, "exif:DateTimeOriginal", taken);
    simpleproperty(out, "photoshop:DateCreated", taken);
    simpleproperty(out, "tiff:Make", text.make);
    simpleproperty(out, "tiff:Model", text.model);
    simpleproperty(out, "dc:format", mediatype);
    alternative(out, "dc:title", text.title);
    alternative(out, "dc:description", text.description);
    sequence(out, "dc:creator", text.creators);
    alternative(out, "dc:rights", text.rights);
    simpleproperty(out, "photocd:Film", text.film);
    simpleproperty(out, "photocd:Photofinisher", text.photofinisher);
    // end="w" marks the packet as one that may be rewritten in place.
    out += "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
    return out;
}

}  // namespace filmarchive
