// The steps before and after the pictures, each a call into its own part.
#include "extras.h"

#include "bag.h"
#include "catalogue.h"
#include "children.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// Prints each problem on its own line of standard error, behind the program's name; an empty list
// prints nothing.
void report(const std::vector<std::string>& problems)
{
    for (const std::string& problem : problems)
        std::fprintf(stderr, "filmarchive: %s\n", problem.c_str());
}

// A part's own directory in the run's scratch directory, removed with the
// scratch directory when that is empty then.
struct WorkDirectory {
    fs::path path;
    // Directory errors are ignored here, so a directory that cannot be made only shows up when the
    // part fails to write into it.
    WorkDirectory(const std::string& outdir, const char* name)
        : path(fs::path(scratchdirectory(outdir)) / name)
    {
        std::error_code error;
        fs::create_directories(path, error);
    }
    // Removes this part's directory with everything in it, then the scratch directory; that second
    // removal fails silently while anything else is still in it.
    ~WorkDirectory()
    {
        std::error_code error;
        fs::remove_all(path, error);
        fs::remove(path.parent_path(), error);
    }
};

}  // namespace

DiscExtras prepareextras(const Options& options, const Disc& disc, Payload& payload)
{
    // `work` lives until the return, so the copies readdisc makes in scratch are removed once the
    // record is built.
    const WorkDirectory work(options.outdir, "disc");
    DiscExtras extras;
    extras.record = readdisc(disc, options.keepsource, payload, work.path.string());
    report(extras.record.problems);
    extras.provenance = {FILMARCHIVE_VERSION, identifyprogram(besidethisprogram("filmscan")),
                         extras.record.files};
    return extras;
}

bool finishextras(const Options& options, const Disc& disc, Payload& payload,
                  const DiscExtras& extras, const std::string& software, std::string& message)
{
    const WorkDirectory work(options.outdir, "index");
    std::vector<std::string> problems;
    const bool catalogued =
        writecatalogue({options.settings, disc, payload, DerivedOptions{accessoptions(options)},
                        work.path.string(), software},
                       problems, message);
    report(problems);
    // The index is written before disc.json, and a failed index means disc.json is not written.
    if (!catalogued)
        return false;
    const std::string path = (fs::path(options.outdir) / "disc.json").string();
    if (!writeatomically(path, discjson(disc, extras.record))) {
        message = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace filmarchive
