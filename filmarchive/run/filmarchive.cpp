// filmarchive's main flow, top to bottom: the command line, the disc, the
// output directory locked and checked, the pictures through the job queue,
// the disc's record, its copies and the index, the finished bag and the
// summary. Each step lives in its own file: options, disc, payload,
// archiver (one picture: plan, children, decoded, extensionrows, sidecar,
// imagefile, derived, provenance), queue, extras (the disc's record, its
// copies and the index, after the pictures), bag, summary; interrupt
// watches for the signals meanwhile; listing answers --list. An interrupted
// run finishes the bag for the pictures done and ends by the signal.
#include "filmarchive.h"

#include "archiver.h"
#include "bag.h"
#include "bagverify.h"
#include "children.h"
#include "disc.h"
#include "exitstatus.h"
#include "extras.h"
#include "institution.h"
#include "interrupt.h"
#include "listing.h"
#include "options.h"
#include "payload.h"
#include "plan.h"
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

const std::string software =
    std::string("filmarchive ") + FILMARCHIVE_VERSION + " (decoder: filmscan)";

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

int workersfor(const Options& options)
{
    if (options.jobs > 0)
        return options.jobs;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The pictures of the disc into the bag; the results by job. An
// interruption stops the children: the jobs in progress return, the others
// never begin.
std::vector<JobResult> archivepictures(const Options& options, const Disc& disc, Payload& payload,
                                       Children& children, const std::string& decoder,
                                       DiscExtras& extras, bool trustbag)
{
    const std::string scratch = scratchdirectory(options.outdir);
    const Archiver archiver({options.settings, disc, payload, children, decoder, scratch, software,
                             options.decodertimeout, &extras.provenance, &extras.digests,
                             trustbag});
    const std::vector<Job> jobs = discjobs(disc);
    std::vector<ProgressJob> expected;
    for (const Job& job : jobs)
        expected.push_back({job.name, expectedmegapixels(job.picture, options.settings)});
    Progress silent;
    ProgressLine line(std::move(expected), stderr);
    const bool showprogress = !options.quiet && ::isatty(2);
    std::vector<JobResult> results = runjobs(
        jobs.size(), workersfor(options),
        [&](std::size_t job) { return archiver.archive(jobs[job], job); },
        showprogress ? static_cast<Progress&>(line) : silent, [&] { return children.stopping(); });
    std::error_code error;
    fs::remove_all(scratch, error);
    return results;
}

// The bytes of the bag's files: the payload and the tag files, not the
// hidden ones (the lock).
std::uintmax_t bagbytes(const std::string& root)
{
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (auto walk = fs::recursive_directory_iterator(root, error); !error && walk != fs::end(walk);
         walk.increment(error)) {
        if (walk.depth() == 0 && walk->path().filename().string().starts_with(".")) {
            walk.disable_recursion_pending();
            continue;
        }
        if (walk->is_regular_file(error))
            bytes += walk->file_size(error);
    }
    return bytes;
}

// The disc into the bag; the status the run ends with. The output directory
// is locked for as long as this runs, and made ready (what a killed run left
// tidied, then the refusals) before anything is written. An interrupted run
// finishes the bag for the pictures done and says so; its caller then ends
// by the signal, after everything set up here (the lock among it) is undone.
int archivedisc(const Options& options, Children& children, const InterruptWatch& interruption)
{
    std::string message;
    BagInfo owned;
    if (!institutionfields(options.baginfo, owned, message)) {
        std::fprintf(stderr, "filmarchive: %s\n", message.c_str());
        return exitunusable;
    }
    const std::optional<Disc> disc = Disc::open(options.disc, message);
    if (disc)
        message = overlapproblem(options.disc, disc->root(), options.outdir);
    if (!disc || !message.empty()) {
        std::fprintf(stderr, "filmarchive: %s\n", message.c_str());
        return exitunusable;
    }
    const std::string decoder =
        options.decoder.empty() ? besidethisprogram("filmscan") : options.decoder;
    DiscExtras extras = prepareextras(decoder);
    // The disc's files read to know the bag's disc by are read once: the
    // pictures and disc.json take their digests from the same record.
    const auto sourcedigest = [&](const std::string& path) {
        return recordeddigest(*disc, extras.digests, path);
    };
    OutputLock lock;
    BagState bag;
    if (!disc || !lock.take(options.outdir, message) ||
        !prepareoutput(options.outdir,
                       {disc->identity(), settingsrecord(options.settings), options.force,
                        sourcedigest},
                       message, &bag)) {
        std::fprintf(stderr, "filmarchive: %s\n", message.c_str());
        return exitunusable;
    }
    if (bag.manifestchanged)
        std::fprintf(stderr,
                     "filmarchive: warning: %s: manifest-sha256.txt was changed after the bag was "
                     "finished (tagmanifest-sha256.txt gives another checksum for it); no picture "
                     "is kept by it, every one is made again\n",
                     options.outdir.c_str());
    Payload payload(options.outdir, options.force);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<JobResult> results = archivepictures(options, *disc, payload, children,
                                                           decoder, extras, !bag.manifestchanged);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The disc's record and the index only when the run was not interrupted;
    // the bag is finished either way. The fields the institution gives come
    // after the disc's, which they cannot replace.
    const auto stopping = [&] { return children.stopping(); };
    std::string extrasproblem;
    const bool extrasdone =
        finishextras(options, *disc, payload, extras, software, stopping, extrasproblem);
    const Manifest manifest = payload.manifest();
    BagInfo info = discinfo(disc->identity());
    info.insert(info.end(), owned.begin(), owned.end());
    if (!payload.settle(message) ||
        !finishbag(options.outdir, manifest, disc->name(), software, message, info,
                   options.settings.manifests) ||
        !extrasdone) {
        std::fprintf(stderr, "filmarchive: %s\n", (extrasdone ? message : extrasproblem).c_str());
        return exitunusable;
    }
    payload.closejournal();
    if (interruption.signal() != 0) {
        std::fprintf(stderr,
                     "filmarchive: interrupted after %zu of %zu pictures; run the same command "
                     "again to resume\n",
                     jobsdone(results), results.size());
        return 128 + interruption.signal();
    }
    const Summary summary =
        summarise(results, {disc->name(), options.outdir, seconds, options.quiet, disc->problems(),
                            bagbytes(options.outdir), manifest.size()});
    std::fputs(summary.out.c_str(), stdout);
    std::fputs(summary.errors.c_str(), stderr);
    return summary.status;
}

}  // namespace

int filmarchivemain(int argc, char* argv[])
{
    // lumora names this program in the messages it gives.
    pm_init(&argc, argv);
    const CommandLine commandline =
        parseoptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (!commandline.options) {
        std::fprintf(stderr, "filmarchive: %s\ntry `filmarchive --help`\n",
                     commandline.error.c_str());
        return exitunusable;
    }
    const Options& options = *commandline.options;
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

    // The decoders are started through the guard that ties them to this
    // process; the interruption is watched from here on, before any thread
    // starts.
    const std::string guard = findguard();
    if (guard.empty())
        std::fprintf(stderr, "filmarchive: warning: no filmarchive-guard beside this program or "
                             "where it is installed: decoders may outlive a killed run\n");
    Children children(guard);
    const InterruptWatch interruption(children);
    const int status = archivedisc(options, children, interruption);
    // archivedisc has released the lock and removed the scratch directory.
    if (interruption.signal() != 0)
        endbysignal(interruption.signal());
    return status;
}
