// The institution's bag-info fields: which labels and values are taken, how a
// bag-info file is read, and how the given fields take their place among
// those bag-info.txt already holds.
#include "baginfo.h"
#include "institution.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace filmarchive;

TEST(Institution, LabelsRefusedAndTaken)
{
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
    };
    for (const auto& [problem, labels] : refused)
        for (const std::string& label : labels)
            EXPECT_EQ(labelproblem(label), problem) << label;
    // The labels the archiver computes, in any letter case; the disc's
    // identity among them, by which a later run knows the bag's disc.
    for (const std::string computed : {"Payload-Oxum", "bagging-date", "BAG-SIZE",
                                       "Bag-Software-Agent", "Disc-Label", "disc-file-list-sha256"})
        EXPECT_EQ(labelproblem(computed), computed + " is computed by filmarchive on every run");
}

TEST(Institution, CommandLineFields)
{
    struct Case {
        std::string text;
        std::string label, value, problem;
    };
    const Case cases[] = {
        {"Contact-Name=Ada Archivist", "Contact-Name", "Ada Archivist", ""},
        {"External-Identifier=box 7=disc 42", "External-Identifier", "box 7=disc 42", ""},
        {"Internal-Sender-Description=", "Internal-Sender-Description", "", ""},
        {"Contact-Name", "", "", "not LABEL=VALUE"},
        {"=value", "", "", "an empty label"},
        {"Payload-Oxum=1.1", "", "", "Payload-Oxum is computed by filmarchive on every run"},
        {"Contact-Name=two\nlines", "", "", "a value with a line break"},
        {"Contact-Name=K\xF6ln", "", "", "a value that is not UTF-8"},
    };
    for (const Case& c : cases) {
        BagInfoElement element;
        std::string message;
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
        {"Contact-Name: a\rb\n", {}, "line 1: a carriage return inside the line"},
    };
    for (const Case& c : cases) {
        BagInfo info;
        std::string message;
        EXPECT_EQ(parsebaginfofile(c.text, info, message), c.problem.empty()) << c.text;
        EXPECT_EQ(message, c.problem) << c.text;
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
    ASSERT_TRUE(institutionfields({{"Contact-Name=Bob", false}, {file, true}, {"X=1", false}}, info,
                                  message))
        << message;
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0].value, "Bob");
    EXPECT_EQ(info[1].value, "Ada");
    EXPECT_EQ(info[2].label, "X");

    const std::string large = tempdir() + "/large.txt";
    writefile(large, "Contact-Name: " + std::string(largestbaginfofile, 'x') + "\n");
    const std::string missing = tempdir() + "/missing.txt", folder = tempdir();
    struct Case {
        BagInfoSource source;
        std::string message;
    };
    const Case refused[] = {
        {{"Payload-Oxum=1.1", false},
         "--bag-info Payload-Oxum=1.1: Payload-Oxum is computed by filmarchive on every run"},
        {{"Contact-Name", false}, "--bag-info Contact-Name: not LABEL=VALUE"},
        {{large, true}, "--bag-info-file " + large + ": larger than 1 MiB"},
        {{missing, true}, "--bag-info-file " + missing + ": cannot be read"},
        {{folder, true}, "--bag-info-file " + folder + ": cannot be read"},
    };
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
    EXPECT_EQ(baginfotext(info), expected);
}

}  // namespace
