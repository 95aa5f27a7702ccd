// Fuzz target: the library's PBM, PGM, PPM and PAM readers. The first byte
// picks the reader, the rest is the image file.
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

// Whole-image readers allocate every row at once: keep them to sizes a
// fuzzing process can hold (the library itself refuses only what cannot be
// allocated at all).
constexpr long long maxwholepixels = 1 << 22;

bool smallenough(const std::uint8_t* data, std::size_t size)
{
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!stream)
        return false;
    bool small = false;
    try {
        struct pam header {};
        pnm_readpaminit(stream, &header, sizeof header);
        small = static_cast<long long>(header.width) * header.height <= maxwholepixels;
    } catch (const LibraryExit&) {
    }
    std::fclose(stream);
    return small;
}

// A row freed however the read ends: the library's exits throw here.
struct HeldRow {
    void* row;
    explicit HeldRow(void* allocated) : row(allocated) {}
    ~HeldRow() { pm_freerow(row); }
    HeldRow(const HeldRow&) = delete;
    HeldRow& operator=(const HeldRow&) = delete;
};

void readimage(int reader, std::FILE* stream)
{
    int cols = 0, rows = 0, format = 0;
    gray maxval = 0;
    switch (reader) {
    case 0: {
        struct pam header {};
        pnm_readpaminit(stream, &header, sizeof header);
        HeldRow row(pnm_allocpamrow(&header));
        for (int r = 0; r < header.height; ++r)
            pnm_readpamrow(&header, static_cast<tuple*>(row.row));
        break;
    }
    case 1: {
        pbm_readpbminit(stream, &cols, &rows, &format);
        HeldRow row(pm_allocrow(cols, 1));
        for (int r = 0; r < rows; ++r)
            pbm_readpbmrow(stream, static_cast<bit*>(row.row), cols, format);
        break;
    }
    case 2: {
        pgm_readpgminit(stream, &cols, &rows, &maxval, &format);
        HeldRow row(pm_allocrow(cols, sizeof(gray)));
        for (int r = 0; r < rows; ++r)
            pgm_readpgmrow(stream, static_cast<gray*>(row.row), cols, maxval, format);
        break;
    }
    case 3: {
        ppm_readppminit(stream, &cols, &rows, &maxval, &format);
        HeldRow row(pm_allocrow(cols, sizeof(pixel)));
        for (int r = 0; r < rows; ++r)
            ppm_readppmrow(stream, static_cast<pixel*>(row.row), cols, maxval, format);
        break;
    }
    case 4: {
        bit** image = pbm_readpbm(stream, &cols, &rows);
        if (image)
            pm_freearray(image, rows);
        break;
    }
    default: {
        pixel** image = ppm_readppm(stream, &cols, &rows, &maxval);
        if (image)
            pm_freearray(image, rows);
        break;
    }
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
    if (reader >= 4 && !smallenough(image, imagesize))
        return 0;
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(image), imagesize, "rb");
    if (!stream)
        return 0;
    try {
        readimage(reader, stream);
    } catch (const LibraryExit&) {
    }
    std::fclose(stream);
    return 0;
}
