// The main flow of the converter: start-up of the library, the command line,
// the input, the header step, the one driver of the resolution, and the
// closing of the streams. Every report and every allocation failure ends the
// run here, with its exit status.
#include "mainflow.h"

#include "commandline.h"
#include "drivers.h"
#include "input.h"
#include "overview.h"
#include "packlayout.h"
#include "reporter.h"
#include "settings.h"
#include "state.h"
#include "streams.h"

#include <lumora/lumora.h>

#include <new>

namespace {

void opentheinput(Input& input)
{
    if (!openinput(input, settings.inputpath))
        report(ErrorCode::open);
    if (input.isstdin) {
        settings.inputpath = "<stdin>";
        // The extension files are found beside the input file.
        if (settings.resolution == res64base)
            report(ErrorCode::open);
    }
}

void rundriver(Input& input)
{
    using namespace packlayout;
    switch (settings.resolution) {
    case resbase16:
        extractsubbase(input, 192, 128, base16section, base4section);
        break;
    case resbase4:
        extractsubbase(input, 384, 256, base4section, basesection);
        break;
    case resbase:
        extractbase(input, 768, 512, basesection);
        break;
    case res4base:
        extract4base(input, 1536, 1024);
        break;
    case res16base:
        extract16base(input, 3072, 2048);
        break;
    case res64base:
        extract64base(input, 6144, 4096);
        break;
    case resoverview:
        extractoverview(input);
        break;
    case rescontact:
        extractcontact(input);
        break;
    default:
        report(ErrorCode::internal);
    }
}

// The run from the options to the closing of the streams.
void run(int argc, char* argv[])
{
    ppm_init(&argc, argv);
    parseoptions(argc, argv);
    applydefaults();
    checkoptions();
    opentheinput(runinput);
    if (settings.resolution != resoverview && settings.resolution != rescontact)
        settings.orientation = readheader(runinput, settings.headerinfo != 0, settings.orientation);
    luma = &lumaplane;
    chroma1 = settings.monochrome ? nullptr : &chroma1plane;
    chroma2 = settings.monochrome ? nullptr : &chroma2plane;
    rundriver(runinput);
    closeinput(runinput);
    // A PostScript output that cannot be completed (a full disk, a closed
    // pipe) is a failed run, not a finished one.
    if (!finishoutput())
        report(ErrorCode::writing);
}

}  // namespace

int filmscanmain(int argc, char* argv[])
{
    try {
        resetstate();
        try {
            run(argc, argv);
        } catch (const std::bad_alloc&) {
            // Every allocation that fails, wherever it is, ends here.
            report(ErrorCode::memory);
        }
        return 0;
    } catch (const FilmscanExit& exit) {
        return exit.status;
    } catch (...) {
        // An exit of the library through a hook installed by a test or a
        // fuzzer. The output may be half-closed inside the library and is
        // left alone; the input is ours to close.
        closeinput(runinput);
        throw;
    }
}
