// The decode plans. The header's resolution byte says what the pack claims
// up to 16Base, and a 64Base directory beside it lifts that to 64Base; the
// pack's size may say more is there than claimed (a header byte written
// wrong), so every resolution from the higher of the two down to Base is
// tried, the settings' limit capping them.
#include "plan.h"

#include "text.h"

#include <algorithm>

namespace filmarchive {

namespace {

// An overview header names at most maxthumbnails.
constexpr int maxthumbnails = 2048 - 12;
// Used by expectedmegapixels when it is given no picture, which is how the overview's contact
// sheet asks for its estimate.
constexpr double contactmegapixels = 0.1;

// Every decode starts with these: decoderarguments copies them for each picture attempt, and
// plancontactsheet copies them for the sheet.
const std::vector<std::string> commonarguments = {"-ycc", "-rep"};

}  // namespace

std::vector<std::string> packfiles(const DiscPicture& picture, const Settings& settings)
{
    std::vector<std::string> files = {picture.pack};
    // The extension files come along only when the limit is exactly SixtyFourBase and the disc
    // entry has a 64Base directory; otherwise the pack alone is passed.
    if (picture.hasextension && settings.limit == Resolution::SixtyFourBase)
        files.insert(files.end(), picture.extension.begin(), picture.extension.end());
    return files;
}

std::vector<std::string> decoderarguments(Resolution resolution)
{
    std::vector<std::string> arguments = commonarguments;
    arguments.insert(arguments.end(), {"-a", std::string("-") + resolutionname(resolution)});
    return arguments;
}

PictureSize picturesize(Resolution resolution, int orientation)
{
    const int width = resolutionwidth(resolution);
    // The width is divided by 3 before doubling, so the height truncates: 6144 gives 2048 * 2 =
    // 4096.
    const int height = width / 3 * 2;
    // Odd orientations swap the two sides, so a turned picture comes out portrait.
    if (orientation % 2 == 1)
        return {height, width, false};
    return {width, height, false};
}

Resolution packceiling(std::uintmax_t packsize, const DiscPicture& picture,
                       const Settings& settings)
{
    Resolution ceiling = Resolution::Base;
    // A pack of exactly basepackbytes stays at Base; one byte more lifts the ceiling.
    if (packsize > basepackbytes)
        ceiling = picture.hasextension ? Resolution::SixtyFourBase : Resolution::SixteenBase;
    return std::min(ceiling, settings.limit);
}

Plan planpicture(std::span<const std::uint8_t> sector, std::uintmax_t packsize,
                 const DiscPicture& picture, const Settings& settings)
{
    Plan plan;
    // Both the pack's size and the bytes actually read must cover the header sector before
    // parseheader reads from sector.data().
    if (packsize < headersectoroffset + headersectorsize || sector.size() < headersectorsize) {
        plan.failure = "the pack is too short for its header sector";
        return plan;
    }
    const PackHeader header = parseheader(sector.data());
    // The fields are kept before the signature check, so a failed plan still carries them.
    plan.header = header.fields;
    if (!header.valid) {
        plan.failure = "not an image pack: no PCD_IPI signature";
        return plan;
    }
    Resolution claimed = header.highest;
    // 64Base builds on 16Base.
    if (claimed == Resolution::SixteenBase && picture.hasextension)
        claimed = Resolution::SixtyFourBase;
    // scanned is taken before the limit caps the claim; claimed is taken after it.
    plan.scanned = resolutionname(claimed);
    claimed = std::min(claimed, settings.limit);
    plan.claimed = resolutionname(claimed);
    // Both sides are already capped by the limit, so top never exceeds it.
    const Resolution top = std::max(claimed, packceiling(packsize, picture, settings));
    // Counts down through the enumerator values, so attempts come out best first and end with
    // Base.
    for (int level = static_cast<int>(top); level >= static_cast<int>(Resolution::Base); --level) {
        const auto resolution = static_cast<Resolution>(level);
        plan.attempts.push_back({resolutionname(resolution), decoderarguments(resolution),
                                 picturesize(resolution, header.orientation),
                                 resolution > claimed});
    }
    return plan;
}

int contactcell(const std::string& name)
{
    // Only "img" in any case followed by four characters, each checked below to be a digit.
    if (name.size() != 7 || asciilower(name.substr(0, 3)) != "img")
        return -1;
    int number = 0;
    for (const char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    // "img0012" gives 11; "IMG0000" gives -1, the same as a name with no number.
    return number - 1;
}

Plan plancontactsheet()
{
    Plan plan;
    Attempt sheet;
    sheet.resolution = contactresolution;
    sheet.arguments = commonarguments;
    sheet.arguments.insert(sheet.arguments.end(), {"-C", std::to_string(contactcolumns), "n"});
    // Rounds up: (2036 + 5) / 6 = 340 rows.
    const int rows = (maxthumbnails + contactcolumns - 1) / contactcolumns;
    // 6 * 192 = 1152 pixels wide and 340 * 128 = 43520 tall.
    sheet.size = {contactcolumns * thumbnailwidth, rows * thumbnailheight, true};
    plan.attempts.push_back(sheet);
    // Only claimed is set; scanned stays empty and header stays null for the overview file.
    plan.claimed = sheet.resolution;
    return plan;
}

double expectedmegapixels(const DiscPicture* picture, const Settings& settings)
{
    if (!picture)
        return contactmegapixels;
    const int width = resolutionwidth(packceiling(picture->size, *picture, settings));
    // Unlike picturesize, this height is not truncated: 3072 gives 3072 * 2048 / 1e6 ≈ 6.29.
    return width * (width / 3.0 * 2.0) / 1e6;
}

}  // namespace filmarchive
