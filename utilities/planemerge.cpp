// planemerge: stacks the planes of up to sixteen PAM images of the same
// width, height and maxval into one PAM image on standard output, in the
// order in which the inputs are named. The output's tuple type comes from
// the command line.

#include "inputdata.h"
#include "toolmains.h"

#include <lumora/lumora.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned maxinputs = 16;
// The tuple type field holds the name and its terminating zero.
constexpr unsigned tupletypesize = sizeof(pam::tuple_type);

struct CommandLine {
    const char* tupletype;  // empty when the option is absent
    unsigned inputcount;
    const char* inputnames[maxinputs];
};

CommandLine parsecommandline(int argc, char* argv[])
{
    CommandLine commandline{};
    const char* tupletype = nullptr;
    unsigned tupletypespecified = 0;

    optEntry table[] = {
        {0, "tupletype", OPT_STRING, &tupletype, &tupletypespecified, 0},
        {0, nullptr, OPT_END, nullptr, nullptr, 0},
    };
    optStruct3 options{0, 0, table};
    optParseOptions3(&argc, argv, options, sizeof(options), 0);

    if (tupletypespecified == 0) {
        commandline.tupletype = "";
    } else {
        if (std::strlen(tupletype) >= tupletypesize)
            pm_error("Tuple type name specified is too long.  Maximum of %u characters allowed.",
                     tupletypesize);
        // The name ends its header line; a line end or any other control
        // character in it would forge or break lines of the header.
        for (const char* character = tupletype; *character; ++character)
            if (std::iscntrl(static_cast<unsigned char>(*character)))
                pm_error("Tuple type name specified contains a control character (code %u), "
                         "which a PAM header cannot hold.",
                         static_cast<unsigned>(static_cast<unsigned char>(*character)));
        commandline.tupletype = tupletype;
    }

    for (int argument = 1; argument < argc; ++argument) {
        if (commandline.inputcount >= maxinputs)
            pm_error("You may not specify more than %d input images.", static_cast<int>(maxinputs));
        commandline.inputnames[commandline.inputcount++] = argv[argument];
    }
    if (commandline.inputcount == 0)
        pm_error("You must specify at least one input PAM image.");
    return commandline;
}

// Opens every input and reads its header, checking each against input 0 as
// soon as it is read. Returns the sum of the inputs' depths.
int openinputs(const CommandLine& commandline, pam inputs[])
{
    std::int64_t depthsum = 0;
    for (unsigned index = 0; index < commandline.inputcount; ++index) {
        pam& input = inputs[index];
        std::FILE* stream = pm_openr(commandline.inputnames[index]);
        pnm_readpaminit(stream, &input, sizeof(pam));
        if (index > 0) {
            if (input.width != inputs[0].width)
                pm_error("Image no. %u does not have the same width as Image 0.", index);
            if (input.height != inputs[0].height)
                pm_error("Image no. %u does not have the same height as Image 0.", index);
            if (input.maxval != inputs[0].maxval)
                pm_error("Image no. %u does not have the same maxval as Image 0.", index);
        }
        depthsum += input.depth;
    }
    // Sixteen depths that each fit an int need not fit one together.
    if (depthsum > INT_MAX)
        pm_error("The input images have %lld channels together, more than %d.",
                 static_cast<long long>(depthsum), INT_MAX);
    return static_cast<int>(depthsum);
}

}  // namespace

int planemergemain(int argc, char* argv[])
{
    pnm_init(&argc, argv);
    const CommandLine commandline = parsecommandline(argc, argv);

    pam inputs[maxinputs];
    const int outputdepth = openinputs(commandline, inputs);

    pam output = inputs[0];
    output.file = stdout;
    output.format = PAM_FORMAT;
    output.depth = outputdepth;
    std::strcpy(output.tuple_type, commandline.tupletype);

    pm_message("Writing %d channel PAM image", outputdepth);
    pnm_writepaminit(&output);

    // Both rows have room for the full output depth in every column, so any
    // single input's row fits the input row. They are only allocated when
    // every input holds at least its first row.
    const std::uint64_t rowallocation =
        2 * static_cast<std::uint64_t>(output.width) *
        (sizeof(tuple) + sizeof(sample) * static_cast<std::uint64_t>(outputdepth));
    for (unsigned index = 0; index < commandline.inputcount; ++index) {
        pam& input = inputs[index];
        std::FILE* const stream = input.file;
        input.file = requirerowdata(
            stream, minimumrowbytes(input.format, input.width, input.depth, input.maxval),
            rowallocation);
        // Inputs named "-" share standard input, and so what was read ahead.
        for (unsigned later = index + 1; later < commandline.inputcount; ++later)
            if (inputs[later].file == stream)
                inputs[later].file = input.file;
    }
    tuple* outputrow = pnm_allocpamrow(&output);
    tuple* inputrow = pnm_allocpamrow(&output);

    for (int row = 0; row < inputs[0].height; ++row) {
        int offset = 0;
        for (unsigned index = 0; index < commandline.inputcount; ++index) {
            const pam& input = inputs[index];
            pnm_readpamrow(&input, inputrow);
            const int depth = input.depth;
            for (int column = 0; column < output.width; ++column) {
                const sample* from = inputrow[column];
                sample* to = outputrow[column] + offset;
                for (int plane = 0; plane < depth; ++plane)
                    to[plane] = from[plane];
            }
            offset += depth;
        }
        pnm_writepamrow(&output, outputrow);
    }

    pm_freerow(inputrow);
    pm_freerow(outputrow);
    return 0;
}
