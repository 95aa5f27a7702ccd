// The main flow of filmscan: converts one picture of a Photo CD image pack,
// or the thumbnails of an overview file, into PPM, PGM, raw-YCC PPM,
// PostScript or EPS.
#pragma once

// The whole run: start-up, options, input, header, one driver, closing.
// Returns the exit status (0, or 9 after a report).
int filmscanmain(int argc, char* argv[]);
