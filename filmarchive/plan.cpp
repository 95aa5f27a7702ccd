// The decode plans. The header's resolution byte says what the pack holds up
// to 16Base; a 64Base directory beside it lifts that to 64Base; the settings'
// limit caps it.
#include "plan.h"

#include <algorithm>

namespace filmarchive {

namespace {

// The contact sheet: this many thumbnails a row, not turned, each in a cell
// of a thumbnail's size; an overview header names at most maxthumbnails.
constexpr int contactcolumns = 6;
constexpr int thumbnailwidth = 192;
constexpr int thumbnailheight = 128;
constexpr int maxthumbnails = 2048 - 12;

const std::vector<std::string> commonarguments = {"-ycc", "-rep"};

}  // namespace

std::vector<std::string> packfiles(const DiscPicture& picture, const Settings& settings)
{
    std::vector<std::string> files = {picture.pack};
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
    const int height = width / 3 * 2;
    if (orientation % 2 == 1)
        return {height, width, false};
    return {width, height, false};
}

Plan planpicture(std::span<const std::uint8_t> sector, std::uintmax_t packsize,
                 const DiscPicture& picture, const Settings& settings)
{
    Plan plan;
    if (packsize < headersectoroffset + headersectorsize || sector.size() < headersectorsize) {
        plan.failure = "the pack is too short for its header sector";
        return plan;
    }
    const PackHeader header = parseheader(sector.data());
    plan.header = header.fields;
    if (!header.valid) {
        plan.failure = "not an image pack: no PCD_IPI signature";
        return plan;
    }
    Resolution chosen = header.highest;
    // 64Base builds on 16Base.
    if (chosen == Resolution::SixteenBase && picture.hasextension)
        chosen = Resolution::SixtyFourBase;
    chosen = std::min(chosen, settings.limit);
    plan.resolution = resolutionname(chosen);
    plan.arguments = decoderarguments(chosen);
    plan.size = picturesize(chosen, header.orientation);
    return plan;
}

Plan plancontactsheet()
{
    Plan plan;
    plan.resolution = "Contact";
    plan.arguments = commonarguments;
    plan.arguments.insert(plan.arguments.end(), {"-C", std::to_string(contactcolumns), "n"});
    const int rows = (maxthumbnails + contactcolumns - 1) / contactcolumns;
    plan.size = {contactcolumns * thumbnailwidth, rows * thumbnailheight, true};
    return plan;
}

}  // namespace filmarchive
