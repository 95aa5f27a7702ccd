// filmarchive's main flow, top to bottom: the command line, the disc, the
// output directory, the pictures through the job queue, the finished bag and
// the summary. Each step lives in its own file: options, disc, payload,
// archiver (one picture: plan, children, decoded, sidecar, imagefile),
// queue, bag, summary; interrupt watches for the signals meanwhile; extras
// adds the disc's record, its copies and the index after the pictures;
// listing answers --list.
#include "filmarchive.h"

#include "archiver.h"
#include "bag.h"
#include "children.h"
#include "disc.h"
#include "extras.h"
#include "institution.h"
#include "interrupt.h"
#include "listing.h"
#include "options.h"
#include "payload.h"
#include "queue.h"
#include "summary.h"

#include <lumora/lumora.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

using namespace filmarchive;

namespace {

// Passed to the archiver, to finishextras and to finishbag as the creating software; it carries
// the build's version and names filmscan as the decoder.
const std::string software =
    std::string("filmarchive ") + FILMARCHIVE_VERSION + " (decoder: filmscan)";

// Handles --verify: a path that is not a directory gives exitunusable (1), a bag that verifybag
// accepts gives exitclean (0), and otherwise every problem it collected goes to stderr, each
// prefixed with the bag's path, and the status is exitunverified (4).
int verify(const std::string& root)
{
    if (!fs::is_directory(root)) {
        std::fprintf(stderr, "filmarchive: %s: not a directory\n", root.c_str());
        return exitunusable;
    }
    std::vector<std::string> problems;
    if (verifybag(root, problems)) {
        std::printf("%s: bag is complete and every checksum matches\n", root.c_str());
        return exitclean;
    }
    for (const std::string& problem : problems)
        std::fprintf(stderr, "filmarchive: %s: %s\n", root.c_str(), problem.c_str());
    return exitunverified;
}

// A positive --jobs is taken as given; otherwise std::thread::hardware_concurrency, which may
// report 0, so the max keeps at least one worker.
int workersfor(const Options& options)
{
    if (options.jobs > 0)
        return options.jobs;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The pictures of the disc into the bag; the results by job.
std::vector<JobResult> archivepictures(const Options& options, const Disc& disc, Payload& payload,
                                       DiscExtras& extras)
{
    // The scratch directory and the children are created before the watch and the archiver, which
    // both refer to them, and the watch lives until every job has returned.
    const std::string scratch = scratchdirectory(options.outdir);
    Children children;
    const InterruptWatch watch(children, scratch);
    const DerivedOptions derived{accessoptions(options)};
    // The archiver gets pointers into extras, so the provenance and digests of each picture
    // collect there for finishextras after the pictures.
    const Archiver archiver({options.settings, disc, payload, children,
                             besidethisprogram("filmscan"), scratch, software, &extras.provenance,
                             &extras.digests, derived});
    const std::vector<Job> jobs = discjobs(disc);
    Progress silent;
    ProgressLine line(jobs.size(), stderr);
    // The progress line is drawn only when not quiet and stderr (descriptor 2) is a terminal; a
    // redirected stderr gets the silent Progress instead.
    const bool showprogress = !options.quiet && ::isatty(2);
    // runjobs calls the lambda with each job's index, so results line up with jobs.
    std::vector<JobResult> results = runjobs(
        jobs.size(), workersfor(options),
        [&](std::size_t job) { return archiver.archive(jobs[job], job); },
        showprogress ? static_cast<Progress&>(line) : silent);
    // The error_code overload keeps a scratch directory that cannot be removed from throwing; the
    // results are returned either way.
    std::error_code error;
    fs::remove_all(scratch, error);
    return results;
}

}  // namespace

int filmarchivemain(int argc, char* argv[])
{
    // lumora names this program in the messages it gives.
    pm_init(&argc, argv);
    // argv[0] is skipped; min(argc, 1) keeps the range valid even when argc is 0.
    const CommandLine commandline =
        parseoptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (!commandline.options) {
        std::fprintf(stderr, "filmarchive: %s\n%s", commandline.error.c_str(), usagetext().c_str());
        return exitunusable;
    }
    const Options& options = *commandline.options;
    // Every action but Archive returns here.
    switch (options.action) {
    case Action::Help:
        std::fputs(usagetext().c_str(), stdout);
        return exitclean;
    case Action::Version:
        std::printf("filmarchive %s\n", FILMARCHIVE_VERSION);
        return exitclean;
    case Action::Verify:
        return verify(options.verify);
    case Action::List:
        return listmain(options.disc, options.json, stdout, stderr);
    case Action::Archive:
        break;
    }

    std::string message;
    BagInfo institution;
    // The --baginfo fields are checked before the disc is opened, so a bad file fails before any
    // work.
    if (!institutionfields(options.baginfo, institution, message)) {
        std::fprintf(stderr, "filmarchive: %s\n", message.c_str());
        return exitunusable;
    }
    const std::optional<Disc> disc = Disc::open(options.disc, message);
    // Short-circuiting means the output directory is prepared only once the disc has opened; both
    // report through the same message.
    if (!disc || !prepareoutput(options.outdir, options.force, message)) {
        std::fprintf(stderr, "filmarchive: %s\n", message.c_str());
        return exitunusable;
    }
    Payload payload(options.outdir, options.force);
    DiscExtras extras = prepareextras();
    // Only the pictures are timed, not the extras or the finishing of the bag.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<JobResult> results = archivepictures(options, *disc, payload, extras);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // finishextras runs first and is given the payload, so what it adds can be in the manifest
    // that finishbag then writes; if it fails, the bag is not finished.
    if (!finishextras(options, *disc, payload, extras, software, message) ||
        !finishbag(options.outdir, payload.manifest(), disc->name(), software, message,
                   institution)) {
        std::fprintf(stderr, "filmarchive: %s\n", message.c_str());
        return exitunusable;
    }
    const Summary summary =
        summarise(results, {disc->name(), options.outdir, seconds, options.quiet});
    std::fputs(summary.out.c_str(), stdout);
    std::fputs(summary.errors.c_str(), stderr);
    // The summary's status becomes the exit status: clean, repaired or failed, by the pictures'
    // results.
    return summary.status;
}
