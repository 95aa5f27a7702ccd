// The settings of one run: the options of the command line with their
// defaults and the flags derived from them. Only the front end, the drivers,
// the colour step, the picture writer and the reporter's trace read them.
#pragma once

#include "orientation.h"
#include "paper.h"

enum Resolution {
    resolutionunset = 0,
    resbase16 = 1,  // "Base/16"  192 x 128
    resbase4,       // "Base/4"   384 x 256
    resbase,        // "Base"     768 x 512
    res4base,       // "4Base"   1536 x 1024
    res16base,      // "16Base"  3072 x 2048
    res64base,      // "64Base"  6144 x 4096
    resoverview,    // "Overview"
    rescontact,     // "Contact"
};

enum OutputType {
    outputunset = 0,
    outppm = 1,
    outpgm,
    outycc,
    outps,
    outeps,
    outpsg,
    outepsg,
    outpsd,
    outepsd,
};

enum Correction {
    correctionunset = 0,
    correctlinear = 1,  // -c0
    correctdarker,      // -c-
    correctbrighter,    // -c+
};

// The one record of options and derived flags. Enumerated settings are kept
// as plain integers so that consistency checks can see any value.
struct Settings {
    int resolution = 0;
    int outputtype = 0;
    int orientation = 0;
    int correction = 0;
    int horiflip = 0;
    int vertflip = 0;
    int overskip = 0;
    int sharpen = 0;
    int differential = 0;
    int headerinfo = 0;
    int trace = 0;
    int crop = 0;
    int showpos = 0;
    int repair = 0;
    const char* subrecthori = nullptr;  // absent: no -S
    const char* subrectvert = nullptr;
    int sheetwidth = 1;
    int sheetorientation = 0;
    const char* inputpath = nullptr;
    const char* outputpath = nullptr;  // absent: standard output
    Paper paper;         // the PostScript page; the writers title it with the input's name
    int monochrome = 0;  // derived: only luma is decoded and written
    int postscript = 0;  // derived: one of the PostScript types
};

extern Settings settings;

// The paper of the PostScript writers as the settings give it, titled with
// the input's name.
Paper paperof(const Settings& settings);
