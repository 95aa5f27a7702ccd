// Test driver: writes, with the archive's own writers, what a run over a
// scanned disc would put under data/ (pictures with a real scanner's header
// fields, an access copy, thumbnails, the contact sheet and the index), so
// that independent readers can check the files.
//
// usage: leafwriter OUTDIR     (writes OUTDIR/data/...)
#include "access.h"
#include "imagefile.h"
#include "index.h"
#include "sidecar.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace filmarchive;

namespace {

// The text a run embeds for a pack of a real scanner (its header's vendor
// padded with spaces) scanned at 16Base, with the people, the rights and
// the month it was taken given on the command line; made from the sidecar
// as a run makes it.
EmbeddedText scannertext(const std::string& name)
{
    const nlohmann::json sidecar = {
        {"picture", name},
        {"resolution", "Base"},
        {"resolution_scanned", "16Base"},
        {"header",
         {{"scan_time", "2001-06-27T05:29:36Z"},
          {"scanner_vendor", "KODAK     /4220"},
          {"scanner_product", "FilmScanner 2000"},
          {"scanner_pixel_size_micrometres", "11.48"},
          {"scene_balance_film", {{"name", "Kodak Gold 100 Gen 2"}}},
          {"photofinisher_name", "Prolab, Inc. 206-547-5447"}}},
        {"settings",
         {{"creators", {"Ada Lovelace", "\u00c9mile Zola"}},
          {"rights", "\u00a9 1987 The Family Archive"},
          {"date_taken", "1987-06-14T15:20:05+02:00"}}},
    };
    EmbeddedText text = embeddedtext(sidecar, "filmarchive (decoder: filmscan)");
    text.metadata.clear();
    return text;
}

// A 16-bit picture: a colour ramp around a block of one colour (8-bit sRGB
// values) that tells the pictures apart in a screenshot of the index, and a
// strip of one-pixel black and white checks along the top.
RgbImage picture(int width, int height, const int (&block)[3], Encoding encoding)
{
    RgbImage image;
    image.width = width;
    image.height = height;
    image.depth = 16;
    image.samples.resize(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint16_t* p = &image.samples[(std::size_t(y) * std::size_t(width) + x) * 3];
            const bool inblock =
                x >= width / 4 && x < width * 3 / 4 && y >= height / 4 && y < height * 3 / 4;
            for (int c = 0; c < 3; ++c) {
                double value = c == 0 ? double(x) / width : c == 1 ? double(y) / height : 0.5;
                if (inblock)
                    value = block[c] / 255.0;
                if (y < 8)
                    value = (x + y) % 2;
                if (encoding == Encoding::Linear)
                    value = srgblinear(value);
                p[c] = static_cast<std::uint16_t>(value * 65535 + 0.5);
            }
        }
    }
    return image;
}

bool save(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: leafwriter OUTDIR\n");
        return 2;
    }
    const std::string data = std::string(argv[1]) + "/data";
    std::filesystem::create_directories(data + "/access");
    std::filesystem::create_directories(data + "/thumbnails");
    std::string digest, message;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "leafwriter: %s: %s\n", what.c_str(), message.c_str());
        return 1;
    };

    const int blue[3] = {0, 160, 255}, green[3] = {40, 200, 40};
    const RgbImage first = picture(600, 400, blue, Encoding::Srgb);
    const RgbImage second = picture(400, 600, green, Encoding::Linear);
    const EmbeddedText firsttext = scannertext("IMG0001"), secondtext = scannertext("IMG0002");

    std::vector<IndexRecord> records(3);
    records[0] = {"IMG0001",
                  "IMG0001.png",
                  "PHOTO_CD/IMAGES/IMG0001.PCD",
                  "Base",
                  600,
                  400,
                  "upright",
                  firsttext.film,
                  firsttext.datetime,
                  PictureStatus::Clean,
                  "",
                  "thumbnails/IMG0001.jpg",
                  {}};
    records[1] = {"IMG0002",
                  "IMG0002.png",
                  "PHOTO_CD/IMAGES/IMG0002.PCD",
                  "Base",
                  400,
                  600,
                  "turned: rotate 90 degrees anticlockwise",
                  "Film \"A\" <B> & C, 100",
                  secondtext.datetime,
                  PictureStatus::Repaired,
                  "",
                  "thumbnails/IMG0002.jpg",
                  {"line 12 of 4Base: <resynchronised> & repaired"}};
    records[2] = {"IMG0003",
                  "",
                  "PHOTO_CD/IMAGES/IMG0003.PCD",
                  "",
                  0,
                  0,
                  "upright",
                  "",
                  "",
                  PictureStatus::Failed,
                  "",
                  "",
                  {"filmscan ended with status 3"}};

    if (!writeimage(data + "/IMG0001.png", Format::Png, defaultcompression(Format::Png), first,
                    Encoding::Srgb, firsttext, records[0].sha256, message))
        return fail("IMG0001.png");
    if (!writeimage(data + "/IMG0001.tif", Format::Tiff, defaultcompression(Format::Tiff), first,
                    Encoding::Srgb, firsttext, digest, message))
        return fail("IMG0001.tif");
    if (!writeimage(data + "/IMG0002.png", Format::Png, defaultcompression(Format::Png), second,
                    Encoding::Linear, secondtext, records[1].sha256, message))
        return fail("IMG0002.png");
    if (!writeaccess(data + "/access/IMG0001.jpg", first, Encoding::Srgb, AccessOptions{90, 400},
                     firsttext, digest, message))
        return fail("access/IMG0001.jpg");
    const AccessOptions thumbnail{thumbnailquality, thumbnailedge};
    if (!writeaccess(data + "/thumbnails/IMG0001.jpg", first, Encoding::Srgb, thumbnail, firsttext,
                     digest, message) ||
        !writeaccess(data + "/thumbnails/IMG0002.jpg", second, Encoding::Linear, thumbnail,
                     secondtext, digest, message))
        return fail("thumbnails");
    const int grey[3] = {128, 128, 128};
    RgbImage sheet = srgbcopy(picture(900, 300, grey, Encoding::Srgb), Encoding::Srgb, 0);
    if (!writeimage(data + "/OVERVIEW.png", Format::Png, Compression::Fast, sheet, Encoding::Srgb,
                    EmbeddedText{}, digest, message))
        return fail("OVERVIEW.png");

    const IndexPage page{"Disc <A&B> \"1\"", "OVERVIEW.png", "filmarchive"};
    if (!save(data + "/index.csv", indexcsv(records)) ||
        !save(data + "/index.html", indexhtml(page, records))) {
        message = "cannot write";
        return fail("index");
    }
    return 0;
}
