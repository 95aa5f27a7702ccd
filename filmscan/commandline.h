// The command line: options into settings, the defaults, and the checks of
// options that do not go together.
#pragma once

void parseoptions(int argc, char* argv[]);
void applydefaults();
void checkoptions();
