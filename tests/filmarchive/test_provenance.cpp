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

// utctime writes seconds since the epoch as UTC with an explicit +00:00 offset.
TEST(Provenance, TimesAreUtcWithTheirOffset)
{
    struct Case {
        std::time_t time;
        const char* text;
    };
    // The cases are the epoch itself, an ordinary time, the leap day 2000-02-29, and the last
    // second of 2099.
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
    // A found decoder: its full path, its size of 1234 bytes, a digest, and no problem.
    run.decoder = {"/opt/bin/filmscan", 1234, std::string(64, 'd'), ""};
    run.libraries = {{"libspng", "0.7.3"}, {"OpenSSL", "OpenSSL 3.0.15 3 Sep 2024"}};
    // The picture's sources, the decoder's command, the conversion time and two events. A source
    // with neither digest nor problem was never read.
    const PictureProvenance picture{
        {{"PHOTO_CD/IMAGES/IMG0001.PCD", 4096, std::string(64, 'a'), ""},
         {"PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC", 10, "", "the image ends before this file does"},
         {"PHOTO_CD/IMAGES/K\xF6ln.PCD", 0, "", ""}},
        {"filmscan", "-ycc", "-64Base", "PHOTO_CD/IMAGES/IMG0001.PCD", "decoded.ppm"},
        993619776,
        {{"decode", 993619770, true, "filmscan", "64Base, clean"},
         {"convert", 993619776, false, "filmarchive", "cannot write IMG0001.png"}}};
    // The expected record gives a source its size and digest, or only its problem, and records an
    // unread one as "not read". The byte 0xF6 in a path appears as U+00F6. An event's flag becomes
    // "success" or "failure", and its time passes through utctime: 993619770 is six seconds before
    // the conversion, 05:29:30.
    const nlohmann::json expected = nlohmann::json::parse(R"({
        "sources": [
            {"path": "PHOTO_CD/IMAGES/IMG0001.PCD", "size": 4096, "sha256": ")" +
                                                          std::string(64, 'a') + R"("},
            {"path": "PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC",
             "problem": "the image ends before this file does"},
            {"path": "PHOTO_CD/IMAGES/K\u00f6ln.PCD", "problem": "not read"}
        ],
        "filmarchive_version": "0.6",
        "libraries": {"libspng": "0.7.3", "OpenSSL": "OpenSSL 3.0.15 3 Sep 2024"},
        "decoder": {"path": "filmscan", "size": 1234, "sha256": ")" +
                                                          std::string(64, 'd') + R"("},
        "decoder_command": ["filmscan", "-ycc", "-64Base", "PHOTO_CD/IMAGES/IMG0001.PCD",
                            "decoded.ppm"],
        "converted": "2001-06-27T05:29:36+00:00",
        "events": [
            {"type": "decode", "time": "2001-06-27T05:29:30+00:00", "outcome": "success",
             "agent": "filmscan", "detail": "64Base, clean"},
            {"type": "convert", "time": "2001-06-27T05:29:36+00:00", "outcome": "failure",
             "agent": "filmarchive", "detail": "cannot write IMG0001.png"}
        ]
    })");
    // The decoder is named by its file: where it was on this machine is no
    // part of the record.
    EXPECT_EQ(provenancerecord(run, picture), expected);
    // A decoder that never ran has no command.
    EXPECT_TRUE(provenancerecord(run, {{}, {}, 0, {}})["decoder_command"].is_null());
}

TEST(Provenance, EveryLibraryTellsItsVersion)
{
    // The libraries are listed in a fixed order, and each version must fit on one line.
    const std::vector<LibraryVersion> libraries = libraryversions();
    std::vector<std::string> names;
    for (const LibraryVersion& library : libraries) {
        // The names are collected so that the list and its order can be compared after the loop.
        names.push_back(library.name);
        // A version starts with a digit, OpenSSL's with its name.
        EXPECT_TRUE(library.version.find_first_of("0123456789") <= 8)
            << library.name << ": " << library.version;
        // A newline in a version would break the single-line value the record stores.
        EXPECT_EQ(library.version.find('\n'), std::string::npos) << library.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"libspng", "libtiff", "libjpeg-turbo", "Little CMS",
                                               "libarchive", "OpenSSL"}));
}

TEST(Provenance, DecoderIsFoundOnPathAndHashed)
{
    // A fresh folder holding a runnable script and a plain, non-runnable file.
    const std::string folder = tempdir();
    const std::string program = folder + "/fakedecoder";
    // "#!/bin/sh\n" is 10 bytes and "exit 0\n" is 7, which gives the 17 bytes checked below.
    writefile(program, "#!/bin/sh\nexit 0\n");
    ::chmod(program.c_str(), 0755);
    writefile(folder + "/notrunnable", "data");

    // PATH is saved so it can be restored before any expectation is checked; a missing PATH is
    // restored as empty.
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    ::setenv("PATH", ("/nonexistent:" + folder + ":" + path).c_str(), 1);
    // Both lookups run while the changed PATH is in force. The nonexistent folder comes first, so
    // the search must pass over it.
    const SourceFile found = identifyprogram("fakedecoder");
    const SourceFile unrunnable = identifyprogram("notrunnable");
    ::setenv("PATH", path.c_str(), 1);

    EXPECT_EQ(found.path, program);
    EXPECT_EQ(found.size, 17u);
    EXPECT_EQ(found.sha256, sha256file(program));
    EXPECT_EQ(found.problem, "");
    // A file that is found but not executable is not taken. Its bare name stays as the path and it
    // gets no digest.
    EXPECT_EQ(unrunnable.path, "notrunnable");  // not executable: not the one run
    EXPECT_EQ(unrunnable.sha256, "");
    EXPECT_EQ(unrunnable.problem, "cannot be read");
    // A path is taken as it is.
    EXPECT_EQ(identifyprogram(program).sha256, found.sha256);
}

}  // namespace
