// Sector positioning on files and on a pipe, the header step and the search
// for the 16Base section.
#include "drivers.h"
#include "input.h"
#include "packlayout.h"
#include "reporter.h"
#include "settings.h"
#include "state.h"
#include "statefixture.h"
#include "streams.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Byte i of the test input: distinct enough to tell positions apart.
unsigned char patternbyte(std::int64_t i) { return static_cast<unsigned char>(i * 7 + i / 251); }

std::string patterninput(std::int64_t length)
{
    std::string data(static_cast<std::size_t>(length), '\0');
    for (std::int64_t i = 0; i < length; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<char>(patternbyte(i));
    return data;
}

// Input on a file or on a pipe fed by a writer thread, installed as the
// run's input, which the tests hand to the operations.
class PatternInput {
public:
    PatternInput(const std::string& data, bool pipe)
    {
        resetstate();
        if (!pipe) {
            const std::string path = tempdir() + "/input";
            writefile(path, data);
            runinput.stream = std::fopen(path.c_str(), "rb");
            return;
        }
        // A test that stops reading early closes the pipe under the writer.
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        writer = std::thread([fd = fds[1], data] {
            std::size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = write(fd, data.data() + done, data.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            close(fd);
        });
        runinput.isstdin = true;
        runinput.stream = fdopen(fds[0], "rb");
    }
    ~PatternInput()
    {
        // The reporter leaves a pipe input open, and closes a file input.
        if (runinput.stream)
            std::fclose(runinput.stream);  // the pipe too, which closeinput leaves open
        if (writer.joinable())
            writer.join();
        resetstate();
    }

private:
    std::thread writer;
};

// Runs an operation that must end in a report and returns the message.
template <typename Operation> std::string reported(Operation operation)
{
    testing::internal::CaptureStderr();
    try {
        operation();
        ADD_FAILURE() << "no report";
    } catch (const FilmscanExit& exit) {
        EXPECT_EQ(exit.status, 9);
    }
    return testing::internal::GetCapturedStderr();
}

class Positioning : public testing::TestWithParam<bool> {};

TEST_P(Positioning, SeekSkipAndReadKeepThePosition)
{
    const std::int64_t length = 100 * sectorsize;
    PatternInput input(patterninput(length), GetParam());

    seeksector(runinput, 2);
    EXPECT_EQ(runinput.position, 2 * sectorsize);
    unsigned char bytes[3000];
    ASSERT_TRUE(readbytes(runinput, bytes, 10));
    EXPECT_EQ(bytes[0], patternbyte(2 * sectorsize));
    EXPECT_EQ(bytes[9], patternbyte(2 * sectorsize + 9));
    EXPECT_EQ(runinput.position, 2 * sectorsize + 10);

    EXPECT_TRUE(skipbytes(runinput, 0));
    EXPECT_TRUE(skipbytes(runinput, 5000));  // more than one discard chunk on a pipe
    EXPECT_EQ(runinput.position, 2 * sectorsize + 5010);
    ASSERT_TRUE(readbytes(runinput, bytes, 3000));
    EXPECT_EQ(bytes[0], patternbyte(2 * sectorsize + 5010));
    EXPECT_EQ(bytes[2999], patternbyte(2 * sectorsize + 8009));
    EXPECT_TRUE(readbytes(runinput, bytes, 0));

    seeksector(runinput, 96);
    EXPECT_EQ(runinput.position, 196608);
    ASSERT_TRUE(readbytes(runinput, bytes, 1));
    EXPECT_EQ(bytes[0], patternbyte(196608));

    // A seek to the sector already reached does nothing.
    seeksector(runinput, 99);
    seeksector(runinput, 99);
    ASSERT_TRUE(readbytes(runinput, bytes, sectorsize));
    EXPECT_EQ(bytes[sectorsize - 1], patternbyte(length - 1));
    EXPECT_EQ(runinput.position, length);

    // Past the end: the read fails, the position counts what was asked for.
    EXPECT_FALSE(readbytes(runinput, bytes, 1));
    EXPECT_EQ(runinput.position, length + 1);
}

TEST_P(Positioning, BackwardsIsAnInternalError)
{
    PatternInput input(patterninput(4 * sectorsize), GetParam());
    seeksector(runinput, 2);
    unsigned char byte;
    ASSERT_TRUE(readbytes(runinput, &byte, 1));
    const std::string seekback = reported([] { seeksector(runinput, 2); });
    EXPECT_EQ(seekback.rfind("Internal error. [filmscan.cpp:", 0), 0u) << seekback;
}

TEST_P(Positioning, NegativeSkipIsAnInternalError)
{
    PatternInput input(patterninput(sectorsize), GetParam());
    const std::string message = reported([] { skipbytes(runinput, -1); });
    EXPECT_EQ(message.rfind("Internal error. [filmscan.cpp:", 0), 0u) << message;
}

INSTANTIATE_TEST_SUITE_P(FileAndPipe, Positioning, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "pipe" : "file"; });

TEST(PositioningOnAPipe, EndOfInput)
{
    {
        PatternInput input(patterninput(3 * sectorsize + 100), true);
        EXPECT_FALSE(skipbytes(runinput, 3 * sectorsize + 101));
    }
    {
        PatternInput input(patterninput(3 * sectorsize + 100), true);
        EXPECT_EQ(reported([] { seeksector(runinput, 4); }), "Error while reading.\n");
    }
}

TEST(PositioningOnAFile, SeekBeyondTheEndFailsAtTheRead)
{
    PatternInput input(patterninput(sectorsize), false);
    seeksector(runinput, 10);
    EXPECT_EQ(runinput.position, 10 * sectorsize);
    unsigned char byte;
    EXPECT_FALSE(readbytes(runinput, &byte, 1));
}

// An image pack whose sector 1 carries the given header sector.
std::string imagepack(const std::string& header)
{
    std::string data(sectorsize, '\0');
    std::string sector = header;
    sector.resize(sectorsize, '\0');
    return data + sector + std::string(sectorsize, '\0');
}

std::string headerwithorientation(unsigned char byte)
{
    std::string header(sectorsize, '\0');
    header[packlayout::header::attributes.offset] = static_cast<char>(byte);
    return header;
}

TEST(Header, AutomaticOrientationFromTheLowTwoBits)
{
    const struct {
        unsigned char byte;
        int orientation;
    } cases[] = {{0x00, orientnone},  {0x01, orientleft}, {0x02, orienthead}, {0x03, orientright},
                 {0x07, orientright}, {0xFC, orientnone}, {0xFD, orientleft}};
    for (const auto& c : cases) {
        PatternInput input(imagepack(headerwithorientation(c.byte)), false);
        EXPECT_EQ(readheader(runinput, false, orientauto), c.orientation) << int(c.byte);
        EXPECT_EQ(runinput.position, 2 * sectorsize);
    }
}

TEST(Header, NotReadWithoutInfoOrAutomaticOrientation)
{
    PatternInput input("", false);  // an empty file: any read would fail
    EXPECT_EQ(readheader(runinput, false, orientright), orientright);
    EXPECT_EQ(runinput.position, 0);
}

TEST(Header, ShortFileIsAReadError)
{
    PatternInput input(std::string(sectorsize + 2000, '\0'), false);
    EXPECT_EQ(reported([] { readheader(runinput, false, orientauto); }), "Error while reading.\n");
}

TEST(Header, InfoPrintsTheFiveFields)
{
    std::string header = headerwithorientation(0x03);
    header.replace(0, 8, "PCD_IPI\0", 8);
    header.replace(22, 5, "short");                // ends at a zero byte
    header.replace(42, 68, std::string(68, 'x'));  // no zero byte: all 68
    header.replace(110, 2, "zz");                  // not part of any field
    header.replace(112, 20, std::string(20, 'y'));
    header.replace(132, 3, "ovr");  // must not run on from Id4
    header.replace(165, 3, "a\0b", 3);
    PatternInput input(imagepack(header), false);
    testing::internal::CaptureStderr();
    const int orientation = readheader(runinput, true, orientleft);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Id1: PCD_IPI \nId2: short \nId3: " + std::string(68, 'x') +
                  " \nId4: " + std::string(20, 'y') + " \nId5: a \n");
    EXPECT_EQ(orientation, orientleft);  // the option stays in force
    EXPECT_EQ(runinput.position, 2 * sectorsize);
}

// ------------------------------------------------------ 16Base section

// An input of `sectors` sectors whose sector 387 points at `first` (stored as
// first - 385), and whose sectors from `first` on start with the given
// numbers of 0xFF bytes.
std::string sixteenbasepack(int sectors, int first, const std::vector<int>& marks)
{
    const std::size_t room = std::max<std::size_t>(388, first + marks.size());
    std::string bytes(room * sectorsize, '\0');
    const int pointer = first - 385;
    bytes[387 * sectorsize + 510] = static_cast<char>(pointer >> 8);
    bytes[387 * sectorsize + 511] = static_cast<char>(pointer & 0xFF);
    for (std::size_t k = 0; k < marks.size(); ++k) {
        const std::size_t start = (first + k) * sectorsize;
        // The marks are spread so that they are not all at the front.
        for (int i = 0; i < marks[k]; ++i)
            bytes[start + (i * 7) % 32] = static_cast<char>(0xFF);
        bytes[start + 40] = static_cast<char>(0xFF);  // beyond the 32 counted bytes
    }
    bytes.resize(static_cast<std::size_t>(sectors) * sectorsize);
    return bytes;
}

TEST_P(Positioning, Find16baseFindsTheFirstFullSector)
{
    struct Case {
        std::vector<int> marks;  // 0xFF counts of sectors first, first + 1, ...
        int found;               // offset from first
    };
    const Case cases[] = {
        {{32}, 0},
        {{31}, 0},
        {{30, 31}, 1},
        {{0, 12, 30, 32}, 3},
    };
    // A pipe is read forward only, discarding what is skipped.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "found " << c.found);
        PatternInput input(sixteenbasepack(420, 400, c.marks), GetParam());
        EXPECT_EQ(find16base(runinput), 400 + c.found);
        EXPECT_EQ(runinput.position, (401 + c.found) * std::int64_t{sectorsize});
        if (!GetParam()) {
            EXPECT_EQ(std::ftell(runinput.stream), runinput.position);
        }
    }
    // The first sector it may point at is the one after sector 387.
    PatternInput input(sixteenbasepack(420, 388, {31}), GetParam());
    EXPECT_EQ(find16base(runinput), 388);
}

TEST(PositioningOnAFile, Find16baseOnAShortInputIsAReadError)
{
    const std::pair<int, std::vector<int>> cases[] = {
        {387, {}},        // no sector 387
        {400, {}},        // the pointed-at sector is missing
        {402, {30, 29}},  // the scan runs off the end
    };
    for (const auto& [sectors, marks] : cases) {
        PatternInput input(sixteenbasepack(sectors, 400, marks), false);
        EXPECT_EQ(reported([] { find16base(runinput); }), "Error while reading.\n");
        EXPECT_EQ(runinput.stream, nullptr);  // closed by the reporter
    }
}

}  // namespace
