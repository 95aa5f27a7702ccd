// The XMP packet and the text it is made of: times with their offset, bytes
// that are not UTF-8, escaping; the packet read back by expat, an XML parser
// of its own.
#include "text.h"
#include "xmp.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace filmarchive;

namespace {

// One parse case; a null xmp marks a text parsedatetime refuses, and then exif and offset are null
// too.
struct DateCase {
    const char* text;
    const char* xmp;  // nullptr: refused
    const char* exif;
    const char* offset;
};

TEST(Xmp, ScanTimesWithTheirOffset)
{
    // Z is written as +00:00 in XMP; the EXIF form has colons in the date and a space before the
    // time, with the offset apart. Refused: 29 February 2003, month 13, hour 24, no zone, a space
    // for T, an offset without its colon or of 24 hours, a non-digit, a trailing space, empty
    // text.
    const DateCase cases[] = {
        {"2001-06-27T05:29:36Z", "2001-06-27T05:29:36+00:00", "2001:06:27 05:29:36", "+00:00"},
        {"1999-12-31T23:59:59+05:30", "1999-12-31T23:59:59+05:30", "1999:12:31 23:59:59", "+05:30"},
        {"2004-02-29T00:00:00-08:00", "2004-02-29T00:00:00-08:00", "2004:02:29 00:00:00", "-08:00"},
        {"2003-02-29T00:00:00Z", nullptr, nullptr, nullptr},  // not a leap year
        {"2001-13-01T00:00:00Z", nullptr, nullptr, nullptr},
        {"2001-06-27T24:00:00Z", nullptr, nullptr, nullptr},
        {"2001-06-27T05:29:36", nullptr, nullptr, nullptr},  // no zone
        {"2001-06-27 05:29:36Z", nullptr, nullptr, nullptr},
        {"2001-06-27T05:29:36+0000", nullptr, nullptr, nullptr},
        {"2001-06-27T05:29:36+24:00", nullptr, nullptr, nullptr},
        {"2001-06-2xT05:29:36Z", nullptr, nullptr, nullptr},
        {"2001-06-27T05:29:36Z ", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<DateTime> time = parsedatetime(c.text);
        // An assertion, so a text wrongly accepted or refused ends the test before the optional is
        // read.
        ASSERT_EQ(time.has_value(), c.xmp != nullptr);
        if (!time)
            continue;
        EXPECT_EQ(xmpdatetime(*time), c.xmp);
        EXPECT_EQ(exifdatetime(*time), c.exif);
        EXPECT_EQ(exifoffset(*time), c.offset);
    }
}

TEST(Xmp, PixelPitchToPixelsPerInch)
{
    // The result is 25400 divided by the pitch: 25400 / 11.48 ≈ 2212.54 and 25400 / 25.4 = 1000;
    // zero, negative, NaN, 0.05 and 2000 give no value.
    EXPECT_NEAR(pixelsperinch(11.48).value_or(0), 2212.54, 0.005);
    EXPECT_NEAR(pixelsperinch(25.4).value_or(0), 1000.0, 1e-9);
    for (const double unknown : {0.0, -11.48, 0.05, 2000.0, std::nan("")})
        EXPECT_FALSE(pixelsperinch(unknown).has_value()) << unknown;

    // As the sidecar gives the header's field.
    const std::pair<const char*, double> texts[] = {
        {"11.48", 11.48}, {"9.00", 9.0}, {"1a.48", 0}, {"11", 0},    {".48", 0},
        {"11.", 0},       {"", 0},       {"1.2.3", 0}, {"-1.00", 0}, {"123456.78", 0},
    };
    for (const auto& [text, pitch] : texts)
        EXPECT_DOUBLE_EQ(parsepixelpitch(text), pitch) << text;
}

struct TextCase {
    std::string in, out;
};

TEST(Xmp, BytesThatAreNotUtf8AreReadAsLatin1)
{
    // The same Latin-1 rule as utf8text's own test, plus a sequence cut short by an ASCII letter:
    // E2 82 become four bytes and the x is kept.
    const TextCase cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                            // UTF-8 kept
        {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},                  // four bytes kept
        {"caf\xE9", "caf\xC3\xA9"},                                // ISO 8859-1 e acute
        {"\xFF", "\xC3\xBF"},                                      //
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                          // overlong "/"
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},              // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // above U+10FFFF
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},                          // cut short at the end
        {"\xE2\x82x", "\xC3\xA2\xC2\x82x"},                        // cut short by a letter
        {std::string("a\0b", 3), std::string("a\0b", 3)},          // NUL is UTF-8
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(utf8text(c.in), c.out) << c.in;
}

TEST(Xmp, EscapingForMarkup)
{
    // The five markup characters become entities, the apostrophe as &#39;; tab, newline and CR
    // stay; BEL, NUL and U+FFFE become U+FFFD (EF BF BD); the > of ]]> is escaped and a lone E9 is
    // first made UTF-8.
    const TextCase cases[] = {
        {"<a href=\"x\">Tom & Jerry's</a>",
         "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {"bell\x07", "bell\xEF\xBF\xBD"},
        {std::string("nul\0", 4), "nul\xEF\xBF\xBD"},
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},  // U+FFFE
        {"\xE9]]>", "\xC3\xA9]]&gt;"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(xmlescape(c.in), c.out) << c.in;
}

// What expat reads from a packet: the text of every element by its
// namespace and name ("http://ns.adobe.com/xap/1.0/ CreateDate"), joined with
// "|" when an element comes more than once, and the processing instructions.
struct Parsed {
    bool wellformed = false;
    std::string error;
    std::map<std::string, std::string> elements;
    std::vector<std::string> instructions;
    // Stack of open element names, pushed at each start tag and popped at each end tag.
    std::vector<std::string> open;
    // Character data since the last start or end tag, so an element's value is only the text after
    // its last child closed.
    std::string text;
};

Parsed parsexml(const std::string& xml)
{
    Parsed parsed;
    // The separator ' ' makes expat report each name as the namespace URI, a space and the local
    // name, which the constants below match with their trailing space.
    XML_Parser parser = XML_ParserCreateNS("UTF-8", ' ');
    XML_SetUserData(parser, &parsed);
    XML_SetElementHandler(
        parser,
        [](void* user, const XML_Char* name, const XML_Char**) {
            auto* p = static_cast<Parsed*>(user);
            p->open.push_back(name);
            p->text.clear();
        },
        [](void* user, const XML_Char* name) {
            auto* p = static_cast<Parsed*>(user);
            std::string& value = p->elements[name];
            // The first occurrence is stored bare and later ones add "|" first, so the title and
            // the description, both rdf:li, read "IMG0001|Photo CD ...".
            value += (value.empty() ? "" : "|") + p->text;
            p->text.clear();
            p->open.pop_back();
        });
    XML_SetCharacterDataHandler(parser, [](void* user, const XML_Char* s, int length) {
        // expat may hand one text over in several pieces, so each is appended rather than
        // assigned.
        static_cast<Parsed*>(user)->text.append(s, static_cast<std::size_t>(length));
    });
    XML_SetProcessingInstructionHandler(
        parser, [](void* user, const XML_Char* target, const XML_Char* data) {
            static_cast<Parsed*>(user)->instructions.push_back(std::string(target) + " " + data);
        });
    parsed.wellformed =
        XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    if (!parsed.wellformed)
        parsed.error = XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return parsed;
}

const std::string xmpns = "http://ns.adobe.com/xap/1.0/ ";
const std::string exifns = "http://ns.adobe.com/exif/1.0/ ";
const std::string tiffns = "http://ns.adobe.com/tiff/1.0/ ";
const std::string dcns = "http://purl.org/dc/elements/1.1/ ";
const std::string rdfli = "http://www.w3.org/1999/02/22-rdf-syntax-ns# li";

TEST(Xmp, PacketOfARealScannersFieldsReadsBack)
{
    EmbeddedText text;
    text.title = "IMG0001";
    text.software = "filmarchive 1.0 (decoder: filmscan)";
    text.datetime = "2001-06-27T05:29:36Z";
    text.make = "KODAK     /4220";
    text.model = "FilmScanner 2000";
    text.description = "Photo CD IMG0001 (16Base), film Kodak Gold 100 Gen 2";
    text.film = "Kodak Gold 100 Gen 2";
    text.photofinisher = "Prolab, Inc. 206-547-5447";
    // The format argument comes back as dc:format.
    const Parsed parsed = parsexml(xmppacket(text, "image/png"));
    ASSERT_TRUE(parsed.wellformed) << parsed.error;
    // The scan time given with Z returns as +00:00 in both CreateDate and DateTimeDigitized, and
    // Make keeps its run of spaces as given.
    const std::map<std::string, std::string> expected = {
        {xmpns + "CreateDate", "2001-06-27T05:29:36+00:00"},
        {xmpns + "CreatorTool", "filmarchive 1.0 (decoder: filmscan)"},
        {exifns + "DateTimeDigitized", "2001-06-27T05:29:36+00:00"},
        {tiffns + "Make", "KODAK     /4220"},
        {tiffns + "Model", "FilmScanner 2000"},
        {dcns + "format", "image/png"},
        {rdfli, "IMG0001|Photo CD IMG0001 (16Base), film Kodak Gold 100 Gen 2"},
        {std::string(photocdnamespace) + " Film", "Kodak Gold 100 Gen 2"},
        {std::string(photocdnamespace) + " Photofinisher", "Prolab, Inc. 206-547-5447"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(parsed.elements.count(name) ? parsed.elements.at(name) : "(absent)", value)
            << name;
    // The photo's own date is not known: never invented.
    EXPECT_EQ(parsed.elements.count(exifns + "DateTimeOriginal"), 0u);
    // Exactly two processing instructions: the xpacket begin, whose attribute holds the UTF-8 byte
    // order mark, and the xpacket end.
    ASSERT_EQ(parsed.instructions.size(), 2u);
    EXPECT_EQ(parsed.instructions.front(),
              "xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"");
    EXPECT_EQ(parsed.instructions.back(), "xpacket end=\"w\"");
}

TEST(Xmp, HostileTextStaysTextAndEmptyFieldsAreLeftOut)
{
    EmbeddedText text;
    // Markup in the title must come back as the same characters, showing it was escaped rather
    // than read as tags.
    text.title = "<IMG&0001>\"'</dc:title>";
    // E9 and FF are read as Latin-1 and 0x01 becomes U+FFFD, as the expected Make shows.
    text.make = "caf\xE9 \x01scanner\xFF";
    // Not a time parsedatetime accepts, so no date element is written; software, model and film
    // are empty and left out as well.
    text.datetime = "yesterday";
    text.description = "]]> <!-- -->";
    const Parsed parsed = parsexml(xmppacket(text, "image/tiff"));
    ASSERT_TRUE(parsed.wellformed) << parsed.error;
    EXPECT_EQ(parsed.elements.at(rdfli), "<IMG&0001>\"'</dc:title>|]]> <!-- -->");
    EXPECT_EQ(parsed.elements.at(tiffns + "Make"), "caf\xC3\xA9 \xEF\xBF\xBDscanner\xC3\xBF");
    for (const char* absent : {"CreateDate", "CreatorTool"})
        EXPECT_EQ(parsed.elements.count(xmpns + absent), 0u) << absent;
    EXPECT_EQ(parsed.elements.count(exifns + "DateTimeDigitized"), 0u);
    EXPECT_EQ(parsed.elements.count(tiffns + "Model"), 0u);
    EXPECT_EQ(parsed.elements.count(std::string(photocdnamespace) + " Film"), 0u);
}

}  // namespace
