// tupletrim: reads one PAM image and writes it as a PBM, PGM or PPM image on
// standard output. An image whose depth and tuple type do not describe a
// bitmap, a graymap or a colour image is refused unless -assume is given.
// The samples pass through unchanged; only the output format is chosen here.

#include "inputdata.h"
#include "toolmains.h"

#include <lumora/lumora.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct CommandLine {
    int assume;             // 0 until -assume is given
    const char* inputname;  // "-" for standard input
};

CommandLine parsecommandline(int argc, char* argv[])
{
    CommandLine commandline{0, "-"};

    optEntry table[] = {
        {0, "assume", OPT_FLAG, &commandline.assume, nullptr, 0},
        {0, nullptr, OPT_END, nullptr, nullptr, 0},
    };
    optStruct2 options{0, 0, table};
    optParseOptions2(&argc, argv, options, 0);

    const int argumentsleft = argc - 1;
    if (argumentsleft == 1)
        commandline.inputname = argv[1];
    else if (argumentsleft > 1)
        pm_error("Program takes zero or one argument (filename).  You specified %d", argumentsleft);
    return commandline;
}

// Tuple types that describe a PNM image, with the depth each needs.
struct PnmTupleType {
    int depth;
    const char* name;
};
constexpr PnmTupleType pnmtupletypes[] = {
    {1, "BLACKANDWHITE"},
    {1, "GRAYSCALE"},
    {3, "RGB"},
};

bool describespnm(const pam& image)
{
    for (const PnmTupleType& type : pnmtupletypes)
        if (image.depth == type.depth && std::strcmp(image.tuple_type, type.name) == 0)
            return true;
    return false;
}

void checkinput(const pam& input, bool assume)
{
    if (!assume) {
        if (!describespnm(input))
            pm_error("PAM image does not have a depth and tuple_type consistent with a PNM\n"
                     "image.\n"
                     "According to its header, depth is %d and tuple_type is '%s'.\n"
                     "Use the -assume option to convert anyway.",
                     input.depth, input.tuple_type);
    } else if (input.depth != 1 && input.depth != 3) {
        pm_error("Input image has %d channels.  To convert to a PNM, it must have 1 or 3.",
                 input.depth);
    }
}

// A single plane of maxval 1 is a bitmap, any other single plane a graymap,
// three planes a colour image.
int outputformat(const pam& input)
{
    if (input.depth == 1)
        return input.maxval == 1 ? PBM_FORMAT : PGM_FORMAT;
    return PPM_FORMAT;
}

}  // namespace

int tupletrimmain(int argc, char* argv[])
{
    pnm_init(&argc, argv);
    const CommandLine commandline = parsecommandline(argc, argv);

    pam input;
    pnm_readpaminit(pm_openr(commandline.inputname), &input, sizeof(pam));
    checkinput(input, commandline.assume != 0);

    pam output = input;
    output.file = stdout;
    output.format = outputformat(input);
    pnm_writepaminit(&output);

    const std::uint64_t rowallocation =
        static_cast<std::uint64_t>(input.width) *
        (sizeof(tuple) + sizeof(sample) * static_cast<std::uint64_t>(input.depth));
    input.file = requirerowdata(
        input.file, minimumrowbytes(input.format, input.width, input.depth, input.maxval),
        rowallocation);
    tuple* row = pnm_allocpamrow(&input);
    for (int line = 0; line < input.height; ++line) {
        pnm_readpamrow(&input, row);
        pnm_writepamrow(&output, row);
    }
    pm_freerow(row);
    return 0;
}
