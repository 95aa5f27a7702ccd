// Thumbnails and access copies written row by row and placed in the bag.
#include "derived.h"

#include "imageread.h"

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace filmarchive {

std::string thumbnailpath(const std::string& stem) { return "data/thumbnails/" + stem + ".jpg"; }

std::string accesspath(const std::string& stem) { return "data/access/" + stem + ".jpg"; }

// Fills files_ in the order of `rows`, index 0 the thumbnail and index 1 the access copy; a file
// not wanted has `made` set false, and row, finish and place all skip it.
bool DerivedFiles::begin(const DerivedPicture& picture, const DerivedOptions& options,
                         const std::string& scratch, DerivedWanted wanted, std::string& message)
{
    struct Wanted {
        bool made;
        std::string path;
        AccessOptions options;
    };
    // A contact sheet passes an edge of 0 in place of thumbnailedge, so its thumbnail keeps its
    // own size. The access copy is made only when it is wanted and the options carry access
    // settings; value_or's default is then never written.
    const Wanted rows[] = {
        {wanted.thumbnail,
         thumbnailpath(picture.stem),
         {thumbnailquality, picture.contactsheet ? 0 : thumbnailedge}},
        {wanted.access && options.access.has_value(), accesspath(picture.stem),
         options.access.value_or(AccessOptions{})},
    };
    for (std::size_t i = 0; i < files_.size(); ++i) {
        File& file = files_[i];
        file.made = rows[i].made;
        if (!file.made)
            continue;
        file.path = rows[i].path;
        // The scratch file keeps the bag path's last directory and name: with scratch "/tmp/s",
        // "data/thumbnails/IMG0001.jpg" becomes "/tmp/s/thumbnails/IMG0001.jpg".
        file.local = (fs::path(scratch) / fs::path(file.path).parent_path().filename() /
                      fs::path(file.path).filename())
                         .string();
        std::error_code error;
        fs::create_directories(fs::path(file.local).parent_path(), error);
        if (!file.writer.begin(file.local, picture.shape, picture.encoding, rows[i].options,
                               picture.text, message)) {
            // The bag path goes in front of the writer's message so the caller knows which derived
            // file failed; a file begun before this one stays begun.
            message = file.path + ": " + message;
            return false;
        }
    }
    return true;
}

bool DerivedFiles::row(const std::uint16_t* samples, std::string& message)
{
    // Each made file gets the same row in turn; at the first failure the files after it do not get
    // that row.
    for (File& file : files_)
        if (file.made && !file.writer.row(samples, message)) {
            message = file.path + ": " + message;
            return false;
        }
    return true;
}

bool DerivedFiles::finish(std::string& message)
{
    // finish fills each file's digest, which place later hands to the payload with the file.
    for (File& file : files_)
        if (file.made && !file.writer.finish(file.digest, message)) {
            message = file.path + ": " + message;
            return false;
        }
    return true;
}

std::string DerivedFiles::place(Payload& payload, bool replace) const
{
    for (const File& file : files_) {
        if (!file.made)
            continue;
        std::string message;
        // An empty message from the payload is given as "cannot be placed", so a failure never
        // comes back as the empty success string.
        if (!payload.place(file.local, file.path, message, file.digest, replace))
            return file.path + ": " + (message.empty() ? "cannot be placed" : message);
    }
    return {};
}

std::string remakederived(const std::string& picturepath, const DerivedPicture& picture,
                          const DerivedOptions& options, const std::string& scratch,
                          DerivedWanted wanted, Payload& payload)
{
    PictureReader reader;
    std::string message;
    if (!reader.open(picturepath, message))
        return message;
    DerivedPicture read = picture;
    // The shape is taken from the file as read back, not from the caller, so the writers expect
    // exactly the rows the reader gives.
    read.shape = reader.shape();
    DerivedFiles files;
    if (!files.begin(read, options, scratch, wanted, message))
        return message;
    // One row holds three 16-bit samples per pixel, R, G, B, as DerivedFiles::row expects.
    std::vector<std::uint16_t> row(std::size_t(read.shape.width) * 3);
    for (int y = 0; y < read.shape.height; ++y)
        if (!reader.readrow(row.data(), message) || !files.row(row.data(), message))
            return message;
    if (!files.finish(message))
        return message;
    // The files are placed with `replace` set, so a different derived file already in the bag
    // gives way to the one just made.
    return files.place(payload, true);
}

}  // namespace filmarchive
