// The steps before and after the pictures, each a call into its own part.
#include "extras.h"

#include "catalogue.h"
#include "children.h"
#include "durablefile.h"
#include "plan.h"
#include "premis.h"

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
    return {{FILMARCHIVE_VERSION, identifyprogram(decoder), libraryversions()}, {}};
}

// Runs the closing steps in a fixed order: the disc's files are read, then the index is written,
// then disc.json, then premis.xml. `stopping` is checked between the steps, and once it is set the
// function returns true with nothing more written, so an interruption is never reported as a
// failure.
bool finishextras(const Options& options, const Disc& disc, Payload& payload, DiscExtras& extras,
                  const std::string& software, const std::function<bool()>& stopping,
                  std::string& message)
{
    if (stopping())
        return true;
    // Both work directories live until the function returns. The index one is destroyed first, and
    // its removal of the shared scratch directory fails while "source" is still there, so the
    // scratch directory goes away with the last of them.
    const WorkDirectory sourcework(options.outdir, "source");
    const DiscRecord record = readdisc(disc, extras.digests, options.keepsource, payload,
                                       sourcework.path.string(), stopping);
    // A read that was interrupted returns before its problems are printed.
    if (stopping())
        return true;
    report(record.problems);
    const WorkDirectory indexwork(options.outdir, "index");
    std::vector<std::string> problems;
    const DerivedOptions derived{accessoptions(options.settings)};
    const bool catalogued = writecatalogue(
        {options.settings, disc, payload, derived, indexwork.path.string(), software, stopping},
        problems, message);
    // The derived files that could not be made are printed even when the index itself could not be
    // written.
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
    // The preservation record of every picture the bag holds.
    const Manifest manifest = payload.manifest();
    std::vector<nlohmann::json> sidecars;
    std::vector<std::string> names;
    for (const DiscPicture& picture : disc.pictures())
        names.push_back(picture.name);
    // The contact sheet has a sidecar of its own, named like a picture's under contactsheetname.
    if (disc.overview())
        names.push_back(contactsheetname);
    for (const std::string& name : names) {
        const std::string sidecar = "data/" + sidecarfile(name, options.settings);
        if (manifest.contains(sidecar))
            sidecars.push_back(nlohmann::json::parse(
                readwholefile((fs::path(options.outdir) / sidecar).string()), nullptr, false));
    }
    const std::string premis = (fs::path(options.outdir) / "premis.xml").string();
    if (!writeatomically(premis,
                         premisxml(sidecars, manifest, extras.provenance, options.outdir))) {
        message = "cannot write " + premis;
        return false;
    }
    return true;
}

}  // namespace filmarchive
