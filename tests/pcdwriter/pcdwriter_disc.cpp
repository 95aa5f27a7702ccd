// Whole synthetic discs: packs with complete header sectors in a PHOTO_CD
// tree.
#include "pcddisc.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace pcdwriter {

namespace {

// Fills the header fields a scanner records, beyond what the pack writer
// puts there: versions, times, medium, scanner, photofinisher, scene balance
// with its film code, and the attribute byte with the highest resolution.
void fillheader(std::vector<std::uint8_t>& bytes, const DiscPicture& picture, int number)
{
    // The scanner fields live in the pack's second sector, starting sectorsize bytes in.
    std::uint8_t* s = bytes.data() + sectorsize;
    auto text = [&](int offset, int length, const std::string& value) {
        // Text fields are padded with spaces and cut to their length, with no terminator. So an
        // empty value, as in the field at 82, leaves only spaces.
        std::memset(s + offset, ' ', std::size_t(length));
        std::memcpy(s + offset, value.data(),
                    std::min<std::size_t>(value.size(), std::size_t(length)));
    };
    std::memcpy(s, "PCD_IPI", 7);
    s[7] = 0;
    s[8] = 6;  // Photo CD format version 0.6
    s[9] = 7;
    s[10] = 61;  // authoring software 7.61
    s[11] = 1;
    s[12] = 0;  // magnification 1.0
    const std::uint32_t scan =
        993619776u + std::uint32_t(number) * 60;  // 2001-06-27T05:29:36Z + minutes
    // The same stamp goes into both 4-byte fields, at 13 and 17, high byte first.
    for (int i = 0; i < 4; ++i) {
        s[13 + i] = std::uint8_t(scan >> (24 - 8 * i));
        s[17 + i] = std::uint8_t(scan >> (24 - 8 * i));
    }
    s[21] = 0;  // colour negative
    text(22, 20, "080/11 SPD 0100");
    text(42, 20, "KODAK     /4220");
    text(62, 16, "FilmScanner 2000");
    text(78, 4, "4.17");
    text(82, 8, "");
    text(90, 20, "436");
    s[110] = 0x11;
    s[111] = 0x48;  // 11.48 micrometres
    text(112, 20, "Eastman Kodak");
    s[132] = 3;
    text(165, 60, "Synthetic Lab, Inc.");
    std::memcpy(s + 225, "SBA", 3);
    s[228] = 6;
    s[229] = 7;
    s[230] = 0;
    // The film code is stored high byte first.
    s[325] = std::uint8_t(picture.filmcode >> 8);
    s[326] = std::uint8_t(picture.filmcode);
    s[331] = 0xFF;
    // Sizes above SixteenBase are counted as SixteenBase, and Base itself gives 0. Orientation
    // takes the low two bits and the resolution sits above them.
    const int top = std::min(int(picture.size), int(Level::SixteenBase)) - int(Level::Base);
    s[1538] = std::uint8_t((picture.orientation & 3) | (top << 2));
}

std::string cased(const std::string& name, bool uppercase)
{
    std::string result = name;
    // Casting through unsigned char keeps non-ASCII bytes valid for toupper and tolower.
    for (char& c : result)
        c = char(uppercase ? std::toupper(static_cast<unsigned char>(c))
                           : std::tolower(static_cast<unsigned char>(c)));
    return result;
}

}  // namespace

void patchvalue(int index, int& luma, int& chroma1, int& chroma2)
{
    // The first two rows of patches form a grey ramp with fixed chroma. For example, index 12
    // gives lround(12 * 255 / 23) = 133, and the ramp's last patch is set to 182 instead.
    if (index < 2 * patchcolumns) {
        luma = index == 2 * patchcolumns - 1 ? 182 : int(std::lround(index * 255.0 / 23.0));
        chroma1 = 156;
        chroma2 = 137;
    } else {
        // The other patches get varied colours from multipliers taken modulo 256.
        luma = (37 * index) % 256;
        chroma1 = (53 * index + 11) % 256;
        chroma2 = (97 * index + 29) % 256;
    }
}

YccPicture drawpatches()
{
    // Both chroma planes are half the luma size in each direction.
    YccPicture picture{Plane(levelwidth(Level::Base), levelheight(Level::Base)),
                       Plane(levelwidth(Level::Base) / 2, levelheight(Level::Base) / 2),
                       Plane(levelwidth(Level::Base) / 2, levelheight(Level::Base) / 2)};
    for (int y = 0; y < picture.luma.height; ++y)
        for (int x = 0; x < picture.luma.width; ++x) {
            int luma = 0, chroma1 = 0, chroma2 = 0;
            patchvalue(y / patchsize * patchcolumns + x / patchsize, luma, chroma1, chroma2);
            picture.luma.at(x, y) = std::uint8_t(luma);
            // Each chroma sample is written by the four luma pixels that share it, and the last
            // write wins.
            picture.chroma1.at(x / 2, y / 2) = std::uint8_t(chroma1);
            picture.chroma2.at(x / 2, y / 2) = std::uint8_t(chroma2);
        }
    return picture;
}

DiscOptions testdisc()
{
    DiscOptions disc;
    DiscPicture card;
    card.patches = true;
    DiscPicture turned;
    turned.size = Level::FourBase;
    turned.variant = 1;
    turned.orientation = 1;
    turned.filmcode = 47;
    DiscPicture sixteen;
    sixteen.size = Level::SixteenBase;
    sixteen.variant = 2;
    sixteen.filmcode = 9999;  // a code the table does not know
    // The damaged picture copies the SixteenBase one, changing only its variant and adding damage.
    DiscPicture damaged = sixteen;
    damaged.variant = 3;
    damaged.damage.kind = Damage::Undecodable;
    damaged.damage.section = Level::SixteenBase;
    damaged.damage.row = 300;
    DiscPicture sixtyfour;
    sixtyfour.size = Level::SixtyFourBase;
    sixtyfour.variant = 4;
    disc.pictures = {card, turned, sixteen, damaged, sixtyfour};
    return disc;
}

DiscOptions benchdisc(int count)
{
    DiscOptions disc;
    disc.overview = false;
    for (int i = 0; i < count; ++i) {
        DiscPicture picture;
        picture.size = Level::SixteenBase;
        // The variants cycle through 0 to 3.
        picture.variant = unsigned(i % 4);
        disc.pictures.push_back(picture);
    }
    return disc;
}

void writedisc(const std::string& root, const DiscOptions& options)
{
    const fs::path photocd = fs::path(root) / cased("photo_cd", options.uppercase);
    const fs::path images = photocd / cased("images", options.uppercase);
    fs::create_directories(images);
    std::vector<std::uint8_t> attributes;
    for (std::size_t i = 0; i < options.pictures.size(); ++i) {
        const DiscPicture& picture = options.pictures[i];
        char name[32];
        // Numbering starts at img0001, and the modulo keeps the name to four digits.
        std::snprintf(name, sizeof name, "img%04u", unsigned(i + 1) % 10000u);
        PackOptions packoptions;
        packoptions.orientation = picture.orientation;
        packoptions.damage = picture.damage;
        const YccPicture truth =
            picture.patches ? drawpatches() : drawpicture(picture.size, picture.variant);
        Pack pack = makepack(truth, packoptions);
        // The header is filled after makepack, so its fields overwrite those the pack writer set.
        fillheader(pack.bytes, picture, int(i));
        // A negative truncate, or one not below the pack size, leaves the file whole.
        if (picture.truncate >= 0 && std::size_t(picture.truncate) < pack.bytes.size())
            pack.bytes.resize(std::size_t(picture.truncate));
        writebytes(
            (images / (cased(name, options.uppercase) + cased(".pcd", options.uppercase))).string(),
            pack.bytes);
        if (picture.size == Level::SixtyFourBase) {
            ExtensionOptions extension;
            extension.uppercase = options.uppercase;
            // This path, photo_cd/ipe/imgNNNN/64base, is reached from the images directory by
            // going one level up.
            const fs::path directory = photocd / cased("ipe", options.uppercase) /
                                       cased(name, options.uppercase) /
                                       cased("64base", options.uppercase);
            write64base(pack, directory.string(), extension);
            // On an upper-case disc the files themselves are upper case too.
            if (options.uppercase)
                for (const fs::directory_entry& file : std::vector<fs::directory_entry>(
                         fs::directory_iterator(directory), fs::directory_iterator()))
                    fs::rename(file.path(),
                               directory / cased(file.path().filename().string(), true));
        }
        // Each picture's attribute byte for the overview is its orientation.
        attributes.push_back(std::uint8_t(picture.orientation));
    }
    if (options.overview) {
        const int count = int(options.pictures.size());
        // The picture count is passed as both count arguments.
        writebytes((photocd / cased("overview.pcd", options.uppercase)).string(),
                   makeoverview(count, count, attributes));
    }
}

}  // namespace pcdwriter
