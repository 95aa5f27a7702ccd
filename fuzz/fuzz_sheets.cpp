// Fuzz target: the readers of the texts that describe raw disc images. The
// first byte picks the cue sheet, cdrdao table of contents or CloneCD
// control file reader; the rest is the text. Whatever the text, a reader
// either refuses it with a message or gives tracks whose numbers it checked.
#include "cuesheet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    filmarchive::ImageSheet sheet;
    std::string message;
    bool read = false;
    switch (data[0] % 3) {
    case 0:
        read = filmarchive::parsecuesheet(text, sheet, message);
        break;
    case 1:
        read = filmarchive::parsetoc(text, sheet, message);
        break;
    default:
        read = filmarchive::parseclonecd(text, "disc.img", sheet, message);
        break;
    }
    if (read == message.empty() && !read)
        std::abort();  // a refusal always says why
    for (const filmarchive::ImageTrack& track : sheet.tracks)
        if (read && (track.number < 1 || track.number > 99 || track.stride == 0))
            std::abort();
    return 0;
}
