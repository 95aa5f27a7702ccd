// Thumbnails and access copies written and placed in the bag.
#include "derived.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace filmarchive {

std::string thumbnailpath(const std::string& stem) { return "data/thumbnails/" + stem + ".jpg"; }

std::string accesspath(const std::string& stem) { return "data/access/" + stem + ".jpg"; }

std::string writederived(const RgbImage& image, Encoding encoding, const EmbeddedText& text,
                         const std::string& stem, bool contactsheet, const DerivedOptions& options,
                         const std::string& scratch, Payload& payload, DerivedWanted wanted)
{
    struct Made {
        bool wanted;
        std::string path;
        AccessOptions options;
    };
    // The thumbnail comes first, then the access copy. The contact sheet's thumbnail is given an
    // edge of 0 rather than thumbnailedge. The access copy is wanted only when the options hold
    // access settings, so value_or's default is never used for a file that is made.
    const Made files[] = {
        {wanted.thumbnail,
         thumbnailpath(stem),
         {thumbnailquality, contactsheet ? 0 : thumbnailedge}},
        {wanted.access && options.access, accesspath(stem),
         options.access.value_or(AccessOptions{})},
    };
    std::error_code error;
    for (const Made& file : files) {
        if (!file.wanted)
            continue;
        // The folder in the bag is made first. An error here is ignored and shows up later, when
        // the file cannot be placed.
        fs::create_directories(fs::path(payload.root()) / fs::path(file.path).parent_path(), error);
        // Both files share the local name stem.jpg below `scratch`, so the thumbnail is placed
        // before the access copy rewrites that name.
        const std::string local = (fs::path(scratch) / fs::path(file.path).filename()).string();
        std::string digest, message;
        // Stops at the first file that cannot be written or placed; an empty message becomes
        // "cannot be written".
        if (!writeaccess(local, image, encoding, file.options, text, digest, message) ||
            !payload.place(local, file.path, message, digest))
            return file.path + ": " + (message.empty() ? "cannot be written" : message);
    }
    return {};
}

}  // namespace filmarchive
