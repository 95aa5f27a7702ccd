// Walking a disc: a directory's tree (links followed only where they stay
// inside the disc, loops and depth bounded) or an ISO image's entries (second
// names and links resolved inside the image), giving every file of the
// Photo CD part with where its bytes are, and the problems met on the way.
#pragma once

#include "discproblems.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace filmarchive {

struct ImageHandle;

// What a walk found: the files of the Photo CD part by their paths on the
// disc, with where their bytes are, and the problems.
struct DiscContents {
    std::map<std::string, DiscSource> files;
    std::vector<DiscProblem> problems;
    void problem(DiscProblemKind kind, const std::string& path, const std::string& text);
};

// The disc's root for a directory given: the IMAGES or PHOTO_CD folder
// itself stands for the disc that holds it.
std::filesystem::path discroot(const std::string& given);

// Walks the directory tree of a disc below its root.
void walkdirectory(const std::filesystem::path& root, DiscContents& contents);

// Walks the entries of an image in the order of its listing; `imagepath`
// names it in the problems.
void walkimage(ImageHandle& handle, const std::string& imagepath, DiscContents& contents);

}  // namespace filmarchive
