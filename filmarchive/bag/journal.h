// The bag's journal of placements: a line "<sha256>  <path>" appended for
// each file before it is moved into data/, so that the manifest need not be
// rewritten for every file. The manifest is written at checkpoints and when
// the run ends; a run killed in between leaves the journal, and the next
// run lists the files it names that are in place with the digest it gives.
#pragma once

#include "manifest.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace filmarchive {

// The journal's name in the bag: hidden, so that no tag manifest lists it.
constexpr const char* journalname = ".filmarchive-journal";

// The journal of this run, appended to by every worker.
class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    // Opens the journal at `path` for appending (made when missing); false
    // with the reason when it cannot be.
    bool open(const std::string& path, std::string& message);
    // Appends the line of a placement; its number (from 1), 0 when it could
    // not be written whole. Callers append one at a time.
    std::uint64_t append(const std::string& digest, const std::string& payloadpath);
    // Makes sure that the lines up to `line` are on the disk. Workers flush
    // in groups: one flush covers every line appended before it began, so a
    // worker whose line a flush of another one covered returns at once.
    bool flushthrough(std::uint64_t line);
    // Empties the journal once a manifest on the disk lists what it held.
    bool clear();
    // Closes and removes it (the bag is finished).
    void remove();

private:
    int fd_ = -1;
    std::string path_;
    std::mutex flushing_;
    std::atomic<std::uint64_t> appended_{0};
    std::uint64_t flushed_ = 0;   // guarded by flushing_
};

// The placements a journal holds, as (path, digest) in the order written (a
// path placed again has a line for each time). The last line is left out when it has
// no end: the kill cut it short. A missing journal gives none.
std::vector<std::pair<std::string, std::string>> readjournal(const std::string& path);

}  // namespace filmarchive
