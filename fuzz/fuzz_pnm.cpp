// Fuzz target: the library's PBM, PGM, PPM and PAM readers. The first byte
// picks the reader, the rest is the image file. Rows are left to
// pm_releaserows, as a program leaves them to the end of its run.
#include <lumora/lumora.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct LibraryExit {
    int status;
};

[[noreturn]] void throwexit(int status) { throw LibraryExit{status}; }

void readimage(int reader, std::FILE* stream)
{
    int cols = 0, rows = 0, format = 0;
    gray maxval = 0;
    switch (reader) {
    case 0: {
        struct pam header {};
        pnm_readpaminit(stream, &header, sizeof header);
        tuple* row = pnm_allocpamrow(&header);
        for (int r = 0; r < header.height; ++r)
            pnm_readpamrow(&header, row);
        break;
    }
    case 1: {
        pbm_readpbminit(stream, &cols, &rows, &format);
        bit* row = static_cast<bit*>(pm_allocrow(cols, 1));
        for (int r = 0; r < rows; ++r)
            pbm_readpbmrow(stream, row, cols, format);
        break;
    }
    case 2: {
        pgm_readpgminit(stream, &cols, &rows, &maxval, &format);
        gray* row = static_cast<gray*>(pm_allocrow(cols, sizeof(gray)));
        for (int r = 0; r < rows; ++r)
            pgm_readpgmrow(stream, row, cols, maxval, format);
        break;
    }
    case 3: {
        ppm_readppminit(stream, &cols, &rows, &maxval, &format);
        pixel* row = static_cast<pixel*>(pm_allocrow(cols, sizeof(pixel)));
        for (int r = 0; r < rows; ++r)
            ppm_readppmrow(stream, row, cols, maxval, format);
        break;
    }
    case 4:
        pbm_readpbm(stream, &cols, &rows);
        break;
    default:
        ppm_readppm(stream, &cols, &rows, &maxval);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pm_setexithook(throwexit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int reader = data[0] % 6;
    const std::uint8_t* image = data + 1;
    const std::size_t imagesize = size - 1;
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(image), imagesize, "rb");
    if (!stream)
        return 0;
    try {
        readimage(reader, stream);
    } catch (const LibraryExit&) {
    }
    std::fclose(stream);
    // Every row, whether the read ended early or not: the library's memory
    // stays in proportion to the input whatever a header claims.
    pm_releaserows();
    return 0;
}
