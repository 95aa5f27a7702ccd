// A Photo CD disc as the archive sees it: a directory (the disc's root, or the
// folder that holds IMAGES directly) or an ISO 9660 image read without
// mounting. Names are matched in any letter case.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace filmarchive {

struct DiscPicture {
    std::string name;                    // "IMG0001", as on the disc
    std::string pack;                    // path of the image pack inside the disc
    std::vector<std::string> extension;  // 64Base directory files, empty without them
    bool hasextension = false;           // info.ic among them
};

class Disc {
public:
    // Opens a disc; empty with a message when it is neither a readable
    // directory nor an ISO image, or holds no image packs.
    static std::optional<Disc> open(const std::string& path, std::string& message);

    const std::string& name() const { return name_; }  // for the bag's records
    const std::vector<DiscPicture>& pictures() const { return pictures_; }
    const std::optional<std::string>& overview() const { return overview_; }

    // Makes the files available as local files for a decoder and gives the
    // local path of the first. From a directory they are used where they
    // are; from an image they are extracted below `scratch` keeping their
    // paths, so that a pack finds its 64Base directory as on the disc.
    bool localfiles(const std::vector<std::string>& files, const std::string& scratch,
                    std::string& first, std::string& message) const;

private:
    std::string path_;
    std::string name_;
    bool image_ = false;
    std::vector<DiscPicture> pictures_;
    std::optional<std::string> overview_;
};

}  // namespace filmarchive
