// The index files: CSV fields quoted as RFC 4180 asks, links that stay
// inside the bag, and a page in which text from the disc stays text.
#include "formats.h"
#include "index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <string>
#include <vector>

using namespace filmarchive;

namespace {

// One input and the text the function under test must make of it, shared by the CSV-field table
// and the link table.
struct TextCase {
    std::string in, out;
};

TEST(Index, CsvFields)
{
    // A field is quoted only when it holds a comma, a double quote, CR or LF, and quotes inside
    // are doubled: say "hi" comes out as "say ""hi""" in outer quotes. Leading and trailing spaces
    // are kept without quotes. The lone byte after caf is read as ISO 8859-1 and written as two
    // UTF-8 bytes. A field that starts with =, +, @, -, tab, CR or an apostrophe gains one
    // apostrophe in front and is quoted. An = further in, as in a=1, is left alone.
    const TextCase cases[] = {
        {"plain", "plain"},
        {"", ""},
        {" spaced ", " spaced "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"caf\xE9", "caf\xC3\xA9"},  // ISO 8859-1 made UTF-8
        // Formulas stay text, and one leading "'" always comes off again.
        {"=1+2", "\"'=1+2\""},
        {"+SUM(1;2)", "\"'+SUM(1;2)\""},
        {"@SUM(1)", "\"'@SUM(1)\""},
        {"-rf", "\"'-rf\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"=HYPERLINK(\"a\",\"b\")", "\"'=HYPERLINK(\"\"a\"\",\"\"b\"\")\""},
        {"'=1+2", "\"''=1+2\""},
        {"'", "\"''\""},
        {"a=1", "a=1"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(csvfield(c.in), c.out) << c.in;
}

// Five records, one for each status, used by the CSV tests and the page tests. The vector keeps
// index order, so the failed record, though assigned last, is still the third.
std::vector<IndexRecord> records()
{
    std::vector<IndexRecord> r(5);
    r[0] = {"IMG0001",
            "IMG0001.png",
            "PHOTO_CD/IMAGES/IMG0001.PCD",
            "16Base",
            3072,
            2048,
            "upright",
            "Kodak Gold 100 Gen 2",
            "2001-06-27T05:29:36Z",
            PictureStatus::Clean,
            "1aa0",
            "thumbnails/IMG0001.jpg",
            {}};
    // The film name holds a comma and quotes, and the note holds <, > and &, so this one record
    // tests both CSV quoting and HTML escaping.
    r[1] = {"IMG0002",
            "IMG0002.png",
            "PHOTO_CD/IMAGES/IMG0002.PCD",
            "4Base",
            1024,
            1536,
            "turned: rotate 90 degrees anticlockwise",
            "Film \"A\", 100",
            "",
            PictureStatus::Repaired,
            "93f6",
            "thumbnails/IMG0002.jpg",
            {"line 12 <resynchronised> & repaired"}};
    r[3] = {"IMG0005",
            "IMG0005.png",
            "PHOTO_CD/IMAGES/IMG0005.PCD",
            "64Base",
            6144,
            4096,
            "upright",
            "",
            "",
            PictureStatus::Incomplete,
            "77c1",
            "thumbnails/IMG0005.jpg",
            {"chroma 2: 5 of 2048 rows are missing"}};
    r[4] = {"IMG0006",
            "IMG0006.png",
            "PHOTO_CD/IMAGES/IMG0006.PCD",
            "4Base",
            1536,
            1024,
            "upright",
            "",
            "",
            PictureStatus::LowerResolution,
            "0bd2",
            "thumbnails/IMG0006.jpg",
            {"written below the 16Base its pack claims"}};
    // The failed record has markup as its name and no file, resolution, size, hash or thumbnail,
    // so the CSV and the page must both cope with empty and zero fields.
    r[2] = {"<script>alert(1)</script>",
            "",
            "PHOTO_CD/IMAGES/IMG0003.PCD",
            "",
            0,
            0,
            "upright",
            "",
            "",
            PictureStatus::Failed,
            "",
            "",
            {"filmscan ended with status 3"}};
    return r;
}

TEST(Index, CsvRowsInOrderWithCrLf)
{
    std::vector<IndexRecord> list = records();
    // Only the file's extension decides mime_type and pronom, and the uppercase .TIF still maps to
    // image/tiff.
    list[1].file = "IMG0002.TIF";  // its format by its extension in any case
    // Rows follow the list order and end in CRLF. The notes and the thumbnail have no column. On
    // the failed row, zero width and height and the empty file leave empty fields. Its markup name
    // goes out unquoted because it holds no comma, quote or line break.
    EXPECT_EQ(
        indexcsv(list),
        "name,file,source,resolution,width,height,orientation,film,scan_time,status,sha256,"
        "mime_type,pronom\r\n"
        "IMG0001,IMG0001.png,PHOTO_CD/IMAGES/IMG0001.PCD,16Base,3072,2048,upright,"
        "Kodak Gold 100 Gen 2,2001-06-27T05:29:36Z,clean,1aa0,image/png,fmt/13\r\n"
        "IMG0002,IMG0002.TIF,PHOTO_CD/IMAGES/IMG0002.PCD,4Base,1024,1536,"
        "turned: rotate 90 degrees anticlockwise,\"Film \"\"A\"\", 100\",,repaired,93f6,"
        "image/tiff,fmt/353\r\n"
        "<script>alert(1)</script>,,PHOTO_CD/IMAGES/IMG0003.PCD,,,,upright,,,failed,,,\r\n"
        "IMG0005,IMG0005.png,PHOTO_CD/IMAGES/IMG0005.PCD,64Base,6144,4096,upright,,,incomplete,"
        "77c1,image/png,fmt/13\r\n"
        "IMG0006,IMG0006.png,PHOTO_CD/IMAGES/IMG0006.PCD,4Base,1536,1024,upright,,,"
        "lower resolution,0bd2,image/png,fmt/13\r\n");
    // An empty list still yields the header row.
    EXPECT_EQ(indexcsv({}), "name,file,source,resolution,width,height,orientation,film,scan_time,"
                            "status,sha256,mime_type,pronom\r\n");
}

TEST(Index, FormatsOfEveryKindOfFileTheBagHolds)
{
    // The Photo CD pack and the unknown file have no PRONOM identifier, given here as a null
    // pointer. A file that is not recognised falls back to application/octet-stream.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"data/IMG0001.png", "image/png", "fmt/13"},
        {"data/IMG0001.tif", "image/tiff", "fmt/353"},
        {"data/access/IMG0001.jpg", "image/jpeg", "fmt/43"},
        {"data/IMG0001.json", "application/json", "fmt/817"},
        {"data/index.csv", "text/csv", "x-fmt/18"},
        {"data/index.html", "text/html", "fmt/471"},
        {"premis.xml", "application/xml", "fmt/101"},
        {"bag-info.txt", "text/plain", "x-fmt/111"},
        {"PHOTO_CD/IMAGES/IMG0001.PCD", "image/x-photo-cd", nullptr},
        {"CDI/CDI_VCD.APP", "application/octet-stream", nullptr},
    };
    for (const auto& [path, mimetype, pronom] : cases) {
        const FileFormat format = fileformat(path);
        EXPECT_STREQ(format.mimetype, mimetype) << path;
        // EXPECT_STREQ treats two null pointers as equal, so a row with a null pronom passes only
        // when the result is null too.
        EXPECT_STREQ(format.pronom, pronom) << path;
    }
}

TEST(Index, LinksStayInsideTheBag)
{
    // Letters, digits, dots and slashes are kept, and the other bytes shown are percent-encoded
    // one byte at a time, so UTF-8 é becomes %C3%A9. An empty result means no link, and it is
    // returned for an absolute path, a . or .. segment, an empty segment from // or a trailing
    // slash, a backslash, or empty input.
    const TextCase cases[] = {
        {"IMG0001.png", "IMG0001.png"},
        {"thumbnails/IMG0001.jpg", "thumbnails/IMG0001.jpg"},
        {"thumbnails/IMG 1.jpg", "thumbnails/IMG%201.jpg"},
        {"a#b?c.jpg", "a%23b%3Fc.jpg"},
        {"javascript:alert(1)", "javascript%3Aalert%281%29"},
        {"\"><script>", "%22%3E%3Cscript%3E"},
        {"caf\xC3\xA9.jpg", "caf%C3%A9.jpg"},
        {"/etc/passwd", ""},
        {"../IMG0001.png", ""},
        {"a/../../b", ""},
        {"./a", ""},
        {"a//b", ""},
        {"a/", ""},
        {"a\\b", ""},
        {"", ""},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(relativelink(c.in), c.out) << c.in;
}

// Every value of a src or href attribute on the page, in order.
std::vector<std::string> links(const std::string& page)
{
    std::vector<std::string> found;
    std::size_t at = 0;
    while (true) {
        // Each pass takes whichever of the two attributes comes first after at. Both must follow a
        // space and open with a double quote, so values in single quotes or without quotes are not
        // found.
        const std::size_t src = page.find(" src=\"", at), href = page.find(" href=\"", at);
        const std::size_t start = std::min(src, href);
        if (start == std::string::npos)
            return found;
        // The value starts after the first quote of the match and runs to the next quote, where
        // the next search then resumes. With no closing quote, substr takes the rest of the page
        // and the following find from npos ends the loop.
        const std::size_t value = page.find('"', start) + 1;
        at = page.find('"', value);
        found.push_back(page.substr(value, at - value));
    }
}

TEST(Index, PageShowsEveryPictureAndItsStatus)
{
    // The title holds <, >, & and quotes so that each escape can be checked.
    const std::string page =
        indexhtml(IndexPage{"Disc <7> & \"more\"", "OVERVIEW.png", "filmarchive"}, records());
    // Each snippet only has to appear somewhere. Figures follow record order, and the summary
    // counts each status. The failed picture gets a "no picture" box, sizes use a multiplication
    // sign, and notes and names are escaped.
    const std::vector<std::string> expected = {
        "<title>Disc &lt;7&gt; &amp; &quot;more&quot;</title>",
        "5 pictures: 1 clean, 1 repaired, 1 incomplete, 1 at a lower resolution, 1 failed.",
        "<figure class=\"clean\">",
        "<figure class=\"repaired\">",
        "<figure class=\"failed\">",
        "<figure class=\"incomplete\">",
        "<figure class=\"lower\">",
        "<span class=\"status\">repaired</span>",
        "<span class=\"status\">failed</span>",
        "<span class=\"status\">incomplete</span>",
        "<span class=\"status\">lower resolution</span>",
        "<a href=\"IMG0001.png\"><img src=\"thumbnails/IMG0001.jpg\" alt=\"IMG0001\"></a>",
        "<div class=\"missing\">no picture</div>",
        "<dd>Film &quot;A&quot;, 100</dd>",
        "<dd>4Base, 1024 \u00d7 1536</dd>",
        "<li>line 12 &lt;resynchronised&gt; &amp; repaired</li>",
        "<strong>&lt;script&gt;alert(1)&lt;/script&gt;</strong>",
        "<img class=\"sheet\" src=\"OVERVIEW.png\"",
        "<dd>1aa0</dd>",
    };
    for (const std::string& text : expected)
        EXPECT_NE(page.find(text), std::string::npos) << text;
    // Nothing runs, nothing is fetched from elsewhere.
    for (const char* absent : {"<script", "<link", "<iframe", "@import", "url(", "http:", "https:"})
        EXPECT_EQ(page.find(absent), std::string::npos) << absent;
    // The links are the CSV, the contact sheet twice, and then each picture's file followed by its
    // thumbnail. The failed record adds none, because its file and thumbnail are empty.
    EXPECT_EQ(links(page), (std::vector<std::string>{"index.csv", "OVERVIEW.png", "OVERVIEW.png",
                                                     "IMG0001.png", "thumbnails/IMG0001.jpg",
                                                     "IMG0002.png", "thumbnails/IMG0002.jpg",
                                                     "IMG0005.png", "thumbnails/IMG0005.jpg",
                                                     "IMG0006.png", "thumbnails/IMG0006.jpg"}));
}

TEST(Index, ThumbnailsLeadToTheAccessCopyAndFailedOnesToNothing)
{
    std::vector<IndexRecord> list = records();
    // Once an access copy is set, the thumbnail links to it and not to the picture file, which the
    // zero count of IMG0001.png at the end confirms.
    list[0].access = "access/IMG0001.jpg";
    // The failed one, with its thumbnail from the overview file.
    const auto failed = std::find_if(list.begin(), list.end(), [](const IndexRecord& r) {
        return r.status == PictureStatus::Failed;
    });
    ASSERT_NE(failed, list.end());
    // The failed record now has a thumbnail. It must be shown, but it cannot be linked because the
    // record has no file.
    failed->thumbnail = "thumbnails/IMG0003.jpg";
    const std::string page = indexhtml(IndexPage{"Disc", "", "filmarchive"}, list);
    EXPECT_NE(page.find("<a href=\"access/IMG0001.jpg\"><img src=\"thumbnails/IMG0001.jpg\""),
              std::string::npos);
    EXPECT_NE(page.find("<dt>Access copy</dt><dd>access/IMG0001.jpg</dd>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"IMG0002.png\"><img src=\"thumbnails/IMG0002.jpg\""),
              std::string::npos);
    // Shown, linking nowhere, and said to be the overview file's.
    const std::size_t shown = page.find("<img src=\"thumbnails/IMG0003.jpg\"");
    ASSERT_NE(shown, std::string::npos);
    // If the img sat right inside an anchor's opening tag, the two characters before it would be
    // ">. Their absence shows the thumbnail links nowhere.
    EXPECT_NE(page.substr(shown - 2, 2), "\">");
    EXPECT_NE(page.find("<div class=\"overview\">thumbnail from the overview file</div>", shown),
              std::string::npos);
    // Because the failed record now has a thumbnail to show, it no longer gets the "no picture"
    // box.
    EXPECT_EQ(page.find("no picture"), std::string::npos);
    const std::vector<std::string> found = links(page);
    EXPECT_EQ(std::count(found.begin(), found.end(), "IMG0001.png"), 0);
}

TEST(Index, PageWithoutContactSheetOrPictures)
{
    const std::string page = indexhtml(IndexPage{}, {});
    // With every count at zero, the summary still names clean, repaired and failed, but leaves out
    // incomplete and lower resolution, which appear only when present.
    EXPECT_NE(page.find("0 pictures: 0 clean, 0 repaired, 0 failed."), std::string::npos);
    EXPECT_EQ(page.find("Contact sheet"), std::string::npos);
    // With no contact sheet and no pictures, only the link to index.csv remains.
    EXPECT_EQ(links(page), std::vector<std::string>{"index.csv"});
}

}  // namespace
