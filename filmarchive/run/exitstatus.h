// The archiver's exit statuses, which the summary and the listing also give.
#pragma once

constexpr int exitclean = 0;       // every picture converted without repair
constexpr int exitunusable = 1;    // bad usage, an unusable disc or output directory
constexpr int exitrepaired = 2;    // some pictures needed repair, none failed
constexpr int exitfailed = 3;      // some pictures failed; the others are written
constexpr int exitunverified = 4;  // --verify found a problem in the bag
