// Sector positioning on files and on a pipe, and the header step.
#include "errors.h"
#include "input.h"
#include "settings.h"
#include "state.h"
#include "statefixture.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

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
// run's input stream.
class Input {
public:
    Input(const std::string& data, bool pipe)
    {
        resetstate();
        if (!pipe) {
            const std::string path = tempdir() + "/input";
            writefile(path, data);
            inputstream = std::fopen(path.c_str(), "rb");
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
        inputisstdin = true;
        inputstream = fdopen(fds[0], "rb");
    }
    ~Input()
    {
        // The reporter leaves a pipe input open, and closes a file input.
        if (inputstream)
            std::fclose(inputstream);  // the pipe too, which closeinput leaves open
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
    Input input(patterninput(length), GetParam());

    seeksector(2);
    EXPECT_EQ(fileposition, 2 * sectorsize);
    unsigned char bytes[3000];
    ASSERT_TRUE(readbytes(bytes, 10));
    EXPECT_EQ(bytes[0], patternbyte(2 * sectorsize));
    EXPECT_EQ(bytes[9], patternbyte(2 * sectorsize + 9));
    EXPECT_EQ(fileposition, 2 * sectorsize + 10);

    EXPECT_TRUE(skipbytes(0));
    EXPECT_TRUE(skipbytes(5000));  // more than one discard chunk on a pipe
    EXPECT_EQ(fileposition, 2 * sectorsize + 5010);
    ASSERT_TRUE(readbytes(bytes, 3000));
    EXPECT_EQ(bytes[0], patternbyte(2 * sectorsize + 5010));
    EXPECT_EQ(bytes[2999], patternbyte(2 * sectorsize + 8009));
    EXPECT_TRUE(readbytes(bytes, 0));

    seeksector(96);
    EXPECT_EQ(fileposition, 196608);
    ASSERT_TRUE(readbytes(bytes, 1));
    EXPECT_EQ(bytes[0], patternbyte(196608));

    // A seek to the sector already reached does nothing.
    seeksector(99);
    seeksector(99);
    ASSERT_TRUE(readbytes(bytes, sectorsize));
    EXPECT_EQ(bytes[sectorsize - 1], patternbyte(length - 1));
    EXPECT_EQ(fileposition, length);

    // Past the end: the read fails, the position counts what was asked for.
    EXPECT_FALSE(readbytes(bytes, 1));
    EXPECT_EQ(fileposition, length + 1);
}

TEST_P(Positioning, BackwardsIsAnInternalError)
{
    Input input(patterninput(4 * sectorsize), GetParam());
    seeksector(2);
    unsigned char byte;
    ASSERT_TRUE(readbytes(&byte, 1));
    const std::string seekback = reported([] { seeksector(2); });
    EXPECT_EQ(seekback.rfind("Internal error. [filmscan.cpp:", 0), 0u) << seekback;
}

TEST_P(Positioning, NegativeSkipIsAnInternalError)
{
    Input input(patterninput(sectorsize), GetParam());
    const std::string message = reported([] { skipbytes(-1); });
    EXPECT_EQ(message.rfind("Internal error. [filmscan.cpp:", 0), 0u) << message;
}

INSTANTIATE_TEST_SUITE_P(FileAndPipe, Positioning, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "pipe" : "file"; });

TEST(PositioningOnAPipe, EndOfInput)
{
    {
        Input input(patterninput(3 * sectorsize + 100), true);
        EXPECT_FALSE(skipbytes(3 * sectorsize + 101));
    }
    {
        Input input(patterninput(3 * sectorsize + 100), true);
        EXPECT_EQ(reported([] { seeksector(4); }), "Error while reading.\n");
    }
}

TEST(PositioningOnAFile, SeekBeyondTheEndFailsAtTheRead)
{
    Input input(patterninput(sectorsize), false);
    seeksector(10);
    EXPECT_EQ(fileposition, 10 * sectorsize);
    unsigned char byte;
    EXPECT_FALSE(readbytes(&byte, 1));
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
    header[1538] = static_cast<char>(byte);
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
        Input input(imagepack(headerwithorientation(c.byte)), false);
        EXPECT_EQ(readheader(false, orientauto), c.orientation) << int(c.byte);
        EXPECT_EQ(fileposition, 2 * sectorsize);
    }
}

TEST(Header, NotReadWithoutInfoOrAutomaticOrientation)
{
    Input input("", false);  // an empty file: any read would fail
    EXPECT_EQ(readheader(false, orientright), orientright);
    EXPECT_EQ(fileposition, 0);
}

TEST(Header, ShortFileIsAReadError)
{
    Input input(std::string(sectorsize + 2000, '\0'), false);
    EXPECT_EQ(reported([] { readheader(false, orientauto); }), "Error while reading.\n");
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
    Input input(imagepack(header), false);
    testing::internal::CaptureStderr();
    const int orientation = readheader(true, orientleft);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Id1: PCD_IPI \nId2: short \nId3: " + std::string(68, 'x') +
                  " \nId4: " + std::string(20, 'y') + " \nId5: a \n");
    EXPECT_EQ(orientation, orientleft);  // the option stays in force
    EXPECT_EQ(fileposition, 2 * sectorsize);
}

}  // namespace
