// The manual pages as built: each carries the suite's version from project()
// and renders without a warning.
#include "testsupport.h"
#include "version.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Every program whose built page is checked; a page is tested only if its program is named here.
const char* const pages[] = {"filmscan",   "runstroke", "deskpage",  "rowpacker", "facebits",
                             "planemerge", "tupletrim", "colorwash", "staticgen"};

std::string builtpage(const std::string& program)
{
    // Pages are looked for in the man directory beside the directory of the built programs.
    return std::string(LUMORA_BIN_DIR) + "/../man/" + program + ".1";
}

TEST(ManualPages, CarryTheVersionOfTheBuild)
{
    for (const char* program : pages) {
        SCOPED_TRACE(program);
        const std::string page = readfile(builtpage(program));
        std::string name = program;
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The page must start with this heading, with the name upper-cased, e.g. .TH FACEBITS 1
        // followed by its other fields.
        const std::string heading = ".TH " + name + " 1 ";
        ASSERT_EQ(page.compare(0, heading.size(), heading), 0) << page.substr(0, 80);
        const std::string firstline = page.substr(0, page.find('\n'));
        EXPECT_NE(firstline.find("\"lumora " LUMORA_VERSION "\""), std::string::npos) << firstline;
        EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder was left unfilled";
    }
}

TEST(ManualPages, RenderWithoutWarnings)
{
    if (!findcommand("man"))
        GTEST_SKIP() << "man is not installed";
    for (const char* program : pages) {
        SCOPED_TRACE(program);
        // sh receives the page path as $0, and the rendered text is discarded, so only warnings on
        // stderr and the exit status count.
        const RunResult run =
            runprogram({"/bin/sh", "-c", "MANWIDTH=80 man -l --warnings \"$0\" >/dev/null",
                        builtpage(program)});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
