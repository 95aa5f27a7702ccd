// filmarchive: a whole Photo CD disc to a BagIt preservation archive of
// lossless 8- or 16-bit pictures, their scan metadata and checksums. Every
// picture is decoded by the suite's filmscan, run as a child process.
#pragma once

// Exit statuses.
constexpr int exitclean = 0;       // every picture converted without repair
constexpr int exitunusable = 1;    // bad usage, an unusable disc or output directory
constexpr int exitrepaired = 2;    // some pictures needed repair, none failed
constexpr int exitfailed = 3;      // some pictures failed; the others are written
constexpr int exitunverified = 4;  // --verify found a problem in the bag

int filmarchivemain(int argc, char* argv[]);
