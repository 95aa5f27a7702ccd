// Finding a file of a disc copy whose letter case differs from the name asked
// for: discs are written in upper case, copies often come lower case, and
// some tools change the case of a part of the tree only.
#pragma once

#include <string>

// The path itself when it names an existing file or directory; otherwise the
// path whose every component (after the first that does not exist as given)
// is the entry of its directory with the same name in any letter case. When
// some component has no such entry, or a directory holds two entries that
// differ only in case, the path is returned unchanged, so that opening it
// fails as it would have. "." and ".." components are kept as they are.
std::string findpath(const std::string& path);
