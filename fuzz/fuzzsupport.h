// Helpers shared by the fuzz targets: memory-backed input files and running
// a program's entry point in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An anonymous in-memory file; `path` opens it. One file can serve every
// run of a target: `clear` empties it and `put` writes bytes at any offset,
// the bytes never written reading as zeros without taking memory.
class MemoryFile {
public:
    MemoryFile();
    MemoryFile(const std::uint8_t* data, std::size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& path() const { return name; }
    void clear();
    void put(std::size_t offset, const std::uint8_t* data, std::size_t size);
    // Everything the file holds now, also what others wrote through its path.
    std::vector<std::uint8_t> contents() const;

private:
    int descriptor = -1;
    std::string name;
};

// What the process writes on standard error (file descriptor 2) while the
// capture lives goes into a memory file instead; text() returns it so far.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() const;

private:
    MemoryFile file;
    int saved = -1;
};

// A private scratch directory for the whole fuzzing process.
const std::string& scratchdir();

// Writes bytes to a file, creating its parent directories.
void writebytes(const std::string& path, const std::uint8_t* data, std::size_t size);

// Builds a C argument vector that stays valid while `words` lives.
std::vector<char*> argumentvector(std::vector<std::string>& words);

// Sends standard output to /dev/null for noisy targets.
void silencestdout();
