// Files of the bag on the disk: written whole through a temporary, so that
// they appear under their final names only when complete and on the disk
// and a crash leaves the old file or the new one; the temporaries a killed
// run leaves, told by their names; and a file read whole.
#pragma once

#include <sys/types.h>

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

// A file's bytes, whole; empty when it cannot be read.
std::string readwholefile(const std::string& path);

}  // namespace filmarchive
