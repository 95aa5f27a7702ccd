// pcdmake: writes synthetic Photo CD files for the tests: an image pack (and
// for 64Base its extension directory), an overview file, or the picture a
// decoder must produce from such a pack as a PPM of Y, C1, C2 samples.
#include "pcddisc.h"
#include "pcdwriter.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Printed after the message of every failure that fail reports.
const char usage[] =
    "usage: pcdmake [pack options] pack.pcd\n"
    "       pcdmake --overview N [--present N] [--attributes a,b,...] overview.pcd\n"
    "       pcdmake --expect LEVEL [--region x,y,w,h] [--overskip] [--differential]\n"
    "               [pack options] picture.ppm\n"
    "       pcdmake --truth LEVEL [pack options] picture.ppm\n"
    "       pcdmake --disc test|failing|bench:N [--lowercase] ROOT   (a whole disc tree)\n"
    "       pcdmake --raw cue|cue-mode1|cue-mode1-2048|cue-mode2-2336|ccd|toc|bin\n"
    "               [--damage-sector N [--damage-offset BYTE] [--damage-bytes COUNT]]\n"
    "               [--cut BYTES] IMAGE.iso BASE   (a raw image of an ISO image)\n"
    "pack options: --size base|4base|16base|64base  --variant N  --scene  --grain N\n"
    "              --statistics (the code lengths of the residuals, on standard output)\n"
    "              --orientation N\n"
    "              --pointer-before SECTORS  --truncate BYTES  --damage "
    "none|missingsync|undecodable|wronglength|\n"
    "              tagone|linenumber|nostartsync  --damage-section 4base|16base\n"
    "              --damage-channel N  --damage-row N  --damage-column N\n"
    "              --uppercase  --channels N  --badfilename  --luma-files SIZE,...\n"
    "              (64base directory: the luma files but the last, in bytes)\n";

// Usage errors end with status 2, while errors thrown while writing end with status 1 in main.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "pcdmake: %s\n%s", message.c_str(), usage);
    std::exit(2);
}

// Accepts only a whole decimal in 0..2^30, so the result fits an int; "12x" fails because end
// stops at 'x', "-5" fails because it is negative, and the empty text is checked on its own
// because strtol leaves end on the terminating '\0'.
int number(const std::string& text)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > 1L << 30)
        fail("bad number: " + text);
    return int(value);
}

// Splits at commas and passes each item through number, so "1,,2" fails on its empty item, while a
// trailing comma adds no item.
std::vector<int> numbers(const std::string& text)
{
    std::vector<int> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
        values.push_back(number(item));
    return values;
}

pcdwriter::Level level(const std::string& text)
{
    pcdwriter::Level value;
    if (!pcdwriter::parselevel(text, value))
        fail("bad resolution: " + text);
    return value;
}

// The code lengths of a set of residual planes under their tables: the
// number of codes, their mean length, and the shares of 6..12 bits and of
// more than 12 bits.
void printcodelengths(const char* name, const std::array<pcdwriter::Residuals, 3>& planes,
                      const std::vector<pcdwriter::HuffmanTable>& tables)
{
    // middle and longer grow by the value of a bool, 1 or 0 per code; a plane without a table of
    // the same index is skipped.
    std::uint64_t codes = 0, bits = 0, middle = 0, longer = 0;
    for (std::size_t c = 0; c < planes.size() && c < tables.size(); ++c)
        for (std::int8_t value : planes[c].values) {
            const int length = tables[c].of(value).length;
            ++codes;
            bits += std::uint64_t(length);
            middle += length >= 6 && length <= 12;
            longer += length > 12;
        }
    // With no codes at all nothing is printed, which also keeps the divisions below away from
    // zero.
    if (codes == 0)
        return;
    std::printf("%s: %llu codes, %.2f bits a code, %.1f %% of 6..12 bits, %.1f %% longer than "
                "12 bits\n",
                name, static_cast<unsigned long long>(codes), double(bits) / double(codes),
                100.0 * double(middle) / double(codes), 100.0 * double(longer) / double(codes));
}

// Full-size YCC planes of the truth at a resolution, chroma interpolated.
pcdwriter::YccPicture truthat(pcdwriter::YccPicture picture, pcdwriter::Level top,
                              pcdwriter::Level wanted)
{
    // Applies downscale to all three planes once for each level from top down to wanted, and
    // interpolates the chroma only once, at the wanted level.
    for (int l = int(top); l > int(wanted); --l)
        picture = {pcdwriter::downscale(picture.luma), pcdwriter::downscale(picture.chroma1),
                   pcdwriter::downscale(picture.chroma2)};
    picture.chroma1 = pcdwriter::interpolate(picture.chroma1);
    picture.chroma2 = pcdwriter::interpolate(picture.chroma2);
    return picture;
}

int run(int argc, char** argv)
{
    pcdwriter::Level size = pcdwriter::Level::SixteenBase;
    unsigned variant = 0;
    int grain = 0;
    bool statistics = false;
    long truncate = -1;
    pcdwriter::PackOptions options;
    pcdwriter::ExtensionOptions extension;
    int overview = -1, present = -1;
    std::vector<int> attributes;
    bool expect = false, truth = false, scene = false, overskip = false, differential = false,
         regiongiven = false;
    pcdwriter::Level wanted = pcdwriter::Level::Base;
    pcdwriter::Region region;
    std::string path;
    std::string disc;
    bool lowercase = false;
    std::string rawkind;
    pcdwriter::RawDamage rawdamage;
    std::string second;

    // Options may come in any order; the first word that is not an option becomes path, and a lone
    // "-" also counts as a file name because only words longer than one character are checked for
    // a leading hyphen.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Consumes the next word as the value of the current option by advancing i, and fails if
        // the option is the last word.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail("missing value after " + word);
            return argv[++i];
        };
        if (word == "--size")
            size = level(value());
        else if (word == "--variant")
            variant = unsigned(number(value()));
        else if (word == "--scene")
            scene = true;
        else if (word == "--grain")
            grain = number(value());
        else if (word == "--statistics")
            statistics = true;
        else if (word == "--orientation")
            options.orientation = number(value());
        else if (word == "--truncate")
            truncate = number(value());
        else if (word == "--pointer-before")
            options.pointerbefore = number(value());
        else if (word == "--damage") {
            if (!pcdwriter::parsedamage(value(), options.damage.kind))
                fail("bad damage kind");
        } else if (word == "--damage-section")
            options.damage.section = level(value());
        else if (word == "--damage-channel")
            options.damage.channel = number(value());
        else if (word == "--damage-row")
            options.damage.row = number(value());
        else if (word == "--damage-column")
            options.damage.column = number(value());
        else if (word == "--uppercase")
            extension.uppercase = true;
        else if (word == "--channels")
            extension.channelcount = number(value());
        else if (word == "--badfilename")
            extension.badfilename = true;
        else if (word == "--luma-files")
            for (int size : numbers(value()))
                extension.lumafiles.push_back(std::uint64_t(size));
        else if (word == "--overview")
            overview = number(value());
        else if (word == "--present")
            present = number(value());
        else if (word == "--attributes")
            attributes = numbers(value());
        else if (word == "--expect") {
            expect = true;
            wanted = level(value());
        } else if (word == "--truth") {
            truth = true;
            wanted = level(value());
        } else if (word == "--overskip")
            overskip = true;
        else if (word == "--disc")
            disc = value();
        else if (word == "--lowercase")
            lowercase = true;
        else if (word == "--raw")
            rawkind = value();
        else if (word == "--damage-sector")
            rawdamage.sector = number(value());
        else if (word == "--damage-offset")
            rawdamage.offset = std::size_t(number(value()));
        else if (word == "--damage-bytes")
            rawdamage.bytes = std::size_t(number(value()));
        else if (word == "--cut")
            rawdamage.cut = number(value());
        else if (word == "--differential")
            differential = true;
        else if (word == "--region") {
            const std::vector<int> r = numbers(value());
            if (r.size() != 4)
                fail("a region is x,y,width,height");
            region = {r[0], r[1], r[2], r[3]};
            regiongiven = true;
        } else if (word.size() > 1 && word[0] == '-')
            fail("unknown option " + word);
        else if (path.empty())
            path = word;
        else if (!rawkind.empty() && second.empty())
            second = word;
        else
            fail("more than one file name");
    }
    // The file name is needed in every mode: the pack, the overview, the picture, the disc root or
    // the ISO image.
    if (path.empty())
        fail("no file name");

    // Modes are chosen in a fixed order: raw image, disc, overview, truth, expected picture, then
    // a plain pack; the options of later modes are ignored once an earlier one runs. A second file
    // name is accepted only if --raw came before it on the command line.
    if (!rawkind.empty()) {
        pcdwriter::RawKind kind;
        if (!pcdwriter::parserawkind(rawkind, kind))
            fail("bad raw image kind: " + rawkind);
        if (second.empty())
            fail("a raw image needs the ISO image and a base name");
        // Prints the name that writeraw gives as the file to open, either the sheet or the bare
        // .bin.
        std::printf("%s\n", pcdwriter::writeraw(path, second, kind, rawdamage).c_str());
        return 0;
    }

    if (!disc.empty()) {
        pcdwriter::DiscOptions options = pcdwriter::testdisc();
        // "bench:" is six characters long, so the text after it is the number of pictures; a test
        // disc is the starting point for the test and failing discs alike.
        if (disc.rfind("bench:", 0) == 0)
            options = pcdwriter::benchdisc(number(disc.substr(6)));
        else if (disc ==
                 "failing")  // the test disc and a pack cut short inside its stored pictures
            options.pictures.push_back({pcdwriter::Level::FourBase, 5, 0, false, {}, 300000, 72});
        else if (disc != "test")
            fail("bad disc: " + disc);
        // Upper case is the default for every disc; only --lowercase turns it off.
        options.uppercase = !lowercase;
        pcdwriter::writedisc(path, options);
        return 0;
    }
    if (overview >= 0) {
        // The attribute numbers are narrowed to bytes, so values above 255 wrap modulo 256.
        std::vector<std::uint8_t> bytes(attributes.begin(), attributes.end());
        // Without --present, every picture counted by --overview is taken to be present.
        pcdwriter::writebytes(
            path, pcdwriter::makeoverview(overview, present < 0 ? overview : present, bytes));
        return 0;
    }
    if (size < pcdwriter::Level::Base)
        fail("a pack is made at base, 4base, 16base or 64base size");
    pcdwriter::YccPicture picture =
        scene ? pcdwriter::drawscene(size, variant) : pcdwriter::drawpicture(size, variant);
    // Grain is added before the truth or the pack is made, so both start from the same picture.
    pcdwriter::addgrain(picture, grain, variant);
    if (truth) {
        // The truth can only be scaled down from the size the picture was drawn at.
        if (wanted > size)
            fail("the truth is not that large");
        const std::string text = pcdwriter::yccppm(truthat(picture, size, wanted));
        pcdwriter::writebytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
        return 0;
    }
    const pcdwriter::Pack pack = pcdwriter::makepack(picture, options);
    if (expect) {
        // Without --region the expected picture covers the whole width and height of the wanted
        // level.
        if (!regiongiven)
            region = {0, 0, pcdwriter::levelwidth(wanted), pcdwriter::levelheight(wanted)};
        const std::string text = pcdwriter::yccppm(
            pcdwriter::expectedpicture(pack, wanted, region, overskip, differential));
        pcdwriter::writebytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
        return 0;
    }
    if (statistics) {
        printcodelengths("16Base", pack.residual16, pack.sequence16.tables);
        printcodelengths("64Base", pack.residual64, {pack.tables64.begin(), pack.tables64.end()});
    }
    // Truncating works on a copy, and only when it is shorter than the pack, so an oversized
    // --truncate writes the whole pack.
    std::vector<std::uint8_t> bytes = pack.bytes;
    if (truncate >= 0 && std::size_t(truncate) < bytes.size())
        bytes.resize(std::size_t(truncate));
    pcdwriter::writebytes(path, bytes);
    // Only a 64Base pack gets an extension directory, written from the pack's path and the
    // extension options.
    if (size == pcdwriter::Level::SixtyFourBase)
        pcdwriter::write64base(pack, pcdwriter::extensiondirectory(path), extension);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Errors that are thrown rather than reported through fail end here with status 1.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pcdmake: %s\n", error.what());
        return 1;
    }
}
