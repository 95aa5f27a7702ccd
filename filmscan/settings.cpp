// The settings of the run, and the paper they give the PostScript writers.
#include "settings.h"

Settings settings;

Paper paperof(const Settings& settings)
{
    Paper paper = settings.paper;
    paper.title = settings.inputpath;
    return paper;
}
