// Memory in proportion to the input: every reading call, given a tiny file
// whose header declares a huge image, ends with "unexpected end of file"
// within 64 MiB plus 16 times the input (eight times for PBM), from a regular
// file and from a pipe; and a failed allocation ends the run with the
// library's message and status, never with a signal.
#include "lumoratest.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using Memory = LibraryTest;

constexpr std::size_t mebibyte = std::size_t{1} << 20;

std::size_t statmfield(int field)
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long values[2] = {0, 0};
    if (statm) {
        if (std::fscanf(statm, "%lu %lu", &values[0], &values[1]) != 2)
            values[0] = values[1] = 0;
        std::fclose(statm);
    }
    return values[field] * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct Outcome {
    bool signalled = false;
    int status = -1;
    std::size_t peakrss = 0;  // bytes
    std::string message;
};

[[noreturn]] void exitnow(int status)
{
    std::fflush(stderr);
    _exit(status);
}

// Runs `read` on the input in a child process whose address space may grow
// by at most `budget` bytes (not under the sanitizer, which reserves
// terabytes of its own), and reports how the child ended and its peak
// resident memory.
Outcome runlimited(const std::string& input, bool frompipe, std::size_t budget,
                   const std::function<void(std::FILE*)>& read)
{
    std::FILE* errors = std::tmpfile();
    std::FILE* regular = frompipe ? nullptr : readstream(input);
    int ends[2] = {-1, -1};
    if (frompipe && pipe(ends) != 0)
        ADD_FAILURE() << "no pipe";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fileno(errors), 2);
        std::FILE* in = regular;
        if (frompipe) {
            close(ends[1]);
            in = fdopen(ends[0], "rb");
        }
#if defined(__SANITIZE_ADDRESS__)
        static_cast<void>(budget);
#else
        const rlim_t limit = statmfield(0) + budget;
        const rlimit space{limit, limit};
        setrlimit(RLIMIT_AS, &space);
#endif
        pm_setexithook(exitnow);
        read(in);
        exitnow(0);
    }
    if (frompipe) {
        close(ends[0]);
        std::size_t written = 0;
        while (written < input.size()) {
            const ssize_t n = write(ends[1], input.data() + written, input.size() - written);
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        close(ends[1]);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Outcome outcome;
    outcome.signalled = WIFSIGNALED(status);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.peakrss = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    outcome.message = contents(errors);
    std::fclose(errors);
    if (regular)
        std::fclose(regular);
    return outcome;
}

// Each reading call of the library, used the way a program uses it: the
// header, the rows the program allocates for it, and every row.
struct Reader {
    const char* name;
    int widest;  // the widest family it takes
    std::function<void(std::FILE*)> read;
};

const std::vector<Reader>& readers()
{
    static const std::vector<Reader> all = {
        {"pnm_readpamrow", PAM_FORMAT,
         [](std::FILE* in) {
             pam record{};
             pnm_readpaminit(in, &record, sizeof record);
             tuple* row = pnm_allocpamrow(&record);
             for (int r = 0; r < record.height; ++r)
                 pnm_readpamrow(&record, row);
         }},
        {"pbm_readpbmrow", PBM_FORMAT,
         [](std::FILE* in) {
             int cols = 0, rows = 0, format = 0;
             pbm_readpbminit(in, &cols, &rows, &format);
             bit* row = static_cast<bit*>(pm_allocrow(cols, sizeof(bit)));
             for (int r = 0; r < rows; ++r)
                 pbm_readpbmrow(in, row, cols, format);
         }},
        {"pgm_readpgmrow", PGM_FORMAT,
         [](std::FILE* in) {
             int cols = 0, rows = 0, format = 0;
             gray maxval = 0;
             pgm_readpgminit(in, &cols, &rows, &maxval, &format);
             gray* row = static_cast<gray*>(pm_allocrow(cols, sizeof(gray)));
             for (int r = 0; r < rows; ++r)
                 pgm_readpgmrow(in, row, cols, maxval, format);
         }},
        {"ppm_readppmrow", PPM_FORMAT,
         [](std::FILE* in) {
             int cols = 0, rows = 0, format = 0;
             pixval maxval = 0;
             ppm_readppminit(in, &cols, &rows, &maxval, &format);
             pixel* row = static_cast<pixel*>(pm_allocrow(cols, sizeof(pixel)));
             for (int r = 0; r < rows; ++r)
                 ppm_readppmrow(in, row, cols, maxval, format);
         }},
        {"pbm_readpbm", PBM_FORMAT,
         [](std::FILE* in) {
             int cols = 0, rows = 0;
             pbm_readpbm(in, &cols, &rows);
         }},
        {"ppm_readppm", PPM_FORMAT,
         [](std::FILE* in) {
             int cols = 0, rows = 0;
             pixval maxval = 0;
             ppm_readppm(in, &cols, &rows, &maxval);
         }},
    };
    return all;
}

int familyof(const std::string& header)
{
    switch (header[1]) {
    case '1':
    case '4':
        return PBM_FORMAT;
    case '2':
    case '5':
        return PGM_FORMAT;
    case '3':
    case '6':
        return PPM_FORMAT;
    default:
        return PAM_FORMAT;
    }
}

TEST_F(Memory, HugeHeadersOverTinyInputsCostMemoryInProportionToTheInput)
{
    const std::string hostile[] = {
        "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 500000000\nMAXVAL 65535\nENDHDR\n",
        "P7\nWIDTH 89000000\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n",
        "P7\nWIDTH 4000000\nHEIGHT 50\nDEPTH 4\nMAXVAL 255\nENDHDR\nsome",
        "P6\n80000000 1\n255\n",
        "P5\n80000000 1\n255\n",
        "P5\n9000000 2000\n65535\n\x01\x02",
        "P4\n80000000 9\n",
        "P3\n80000000 1\n255\n",
        "P2\n80000000 1\n255\n1 2 3",
        "P1\n80000000 1\n",
    };
    for (const Reader& reader : readers())
        for (const std::string& input : hostile) {
            if (familyof(input) > reader.widest)
                continue;
            const bool bitmap = familyof(input) == PBM_FORMAT;
            const std::size_t budget =
                64 * mebibyte + (bitmap ? 8 : 16) * input.size() + 16 * mebibyte;
            for (const bool frompipe : {false, true}) {
                const Outcome outcome = runlimited(input, frompipe, budget, reader.read);
                SCOPED_TRACE(std::string(reader.name) +
                             (frompipe ? " from a pipe: " : " from a file: ") +
                             input.substr(0, 40));
                EXPECT_FALSE(outcome.signalled);
                EXPECT_EQ(outcome.status, 1);
                EXPECT_NE(outcome.message.find("unexpected end of file"), std::string::npos)
                    << outcome.message;
                EXPECT_LT(outcome.peakrss, statmfield(1) + budget);
            }
        }
}

// A wide image that is all there reads the same from a pipe, where the
// library reads ahead before the rows are allocated, as from a file.
TEST_F(Memory, WideImagesThatAreAllThereReadFromPipesAndFiles)
{
    constexpr int cols = 6000000;
    std::string input = "P5\n" + std::to_string(cols) + " 2\n255\n";
    for (int i = 0; i < 2 * cols; ++i)
        input += static_cast<char>(i % 251);
    for (const bool frompipe : {false, true}) {
        const Outcome outcome =
            runlimited(input, frompipe, 64 * mebibyte + 17 * input.size(), [](std::FILE* in) {
                int width = 0, rows = 0, format = 0;
                pixval maxval = 0;
                ppm_readppminit(in, &width, &rows, &maxval, &format);
                pixel* row = static_cast<pixel*>(pm_allocrow(width, sizeof(pixel)));
                for (int r = 0; r < rows; ++r) {
                    ppm_readppmrow(in, row, width, maxval, format);
                    const int last = r * width + width - 1;
                    if (row[0].r != static_cast<pixval>(r * width % 251) ||
                        row[width - 1].b != static_cast<pixval>(last % 251))
                        pm_error("row %d read wrong", r);
                }
            });
        EXPECT_EQ(outcome.status, 0) << (frompipe ? "pipe: " : "file: ") << outcome.message;
    }
}

// Allocations that the address space cannot hold end the run with the
// library's message and status 1, never with an exception or a signal.
TEST_F(Memory, FailedAllocationsEndTheRunWithTheLibrarysMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than a limit allows";
#endif
    const std::function<void(std::FILE*)> allocations[] = {
        [](std::FILE*) { pm_allocrow(INT_MAX / 12, 12); },
        [](std::FILE*) { pm_allocarray(100000000, 16, 1); },
        [](std::FILE*) {
            pam record{};
            record.width = 50000000;
            record.depth = 8;
            pnm_allocpamrow(&record);
        },
    };
    for (std::size_t index = 0; index < std::size(allocations); ++index) {
        const Outcome outcome = runlimited("", false, 200 * mebibyte, allocations[index]);
        SCOPED_TRACE("allocation " + std::to_string(index));
        EXPECT_FALSE(outcome.signalled);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.message.find("out of memory"), std::string::npos) << outcome.message;
    }
}

}  // namespace
