// Provenance records: the times they give, the files they name, and the
// decoder program found the way it is run.
#include "digest.h"
#include "provenance.h"

#include "testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

using namespace filmarchive;

TEST(Provenance, TimesAreUtcWithTheirOffset)
{
    struct Case {
        std::time_t time;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00+00:00"},
        {993619776, "2001-06-27T05:29:36+00:00"},
        {951782400, "2000-02-29T00:00:00+00:00"},
        {4102444799, "2099-12-31T23:59:59+00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utctime(c.time), c.text);
}

TEST(Provenance, RecordNamesEverySourceWithItsDigestOrWhyNot)
{
    RunProvenance run;
    run.version = "0.6";
    run.decoder = {"/opt/bin/filmscan", 1234, std::string(64, 'd'), ""};
    const PictureProvenance picture{
        {{"PHOTO_CD/IMAGES/IMG0001.PCD", 4096, std::string(64, 'a'), ""},
         {"PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC", 10, "", "the image ends before this file does"},
         {"PHOTO_CD/IMAGES/K\xF6ln.PCD", 0, "", ""}},
        {"/opt/bin/filmscan", "-ycc", "-64Base", "in.pcd", "out.ppm"},
        993619776};
    const nlohmann::json expected = nlohmann::json::parse(R"({
        "sources": [
            {"path": "PHOTO_CD/IMAGES/IMG0001.PCD", "size": 4096, "sha256": ")" +
                                                          std::string(64, 'a') + R"("},
            {"path": "PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC",
             "problem": "the image ends before this file does"},
            {"path": "PHOTO_CD/IMAGES/K\u00f6ln.PCD", "problem": "not read"}
        ],
        "filmarchive_version": "0.6",
        "decoder": {"path": "/opt/bin/filmscan", "size": 1234, "sha256": ")" +
                                                          std::string(64, 'd') + R"("},
        "decoder_command": ["/opt/bin/filmscan", "-ycc", "-64Base", "in.pcd", "out.ppm"],
        "converted": "2001-06-27T05:29:36+00:00"
    })");
    EXPECT_EQ(provenancerecord(run, picture), expected);
    // A decoder that never ran has no command.
    EXPECT_TRUE(provenancerecord(run, {{}, {}, 0})["decoder_command"].is_null());
}

TEST(Provenance, DecoderIsFoundOnPathAndHashed)
{
    const std::string folder = tempdir();
    const std::string program = folder + "/fakedecoder";
    writefile(program, "#!/bin/sh\nexit 0\n");
    ::chmod(program.c_str(), 0755);
    writefile(folder + "/notrunnable", "data");

    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    ::setenv("PATH", ("/nonexistent:" + folder + ":" + path).c_str(), 1);
    const SourceFile found = identifyprogram("fakedecoder");
    const SourceFile unrunnable = identifyprogram("notrunnable");
    ::setenv("PATH", path.c_str(), 1);

    EXPECT_EQ(found.path, program);
    EXPECT_EQ(found.size, 17u);
    EXPECT_EQ(found.sha256, sha256file(program));
    EXPECT_EQ(found.problem, "");
    EXPECT_EQ(unrunnable.path, "notrunnable");  // not executable: not the one run
    EXPECT_EQ(unrunnable.sha256, "");
    EXPECT_EQ(unrunnable.problem, "cannot be read");
    // A path is taken as it is.
    EXPECT_EQ(identifyprogram(program).sha256, found.sha256);
}

}  // namespace
