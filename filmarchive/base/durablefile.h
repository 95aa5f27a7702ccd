// Files of the bag on the disk: written whole through a temporary, so that
// they appear under their final names only when complete and on the disk
// and a crash leaves the old file or the new one; the temporaries a killed
// run leaves, told by their names; and a file read whole.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <string>
#include <string_view>

namespace filmarchive {

// Writes `contents` to path through a temporary "<path>.partial-<pid>" in the
// same directory: the data is flushed to the disk before the rename and the
// directory after it, so that a crash leaves the old file or the new one.
bool writeatomically(const std::string& path, const std::string& contents);

// The same in two steps, for a file that must change together with another
// one: the constructor writes the temporary and flushes it to the disk,
// commit() renames it into place and flushes the directory. What the caller
// does between them (renaming the other file) is then separated from the
// rename by no slow write. A temporary never committed is removed.
class PendingFile {
public:
    PendingFile(std::string path, const std::string& contents);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();
    bool ready() const { return ready_; }  // the temporary is written
    bool commit();

private:
    std::string path_;
    std::string temporary_;
    bool ready_ = false;
};

// Flushes a file's contents to the disk, as before a rename puts it in
// place; false when it cannot be opened or flushed.
bool flushfile(const std::string& path);
// Flushes a directory to the disk, as after a rename into it.
bool flushdirectory(const std::string& path);

// The process number in the name of a temporary that writeatomically
// makes ("manifest-sha256.txt.partial-4711" -> 4711), 0 for other names.
pid_t partialwriter(std::string_view name);
// The name of the file such a temporary stands for
// ("manifest-sha256.txt.partial-4711" -> "manifest-sha256.txt"), empty
// for other names.
std::string_view partialof(std::string_view name);

// Whether the name is a temporary's whose writer is no longer running (a
// killed run's).
bool stalepartial(std::string_view name);
// Whether the process that wrote something is no longer running: not this
// one, and no process of that number exists.
bool writergone(pid_t writer);

// A file's bytes, whole; empty when it cannot be read.
std::string readwholefile(const std::string& path);

// The bound on the tag files read (bagit.txt, bag-info.txt, a bag-info file
// given): a megabyte is thousands of fields, far more than any institution
// writes, and keeps a file that never ends (a link to /dev/zero) out.
constexpr std::size_t largesttagfile = 1 << 20;
// The bound on a manifest: a line per payload file, each well under 4 kB,
// for the thousands of files a disc's bag holds.
constexpr std::size_t largestmanifest = 256 << 20;

// How a file from outside the program (a tag file, a manifest, a sidecar)
// was read.
enum class BoundedRead { Read, Missing, Refused };
// Reads a file from outside whole, up to `limit` bytes: opened without
// waiting (a FIFO never holds up the run), without following a link at its
// last component unless `followlink` (a file the user names may be one), and
// only when it is a regular file. `problem` tells why it was refused: "a
// link", "not a regular file", "larger than N bytes", or the system's reason.
BoundedRead readboundedfile(const std::string& path, std::size_t limit, std::string& text,
                            std::string& problem, bool followlink = false);

}  // namespace filmarchive
