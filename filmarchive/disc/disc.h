// A Photo CD disc as the archive sees it: a directory (the disc's root, its
// PHOTO_CD folder, its IMAGES folder, or a folder that holds IMAGES directly)
// or an ISO 9660 image read without mounting: an ISO file, a raw image (BIN/CUE,
// CloneCD, cdrdao TOC, a bare .bin of raw sectors) whose every sector is
// checked, or a CD drive. Names are matched in any
// letter case. Every name on the disc is outside input: it is checked before
// it is used, and nothing is ever written or read outside the disc and the
// scratch directory because of it.
#pragma once

#include "discproblems.h"
#include "rawimage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace filmarchive {

struct Descriptor;

// The name the overview file's contact sheet goes by in the bag, as a
// picture's does ("OVERVIEW.png", "OVERVIEW.json").
constexpr const char* contactsheetname = "OVERVIEW";

// Which disc a bag was made from: the volume label of an image (its file
// name when the label is blank) or the directory's name, and the SHA-256 of
// its file list: for each file of the Photo CD part, sorted by path bytes,
// the path's bytes, a zero byte, the size in decimal and a line feed.
struct DiscIdentity {
    std::string label;   // UTF-8
    std::string digest;  // 64 hex digits
};

// A file of the disc's Photo CD part.
struct DiscFile {
    std::string path;         // as on the disc
    std::string text;         // the same as UTF-8, for records
    std::uintmax_t size = 0;  // as the directory or the image lists it
};

// Takes the bytes of the files Disc::readfiles reads. A file's bytes come
// between its begin() and its end(), from its start and in order; the names
// of one file of an image (a second name, a link) are read side by side.
class FileSink {
public:
    virtual ~FileSink() = default;
    // False when the file is not wanted after all.
    virtual bool begin(const std::string& file) = 0;
    // The next bytes; false when no more of this file are wanted.
    virtual bool bytes(const std::string& file, const std::uint8_t* data, std::size_t count) = 0;
    // The file is done; `problem` says why it could not be read as far as
    // wanted, empty when it could.
    virtual void end(const std::string& file, const std::string& problem) = 0;
};

struct DiscPicture {
    std::string name;      // "IMG0001": UTF-8, one file name, unique in any letter case
    std::string pack;      // path of the image pack inside the disc, its bytes as on the disc
    std::string packtext;  // the same path as UTF-8, for records
    std::vector<std::string> extension;  // 64Base directory files, empty without them
    bool hasextension = false;           // info.ic among them
    std::uintmax_t size = 0;             // the pack's bytes, as the disc lists them
};

class Disc {
public:
    // Opens a disc; empty with a message when it is neither a readable
    // directory nor an ISO image, or holds no image packs.
    static std::optional<Disc> open(const std::string& path, std::string& message);

    // The disc's name and label as the bag's records and tag files hold
    // them: one line of UTF-8, its control characters escaped (fieldtext).
    const std::string& name() const { return name_; }
    const DiscIdentity& identity() const { return identity_; }
    const std::vector<DiscPicture>& pictures() const { return pictures_; }
    const std::optional<std::string>& overview() const { return overview_; }  // as on the disc
    std::optional<std::string> overviewtext() const;                          // UTF-8
    const std::vector<DiscProblem>& problems() const { return problems_; }
    // Every file of the Photo CD part, sorted by path bytes.
    std::vector<DiscFile> files() const;
    // The directory that is the disc's root (the folder given may be its
    // IMAGES or PHOTO_CD folder), or the image file.
    const std::string& root() const { return root_; }
    // The image file when the disc is an ISO image; empty for a directory
    // and a raw image.
    std::optional<std::string> imagefile() const;
    // The raw image and the check of its every sector; null otherwise.
    const RawImage* rawimage() const { return raw_.get(); }
    const SectorScan* sectorscan() const { return raw_ ? &scan_ : nullptr; }
    // The damaged sectors of a raw image that these files (paths as on the
    // disc) lie on, in sector order.
    std::vector<DamagedSector> damagedsectors(const std::vector<std::string>& files) const;

    // Reads files of the disc (paths as on the disc) into `sink` without
    // writing anything anywhere: from a directory each file in turn, from an
    // image in one pass through it. A name that is not a file of the disc
    // ends at once with its problem. False with a message only when the
    // image cannot be read at all.
    bool readfiles(const std::vector<std::string>& files, FileSink& sink,
                   std::string& message) const;

    // Makes the files of one picture (its pack, then any of its 64Base
    // files) or the overview file available as local files for a decoder,
    // and gives their local paths in the order asked; none starts with "-".
    // Each is read once, from the directory (by openbeneath) or the image,
    // into its own copy below `scratch` under names made here
    // (images/NAME.pcd, ipe/NAME/64base/FILE, overview.pcd) that keep the
    // pack's relation to its 64Base directory, so that what is decoded and
    // hashed are the same bytes even when the disc changes meanwhile. A file
    // the image holds only in part fails.
    bool localfiles(const std::vector<std::string>& files, const std::string& scratch,
                    std::vector<std::string>& local, std::string& message) const;

private:
    // Opens a file of a directory disc for reading by its path below the
    // root, through links only where they stay beneath the root (resolved
    // by the kernel as it opens, so a link re-pointed outside since the walk
    // is refused), without waiting on a FIFO; -1 with the reason unless it
    // is a regular file.
    int openbeneath(const std::string& file, std::string& problem) const;

    // Copies a file of a directory disc, read by openbeneath, to `target`.
    bool copybeneath(const std::string& file, const std::string& target,
                     std::string& message) const;

    std::string root_;  // the directory, or the image file
    std::shared_ptr<const Descriptor> rootdirectory_;  // the directory's, opened once
    std::string name_;
    bool image_ = false;
    DiscIdentity identity_;
    std::map<std::string, DiscSource> files_;  // path on the disc -> its bytes
    std::vector<DiscPicture> pictures_;
    std::optional<std::string> overview_;
    std::vector<DiscProblem> problems_;
    std::shared_ptr<const RawImage> raw_;
    SectorScan scan_;
    std::map<std::string, FileExtent> extents_;  // of the disc's files, by path on the disc

    // Checks every sector of the raw image and adds a problem for each
    // damaged one, naming the files it touches.
    void checksectors();
};

}  // namespace filmarchive
