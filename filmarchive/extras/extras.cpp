// The steps before and after the pictures, each a call into its own part.
#include "extras.h"

#include "catalogue.h"
#include "children.h"
#include "durablefile.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

void report(const std::vector<std::string>& problems)
{
    for (const std::string& problem : problems)
        std::fprintf(stderr, "filmarchive: %s\n", problem.c_str());
}

// A part's own directory in the run's scratch directory, removed with the
// scratch directory when that is empty then.
struct WorkDirectory {
    fs::path path;
    WorkDirectory(const std::string& outdir, const char* name)
        : path(fs::path(scratchdirectory(outdir)) / name)
    {
        std::error_code error;
        fs::create_directories(path, error);
    }
    ~WorkDirectory()
    {
        std::error_code error;
        fs::remove_all(path, error);
        fs::remove(path.parent_path(), error);
    }
};

}  // namespace

DiscExtras prepareextras(const std::string& decoder)
{
    return {{FILMARCHIVE_VERSION, identifyprogram(decoder)}, {}};
}

bool finishextras(const Options& options, const Disc& disc, Payload& payload, DiscExtras& extras,
                  const std::string& software, const std::function<bool()>& stopping,
                  std::string& message)
{
    if (stopping())
        return true;
    const WorkDirectory sourcework(options.outdir, "source");
    const DiscRecord record = readdisc(disc, extras.digests, options.keepsource, payload,
                                       sourcework.path.string(), stopping);
    if (stopping())
        return true;
    report(record.problems);
    const WorkDirectory indexwork(options.outdir, "index");
    std::vector<std::string> problems;
    const DerivedOptions derived{accessoptions(options.settings)};
    const bool catalogued = writecatalogue(
        {options.settings, disc, payload, derived, indexwork.path.string(), software, stopping},
        problems, message);
    report(problems);
    if (!catalogued)
        return false;
    if (stopping())
        return true;
    const std::string path = (fs::path(options.outdir) / "disc.json").string();
    if (!writeatomically(path, discjson(disc, record))) {
        message = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace filmarchive
