// Messages and exits, files and 16-bit I/O, row allocation, write errors and
// colour texts.
#include "lumoratest.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using Library = LibraryTest;

TEST_F(Library, MessagesCarryTheBaseNameOfTheProgram)
{
    // The program name is the base name of the test executable, and every message below is
    // prefixed with it and a colon.
    EXPECT_STREQ(pm_progname(), "lumoratest");
    testing::internal::CaptureStderr();
    pm_message("%d files, %s", 3, "done");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "lumoratest: 3 files, done\n");

    // runending catches the library's exit, so a fatal error can be checked for its status and its
    // standard-error text without ending the test process.
    Ending ending = runending([] { pm_error("bad %s", "thing"); });
    EXPECT_TRUE(ending.ended);
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.message, "lumoratest: bad thing\n");

    // Usage text is not prefixed like other messages: it starts with "usage:", then the program
    // name and the caller's synopsis.
    ending = runending([] { pm_usage("[ -x ] [ file ]"); });
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.message, "usage: lumoratest [ -x ] [ file ]\n");
}

TEST_F(Library, KeymatchAcceptsTheKeywordAndLongEnoughAbbreviations)
{
    struct Case {
        const char* argument;
        int expected;
    };
    // With a minimum of 2 characters, "-m" is accepted but "-" is too short. "-maps" is longer
    // than the keyword, and "-Map" shows the match is case-sensitive.
    const Case cases[] = {{"-map", 1},  {"-ma", 1}, {"-m", 1},   {"-", 0},
                          {"-maps", 0}, {"-mx", 0}, {"-Map", 0}, {"", 0}};
    for (const Case& test : cases)
        EXPECT_EQ(pm_keymatch(test.argument, "-map", 2) != 0, test.expected != 0) << test.argument;
}

TEST_F(Library, FilesThatCannotBeOpenedOrReadGiveTheSystemsReason)
{
    Ending ending = runending([] { pm_openr("/nonexistent/picture.pgm"); });
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.message, "lumoratest: cannot open file '/nonexistent/picture.pgm' for "
                              "reading: No such file or directory\n");

    // Opening a directory for reading succeeds, so the failure shows only at the first read,
    // reported as the header error with the system's reason.
    std::FILE* directory = pm_openr("/");
    ending = runending([&] {
        pam record{};
        pnm_readpaminit(directory, &record, sizeof record);
    });
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.message, "lumoratest: error reading the image header: Is a directory\n");
    std::fclose(directory);

    // The name "-" stands for the standard streams and opens no file.
    EXPECT_EQ(pm_openr("-"), stdin);
    EXPECT_EQ(pm_openw("-"), stdout);
}

TEST_F(Library, ShortsAreReadAndWrittenInTheirByteOrder)
{
    std::FILE* stream = std::tmpfile();
    EXPECT_EQ(pm_writebigshort(stream, 0x1234), 0);
    EXPECT_EQ(pm_writelittleshort(stream, 0x1234), 0);
    // A negative value is written as its two's-complement bits, so -2 big-endian gives the bytes
    // ff fe.
    EXPECT_EQ(pm_writebigshort(stream, -2), 0);
    std::fputc(0x7f, stream);
    EXPECT_EQ(contents(stream), std::string("\x12\x34\x34\x12\xff\xfe\x7f"));
    std::rewind(stream);
    short value = 0;
    EXPECT_EQ(pm_readbigshort(stream, &value), 0);
    EXPECT_EQ(value, 0x1234);
    // Reading the little-endian pair 34 12 as big-endian gives 0x3412, showing that the read
    // trusts the caller's byte order.
    EXPECT_EQ(pm_readbigshort(stream, &value), 0);
    EXPECT_EQ(value, 0x3412);
    EXPECT_EQ(pm_readbigshort(stream, &value), 0);
    EXPECT_EQ(value, -2);
    // Only the single 0x7f byte remains, so a short read fails with -1 rather than returning half
    // a value.
    EXPECT_EQ(pm_readbigshort(stream, &value), -1);  // one byte left
    std::fclose(stream);

    std::FILE* readonly = std::fopen("/dev/null", "rb");
    // Writes to a stream opened read-only fail, and both byte orders report this as -1.
    EXPECT_EQ(pm_writebigshort(readonly, 1), -1);
    EXPECT_EQ(pm_writelittleshort(readonly, 1), -1);
    std::fclose(readonly);
}

TEST_F(Library, AllocationSizesAreChecked)
{
    // A zero-length row still yields a non-null pointer, which pm_freerow accepts.
    void* row = pm_allocrow(0, 12);
    EXPECT_NE(row, nullptr);
    pm_freerow(row);
    struct Case {
        int count, size;
    };
    // A negative count, a zero element size and a negative element size each end the run with a
    // "cannot allocate" message.
    for (const Case& test : {Case{-1, 4}, Case{4, 0}, Case{4, -12}}) {
        const Ending ending = runending([&] { pm_allocrow(test.count, test.size); });
        EXPECT_EQ(ending.status, 1);
        EXPECT_NE(ending.message.find("cannot allocate"), std::string::npos) << ending.message;
    }
    void** array = pm_allocarray(5, 3, 12);
    for (int r = 0; r < 3; ++r)
        std::memset(array[r], r, 5 * 12);
    pm_freearray(array, 3);

    pam record{};
    record.width = 4;
    record.depth = 3;
    tuple* tuples = pnm_allocpamrow(&record);
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 3; ++p)
            tuples[c][p] = static_cast<sample>(10 * c + p);
    EXPECT_EQ(tuples[3][2], 32u);
    // Adjacent tuple pointers are exactly depth samples apart, so one row's samples are laid out
    // contiguously, column after column.
    EXPECT_EQ(tuples[1] - tuples[0], 3);
    pm_freerow(tuples);
    // With width INT_MAX the row size cannot be represented, so the allocation ends the run
    // instead of returning a short row.
    record.width = INT_MAX;
    EXPECT_EQ(runending([&] { pnm_allocpamrow(&record); }).status, 1);
}

// The address space the process has mapped, in bytes.
std::size_t mappedbytes()
{
    // The first field of /proc/self/statm is the total mapped size in pages; on failure the test
    // is marked failed and 0 pages are returned.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!statm || std::fscanf(statm, "%lu", &pages) != 1)
        ADD_FAILURE() << "no /proc/self/statm";
    if (statm)
        std::fclose(statm);
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Rows left behind by a run that ended early, or by a program that leaves
// them to the end of the process, are all freed by one call; rows freed
// before stay freed once.
TEST_F(Library, ReleasingRowsFreesEveryRowStillHeld)
{
    // 8 << 20 is 8 MiB per row, large enough that the mapped size visibly changes when the rows
    // are released.
    constexpr int big = 8 << 20;
    const std::size_t before = mappedbytes();
    void* kept = pm_allocrow(big, 1);
    void* freed = pm_allocrow(big, 1);
    void** array = pm_allocarray(big, 2, 1);
    pam record{};
    record.width = big / 16;
    record.depth = 3;
    tuple* tuples = pnm_allocpamrow(&record);
    std::memset(kept, 1, big);
    tuples[record.width - 1][2] = 7;
    pm_freerow(freed);
    // The header declares 2 by 40 pixels but only 8 values follow, so pbm_readpbm ends the run
    // partway, leaving whatever rows it allocated unfreed.
    std::FILE* truncated = readstream("P1 2 40 1 0 1 1 0 0 1");
    int cols = 0, rows = 0;
    EXPECT_EQ(runending([&] { pbm_readpbm(truncated, &cols, &rows); }).status, 1);
    std::fclose(truncated);
    // The array is left unfreed on purpose; only pm_releaserows may free it.
    static_cast<void>(array);
    // kept and the array's two rows alone are three rows of big; the freed row must not count,
    // while the tuple row and the read's rows make up the rest.
    EXPECT_GE(mappedbytes(), before + 4 * static_cast<std::size_t>(big));
    pm_releaserows();
#if !defined(__SANITIZE_ADDRESS__)
    // Under the sanitizer freed memory waits in quarantine; its leak check
    // at exit shows the release there instead.
    EXPECT_LT(mappedbytes(), before + static_cast<std::size_t>(big));
#endif
    // The library allocates and frees as before after a release.
    void* again = pm_allocrow(16, 4);
    // A row allocated after a release must be freed normally, and the second release must not free
    // it again.
    pm_freerow(again);
    pm_releaserows();
}

TEST_F(Library, WriteErrorsEndTheRunWithFailure)
{
    // A small image stays in the stream's buffer until the close finds the
    // full disk.
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    Ending ending = runending([&] {
        // A 2 by 1 image fits entirely in the stdio buffer, so neither the header nor the row
        // write sees the full disk.
        pgm_writepgminit(full, 2, 1, 255, 0);
        const gray row[] = {1, 2};
        pgm_writepgmrow(full, row, 2, 255, 0);
        // pm_close flushes the buffer, hits the full disk, and ends the run with the close error.
        pm_close(full);
    });
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.message,
              "lumoratest: error writing or closing a file: No space left on device\n");

    // A row larger than the buffer fails at once.
    full = std::fopen("/dev/full", "wb");
    // 100000 pixels exceed the stream's buffer, so the row write itself reaches the device and
    // fails with the image-write message.
    std::vector<pixel> wide(100000, pixel{1, 2, 3});
    ending = runending([&] { ppm_writeppmrow(full, wide.data(), 100000, 255, 0); });
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.message, "lumoratest: error writing the image: No space left on device\n");
    std::fclose(full);
}

// Each of these runs in a child process with standard output on a full disk.
void writeheaderandexit()
{
    std::freopen("/dev/full", "wb", stdout);
    char name[] = "writer";
    char* argv[] = {name, nullptr};
    int argc = 1;
    // pgm_init takes "writer" from argv as the program name, which is why the expected message
    // begins with "writer:".
    pgm_init(&argc, argv);
    pm_setexithook(nullptr);
    pgm_writepgminit(stdout, 1, 1, 255, 0);
    // The process exits with status 0 while the header is still buffered; the flush at exit must
    // turn this into exit code 1.
    std::exit(0);
}

void writetextandendwithpmexit()
{
    std::freopen("/dev/full", "wb", stdout);
    pm_setexithook(nullptr);
    std::fputs("partial", stdout);
    // pm_init is not called here, so only the tail of the message is matched, not the program-name
    // prefix.
    pm_exit(0);
}

TEST(LibraryExit, UnflushedOutputThatCannotBeWrittenFailsTheRun)
{
    // The program never closes standard output; the error only shows when the
    // buffer is flushed at exit, and must still turn status 0 into a failure.
    EXPECT_EXIT(writeheaderandexit(), testing::ExitedWithCode(1),
                "writer: error writing standard output: No space left on device");
    EXPECT_EXIT(writetextandendwithpmexit(), testing::ExitedWithCode(1),
                "error writing standard output");
}

// The one switch of the fast paths: the processor's level unless
// LUMORA_PORTABLE says otherwise, and any level a caller sets, up to the
// processor's, until it is set again; a negative level asks the processor and
// the environment again.
TEST(FastPaths, TheSwitchFollowsTheEnvironmentAndTheCaller)
{
    const char* inherited = std::getenv("LUMORA_PORTABLE");
    // The inherited setting is saved so it can be restored at the end, and later tests see the
    // same environment.
    const std::optional<std::string> saved =
        inherited ? std::optional<std::string>(inherited) : std::nullopt;
    unsetenv("LUMORA_PORTABLE");
    // -1 re-reads the processor and the environment; with the variable unset this gives the
    // processor's own level.
    pm_setfastpaths(-1);
    const int processor = pm_fastpaths();
    EXPECT_GE(processor, PM_PATHS_BASELINE);

    struct Case {
        const char* value;  // nullptr: not set
        int level;
    };
    // An unset, empty or exactly "0" variable leaves the processor's level; any other text, even
    // "00", selects the portable paths.
    const Case cases[] = {
        {nullptr, processor},       {"", processor},
        {"0", processor},           {"1", PM_PATHS_PORTABLE},
        {"yes", PM_PATHS_PORTABLE}, {"00", PM_PATHS_PORTABLE},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("LUMORA_PORTABLE", c.value, 1);
        else
            unsetenv("LUMORA_PORTABLE");
        pm_setfastpaths(-1);
        EXPECT_EQ(pm_fastpaths(), c.level) << (c.value ? c.value : "not set");
    }

    // pm_setfastpaths returns the level before the call, which is portable because the last case
    // set "00".
    EXPECT_EQ(pm_setfastpaths(PM_PATHS_BASELINE), PM_PATHS_PORTABLE);
    EXPECT_EQ(pm_fastpaths(), PM_PATHS_BASELINE);
    // A level above the widest one is capped at the processor's level, not stored as asked.
    EXPECT_EQ(pm_setfastpaths(PM_PATHS_WIDE + 1), PM_PATHS_BASELINE);
    EXPECT_EQ(pm_fastpaths(), processor);
    EXPECT_EQ(pm_setfastpaths(PM_PATHS_PORTABLE), processor);
    EXPECT_EQ(pm_fastpaths(), PM_PATHS_PORTABLE);

    if (saved)
        setenv("LUMORA_PORTABLE", saved->c_str(), 1);
    else
        unsetenv("LUMORA_PORTABLE");
    // Re-reading after the restore makes the switch match the restored environment again.
    pm_setfastpaths(-1);
}

TEST_F(Library, ColourTextsAreScaledToTheMaxval)
{
    struct Case {
        const char* text;
        pixval maxval;
        pixel expected;
    };
    const Case cases[] = {
        {"#f80", 255, {255, 136, 0}},
        {"#FF8000", 255, {255, 128, 0}},
        {"#ff8000", 65535, {65535, 32896, 0}},
        {"#fff000000", 255, {255, 0, 0}},
        {"#800000008000", 255, {128, 0, 128}},
        {"#7f7f7f", 1, {0, 0, 0}},
        {"#808080", 1, {1, 1, 1}},
        {"rgb:f/80/fff", 100, {100, 50, 100}},
        {"rgb:0/1/ffff", 65535, {0, 4369, 65535}},
        {"rgbi:1/0.5/0", 255, {255, 128, 0}},
        {"rgbi:0.25/1e-1/1.0", 1000, {250, 100, 1000}},
        {"red", 255, {255, 0, 0}},
        {"Light Slate Grey", 255, {119, 136, 153}},
        {"CornflowerBlue", 255, {100, 149, 237}},
        {"green", 255, {0, 128, 0}},
        {"rebeccapurple", 51, {20, 10, 31}},
        {"white", 65535, {65535, 65535, 65535}},
        {"orange", 15, {15, 10, 0}},
    };
    for (const Case& test : cases) {
        const pixel color = ppm_parsecolor(test.text, test.maxval);
        EXPECT_TRUE(color.r == test.expected.r && color.g == test.expected.g &&
                    color.b == test.expected.b)
            << test.text << " gave " << color.r << "," << color.g << "," << color.b;
    }
}

TEST_F(Library, UnreadableColourTextsEndTheRunQuotingTheText)
{
    // Rejected texts include digit counts that are not a multiple of three and more than four
    // digits per channel. They also include the wrong number of rgb: fields, an empty field,
    // out-of-range or non-numeric rgbi: values, and names not in the table.
    const char* const texts[] = {"",
                                 "#",
                                 "#ff",
                                 "#fffff",
                                 "#ggg",
                                 "#12345678901234",
                                 "rgb:1/2",
                                 "rgb:1/2/3/4",
                                 "rgb:12345/0/0",
                                 "rgb:/1/2",
                                 "rgbi:1.5/0/0",
                                 "rgbi:-0/x/1",
                                 "rgbi:nan/0/0",
                                 "redd",
                                 "re-d"};
    for (const char* text : texts) {
        const Ending ending = runending([&] { ppm_parsecolor(text, 255); });
        EXPECT_EQ(ending.status, 1) << text;
        EXPECT_EQ(ending.message, std::string("lumoratest: unrecognized colour '") + text + "'\n");
    }
    // A maxval of 0 is refused even for a valid name.
    EXPECT_EQ(runending([] { ppm_parsecolor("red", 0); }).status, 1);
}

}  // namespace
