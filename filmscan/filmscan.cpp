// Converter front end: command line and settings, the error reporter, the
// main flow, disc positioning and the resolution drivers.
#include "filmscan.h"

#include <cstring>

Settings settings;
std::FILE* inputstream = nullptr;
std::FILE* outputstream = nullptr;
std::int64_t fileposition = 0;
unsigned char sectorbuffer[sectorsize];

Plane lumaplane;
Plane chroma1plane;
Plane chroma2plane;
Plane* luma = &lumaplane;
Plane* chroma1 = &chroma1plane;
Plane* chroma2 = &chroma2plane;

void report(ErrorCode code, std::source_location where)
{
    if (code == 0)
        return;
    const char* file = where.file_name();
    const char* slash = std::strrchr(file, '/');
    reporterror(code, slash ? slash + 1 : file, static_cast<int>(where.line()));
}

// Placeholder reporter: the complete one prints every message of the table.
void reporterror(ErrorCode code, const char* unit, int line)
{
    if (code == 0)
        return;
    std::fprintf(stderr, "Unknown error %d ???  [%s:%d]\n", static_cast<int>(code), unit, line);
    throw FilmscanExit{9};
}

void trace(const char* name)
{
    if (settings.trace)
        std::fprintf(stderr, "%s\n", name);
}

void printusage() { report(errornotimplemented); }
int filmscanmain(int, char*[]) { report(errornotimplemented); return 9; }
void resetstate() { report(errornotimplemented); }
void parseoptions(int, char*[]) { report(errornotimplemented); }
void applydefaults() { report(errornotimplemented); }
void checkoptions() { report(errornotimplemented); }
void makegeometry(ImageGeometry&, int, int, int) { report(errornotimplemented); }
Bound parsebound(const char*, int, int) { report(errornotimplemented); return {}; }
void seeksector(std::int64_t) { report(errornotimplemented); }
int skipbytes(std::int64_t) { report(errornotimplemented); return 1; }
int readbytes(unsigned char*, std::int64_t) { report(errornotimplemented); return 0; }
void readheader() { report(errornotimplemented); }
void printheader() { report(errornotimplemented); }
void openoutput() { report(errornotimplemented); }
void printposition(int) { report(errornotimplemented); }
void extractsubbase(int, int, int, int) { report(errornotimplemented); }
void extractbase(int, int, int) { report(errornotimplemented); }
void extract4base(int, int) { report(errornotimplemented); }
void extracthigh(ImageGeometry&, int, int, int, int, int, int) { report(errornotimplemented); }
void extract16base(int, int) { report(errornotimplemented); }
void extract64base(int, int) { report(errornotimplemented); }
void read64base(const ImageGeometry&, int) { report(errornotimplemented); }
std::string extensiondir() { report(errornotimplemented); return {}; }
void extractoverview(int, int, int, int) { report(errornotimplemented); }
void extractcontact(int, int, int, int) { report(errornotimplemented); }
