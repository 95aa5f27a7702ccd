// The institution's bag-info fields: which labels and values are taken, how a
// bag-info file is read, and how the given fields take their place among
// those bag-info.txt already holds.
#include "baginfo.h"
#include "institution.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace filmarchive;

TEST(Institution, LabelsRefusedAndTaken)
{
    // labelproblem returns an empty string for an accepted label. Spaces inside a label and
    // non-ASCII UTF-8 are accepted.
    for (const std::string taken : {"Contact-Name",
                                    "External-Identifier",  // filled in, but the institution's
                                    "Bag-Group-Identifier",
                                    "Source Organization",  // spaces inside are allowed
                                    "Ort-K\xC3\xB6ln"})
        EXPECT_EQ(labelproblem(taken), "") << taken;
    // Each problem with the labels that have it.
    const std::pair<const char*, std::vector<std::string>> refused[] = {
        {"an empty label", {""}},
        {"a label with a colon", {"Contact:Name"}},
        {"a label with a line break", {"Contact\nName", "Contact\rName"}},
        {"a label starting or ending with a space", {" Contact-Name", "Contact-Name\t"}},
        {"a label that is not UTF-8", {"K\xF6ln"}},
        // Labels that look like others: a byte-order mark, zero-width and
        // direction marks, control characters.
        {"a label with a control character or an invisible one",
         {"\xEF\xBB\xBF" "Contact-Name", "Payload\xE2\x80\x8B-Oxum", "Contact\x01Name",
          "Contact\tName", "Bag\xE2\x80\x8E-Size", "Contact\xC2\x85Name", "Contact\x7F"}},
    };
    // Each refused label must yield exactly its own problem text. A tab at the end of a label is
    // reported as an edge space, but inside a label as a control character. Computed labels are
    // matched in any letter case, and the message repeats the label as given.
    for (const auto& [problem, labels] : refused)
        for (const std::string& label : labels)
            EXPECT_EQ(labelproblem(label), problem) << label;
    // The labels the archiver computes, in any letter case; the disc's
    // identity among them, by which a later run knows the bag's disc.
    for (const std::string computed : {"Payload-Oxum", "bagging-date", "BAG-SIZE",
                                       "Bag-Software-Agent", "Disc-Label", "disc-file-list-sha256"})
        EXPECT_EQ(labelproblem(computed), computed + " is computed by filmarchive on every run");
    // bagit.txt's elements have no place in bag-info.txt.
    for (const std::string declared : {"BagIt-Version", "tag-file-character-encoding"})
        EXPECT_EQ(labelproblem(declared), declared + " belongs in bagit.txt, not bag-info.txt");
}

TEST(Institution, CommandLineFields)
{
    // The text given on the command line, the label and value expected when it is accepted, and
    // the problem expected, which is empty on success.
    struct Case {
        std::string text;
        std::string label, value, problem;
    };
    // The text splits at its first '=', so any later '=' stays in the value, and an empty value is
    // allowed. A tab is accepted inside a value even though it is refused inside a label. An
    // escape sequence or a zero-width space is refused.
    const Case cases[] = {
        {"Contact-Name=Ada Archivist", "Contact-Name", "Ada Archivist", ""},
        {"External-Identifier=box 7=disc 42", "External-Identifier", "box 7=disc 42", ""},
        {"Internal-Sender-Description=", "Internal-Sender-Description", "", ""},
        {"Contact-Name", "", "", "not LABEL=VALUE"},
        {"=value", "", "", "an empty label"},
        {"Payload-Oxum=1.1", "", "", "Payload-Oxum is computed by filmarchive on every run"},
        {"Contact-Name=two\nlines", "", "", "a value with a line break"},
        {"Contact-Name=K\xF6ln", "", "", "a value that is not UTF-8"},
        {"Contact-Name=a\tb", "Contact-Name", "a\tb", ""},
        {"Contact-Name=a\x1B[2Jb", "", "", "a value with a control character or an invisible one"},
        {"Contact-Name=a\xE2\x80\x8B" "b", "", "",
         "a value with a control character or an invisible one"},
    };
    for (const Case& c : cases) {
        BagInfoElement element;
        std::string message;
        // The return value is true exactly when the message is empty, and element is checked only
        // in that case.
        EXPECT_EQ(parsebaginfofield(c.text, element, message), c.problem.empty()) << c.text;
        EXPECT_EQ(message, c.problem) << c.text;
        if (c.problem.empty()) {
            EXPECT_EQ(element.label, c.label);
            EXPECT_EQ(element.value, c.value);
        }
    }
}

TEST(Institution, BagInfoFiles)
{
    struct Case {
        std::string text;
        BagInfo fields;
        std::string problem;
    };
    const Case cases[] = {
        {"Contact-Name: Ada\r\n\nContact-Name:Bob\nSource-Organization: Archive\n"
         "  of the city,\n\tsecond floor\n",
         {{"Contact-Name", "Ada"},
          {"Contact-Name", "Bob"},
          {"Source-Organization", "Archive\n  of the city,\n\tsecond floor"}},
         ""},
        {"", {}, ""},
        {"Contact-Name: Ada\nno colon here\n", {}, "line 2: not \"Label: value\""},
        {"  continued\n", {}, "line 1: a continued value with no label before it"},
        {"Bagging-Date: 1999-01-01\n",
         {},
         "line 1: Bagging-Date is computed by filmarchive on every run"},
        {": value\n", {}, "line 1: an empty label"},
        {"Contact-Name: K\xF6ln\n", {}, "not UTF-8"},
        // Any line end RFC 8493 allows, and a byte-order mark before the
        // first label.
        {"\xEF\xBB\xBF" "Contact-Name: a\rSource-Organization: b\r\n  c\r",
         {{"Contact-Name", "a"}, {"Source-Organization", "b\n  c"}},
         ""},
        {"Contact-Name: a\rb\n", {}, "line 2: not \"Label: value\""},
        {"BagIt-Version: 0.97\n", {}, "line 1: BagIt-Version belongs in bagit.txt, not bag-info.txt"},
        {"Contact-Name: a\x07\n", {}, "line 1: a value with a control character or an invisible one"},
    };
    for (const Case& c : cases) {
        BagInfo info;
        std::string message;
        EXPECT_EQ(parsebaginfofile(c.text, info, message), c.problem.empty()) << c.text;
        EXPECT_EQ(message, c.problem) << c.text;
        // A refused file leaves info empty, even when earlier lines were good, as in the case
        // whose second line has no colon.
        ASSERT_EQ(info.size(), c.fields.size()) << c.text;
        for (std::size_t i = 0; i < info.size(); ++i) {
            EXPECT_EQ(info[i].label, c.fields[i].label);
            EXPECT_EQ(info[i].value, c.fields[i].value);
        }
    }
}

TEST(Institution, SourcesReadInTheirOrderAndNamedInTheirMessages)
{
    const std::string file = tempdir() + "/fields.txt";
    writefile(file, "Contact-Name: Ada\n");
    BagInfo info;
    std::string message;
    // Each source is a text plus a flag saying whether it names a file. Fields are appended in
    // source order, so the command-line Bob comes before the file's Ada, and X comes after both.
    ASSERT_TRUE(institutionfields({{"Contact-Name=Bob", false}, {file, true}, {"X=1", false}}, info,
                                  message))
        << message;
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0].value, "Bob");
    EXPECT_EQ(info[1].value, "Ada");
    EXPECT_EQ(info[2].label, "X");

    const std::string large = tempdir() + "/large.txt";
    // The label and the line end push this file past largestbaginfofile bytes, so it is refused
    // for its size.
    writefile(large, "Contact-Name: " + std::string(largestbaginfofile, 'x') + "\n");
    const std::string missing = tempdir() + "/missing.txt", folder = tempdir();
    // Reading a FIFO could block, and reading /dev/zero would never end. Both must be refused as
    // not regular before any read.
    const std::string fifo = tempdir() + "/fifo", zerolink = tempdir() + "/zero";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", zerolink.c_str()), 0);
    // A link to a regular file the user names is followed.
    const std::string link = tempdir() + "/link.txt";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    BagInfo linked;
    // Only the link target's type counts, so linked gets the one field from fields.txt.
    EXPECT_TRUE(institutionfields({{link, true}}, linked, message)) << message;
    EXPECT_EQ(linked.size(), 1u);
    struct Case {
        BagInfoSource source;
        std::string message;
    };
    // Each message starts with the option the source came from, either --bag-info with its text or
    // --bag-info-file with its path, and then gives the problem.
    const Case refused[] = {
        {{"Payload-Oxum=1.1", false},
         "--bag-info Payload-Oxum=1.1: Payload-Oxum is computed by filmarchive on every run"},
        {{"Contact-Name", false}, "--bag-info Contact-Name: not LABEL=VALUE"},
        {{large, true}, "--bag-info-file " + large + ": larger than 1 MiB"},
        {{missing, true}, "--bag-info-file " + missing + ": cannot be read: no such file"},
        {{folder, true}, "--bag-info-file " + folder + ": not a regular file"},
        // Never waited on, never read without end.
        {{fifo, true}, "--bag-info-file " + fifo + ": not a regular file"},
        {{"/dev/zero", true}, "--bag-info-file /dev/zero: not a regular file"},
        {{zerolink, true}, "--bag-info-file " + zerolink + ": not a regular file"},
    };
    // message is reused across cases, so each case also checks that the new failure overwrites it.
    for (const Case& c : refused) {
        BagInfo ignored;
        EXPECT_FALSE(institutionfields({c.source}, ignored, message)) << c.source.text;
        EXPECT_EQ(message, c.message);
    }
}

TEST(Institution, GivenFieldsTakeThePlaceOfTheirLabel)
{
    BagInfo info = {{"Bagging-Date", "2026-01-01"},
                    {"contact-name", "Old"},
                    {"Source-Organization", "Archive"},
                    {"Contact-Name", "Older"},
                    {"External-Identifier", "disc"}};
    // Each given label replaces every existing entry with that label, in any letter case. The
    // given entries take the place of the first such entry: Ada and Bob go where contact-name: Old
    // stood, and Contact-Name: Older is dropped. External-Identifier keeps its slot with the new
    // value. Bag-Count was not present before, so it goes at the end.
    replacebaginfo(info, {{"Contact-Name", "Ada"},
                          {"External-Identifier", "box 7"},
                          {"Contact-Name", "Bob"},
                          {"Bag-Count", "1 of 3"}});
    const std::string expected = "Bagging-Date: 2026-01-01\n"
                                 "Contact-Name: Ada\n"
                                 "Contact-Name: Bob\n"
                                 "Source-Organization: Archive\n"
                                 "External-Identifier: box 7\n"
                                 "Bag-Count: 1 of 3\n";
    // Each field is written as "Label: value" with an LF line end, in list order.
    EXPECT_EQ(baginfotext(info), expected);
}

}  // namespace
