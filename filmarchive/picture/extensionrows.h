// Whether a 64Base directory holds every row its information file promises.
// filmscan reads a channel's extension files one after the other and, by
// design, ends quietly when they run out: a directory whose files were cut
// short gives a picture whose last rows are only interpolated from 16Base,
// without a message. The archiver therefore compares the row table of the
// information file with the sizes of the files itself.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace filmarchive {

// The rows of a 64Base picture: luma 6144 x 4096, each chroma 3072 x 2048.
constexpr int extensionlumawidth = 6144;
constexpr int extensionlumarows = 4096;

// What is missing, one text a channel with missing rows ("chroma 2: rows
// 1400 to 2047 of 2048 are missing (ipe07.ext ends at byte 800000)"), or the
// reason the information file cannot be read; empty when every row is
// there. `info` is the whole information file; `sizes` gives each extension
// file's size by its name in lower case. A row is there when its start lies
// inside its file and the bytes up to the next row's start (up to the end of
// the channel's last file for the last row) can hold a row at all: a sync
// mark and header per segment and a code of at least one bit per sample.
std::vector<std::string> missingextensionrows(std::span<const std::uint8_t> info,
                                              const std::map<std::string, std::uintmax_t>& sizes);

}  // namespace filmarchive
