// filmarchive: a whole Photo CD disc to a BagIt preservation archive of
// lossless 8- or 16-bit pictures, their scan metadata and checksums. Every
// picture is decoded by the suite's filmscan, run as a child process.
#pragma once

int filmarchivemain(int argc, char* argv[]);
