// The command line: options into settings, the defaults, the checks of
// options that do not go together, and the usage text.
#pragma once

void parseoptions(int argc, char* argv[]);
void applydefaults();
void checkoptions();

// The usage text, as printed after "Error in Arguments !".
void printusage();
