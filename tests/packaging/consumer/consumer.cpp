// Parses options and a colour, writes a pixmap through lumora and reads it
// back through the PPM calls. Prints "ok" and ends with 0.
#include <lumora/lumora.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char* argv[])
{
    ppm_init(&argc, argv);
    const char* colour = "#102030";
    optEntry table[] = {{0, "colour", OPT_STRING, &colour, nullptr, 0},
                        {0, nullptr, OPT_END, nullptr, nullptr, 0}};
    optStruct3 options = {0, 0, table};
    optParseOptions3(&argc, argv, options, sizeof options, 0);
    const pixel fill = ppm_parsecolor(colour, 255);

    std::FILE* stream = std::tmpfile();
    constexpr int cols = 4;
    std::vector<pixel> row(cols, fill);
    ppm_writeppminit(stream, cols, 1, 255, 0);
    ppm_writeppmrow(stream, row.data(), cols, 255, 0);
    std::rewind(stream);
    int width = 0, height = 0, format = 0;
    pixval maxval = 0;
    pixel** image = ppm_readppm(stream, &width, &height, &maxval);
    std::fclose(stream);
    if (width != cols || height != 1 || maxval != 255 || image[0][3].r != fill.r ||
        image[0][3].b != fill.b)
        pm_error("pixmap read back wrong");
    static_cast<void>(format);
    pm_freearray(image, height);
    std::printf("ok\n");
    return 0;
}
