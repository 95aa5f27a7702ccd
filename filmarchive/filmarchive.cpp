// filmarchive: command line, the plan of a disc, the workers that decode and
// write one picture each, progress, summary and the bag.
#include "filmarchive.h"

#include "bag.h"
#include "colour.h"
#include "disc.h"
#include "header.h"
#include "imagefile.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace filmarchive;

const char* const version = FILMARCHIVE_VERSION;
const std::string software =
    std::string("filmarchive ") + FILMARCHIVE_VERSION + " (decoder: filmscan)";
constexpr const char* workprefix = ".filmarchive-work-";
constexpr int contactsheetwidth = 6;  // thumbnails per row of the overview sheet

const char usage[] =
    "usage: filmarchive [options] DISC OUTDIR\n"
    "       filmarchive --verify OUTDIR\n"
    "options:\n"
    "  --format png|tiff            picture files (default png)\n"
    "  --depth 16|8                 bits per sample (default 16)\n"
    "  --compression none|fast|small   Deflate effort (default none for png, fast for tiff)\n"
    "  --encoding srgb|linear       output transfer (default srgb)\n"
    "  --highlights clip|compress|scale   above reference white (default compress)\n"
    "  --resolution base|4base|16base|64base   highest resolution written\n"
    "  --force                      replace files that differ\n"
    "  -j N, --jobs N               pictures decoded at once (default: cores)\n"
    "  -q, --quiet                  no progress line and no summary\n"
    "  --verify OUTDIR              re-check a finished bag\n"
    "  --help, --version\n";

struct Options {
    ColourOptions colour;
    Format format = Format::Png;
    std::optional<Compression> compression;
    Resolution limit = Resolution::SixtyFourBase;
    bool limitgiven = false;
    bool force = false;
    bool quiet = false;
    int jobs = 0;
    std::string disc;
    std::string outdir;
    std::string verify;
};

[[noreturn]] void usageerror(const std::string& message)
{
    std::fprintf(stderr, "filmarchive: %s\n%s", message.c_str(), usage);
    std::exit(exitunusable);
}

template <typename T, std::size_t N>
T choose(const char* option, const std::string& value, const std::pair<const char*, T> (&words)[N])
{
    for (const auto& [word, result] : words)
        if (value == word)
            return result;
    usageerror(std::string("bad value for --") + option + ": " + value);
}

Options parseoptions(int argc, char* argv[])
{
    enum {
        optformat = 256,
        optcompression,
        optdepth,
        optencoding,
        opthighlights,
        optresolution,
        optforce,
        optverify,
        opthelp,
        optversion
    };
    static const option longoptions[] = {
        {"format", required_argument, nullptr, optformat},
        {"compression", required_argument, nullptr, optcompression},
        {"depth", required_argument, nullptr, optdepth},
        {"encoding", required_argument, nullptr, optencoding},
        {"highlights", required_argument, nullptr, opthighlights},
        {"resolution", required_argument, nullptr, optresolution},
        {"force", no_argument, nullptr, optforce},
        {"verify", required_argument, nullptr, optverify},
        {"jobs", required_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, opthelp},
        {"version", no_argument, nullptr, optversion},
        {nullptr, 0, nullptr, 0},
    };
    static const std::pair<const char*, Format> formats[] = {{"png", Format::Png},
                                                             {"tiff", Format::Tiff}};
    static const std::pair<const char*, Compression> compressions[] = {
        {"none", Compression::None}, {"fast", Compression::Fast}, {"small", Compression::Small}};
    static const std::pair<const char*, int> depths[] = {{"16", 16}, {"8", 8}};
    static const std::pair<const char*, Encoding> encodings[] = {{"srgb", Encoding::Srgb},
                                                                 {"linear", Encoding::Linear}};
    static const std::pair<const char*, Highlights> curves[] = {{"clip", Highlights::Clip},
                                                                {"compress", Highlights::Compress},
                                                                {"scale", Highlights::Scale}};

    Options options;
    opterr = 0;
    int c = 0;
    while ((c = getopt_long(argc, argv, "+j:q", longoptions, nullptr)) != -1) {
        const std::string value = optarg ? optarg : "";
        switch (c) {
        case optformat:
            options.format = choose("format", value, formats);
            break;
        case optcompression:
            options.compression = choose("compression", value, compressions);
            break;
        case optdepth:
            options.colour.depth = choose("depth", value, depths);
            break;
        case optencoding:
            options.colour.encoding = choose("encoding", value, encodings);
            break;
        case opthighlights:
            options.colour.highlights = choose("highlights", value, curves);
            break;
        case optresolution:
            if (!parseresolution(value, options.limit))
                usageerror("bad value for --resolution: " + value);
            options.limitgiven = true;
            break;
        case optforce:
            options.force = true;
            break;
        case optverify:
            options.verify = value;
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'j': {
            char* end = nullptr;
            const long jobs = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || jobs < 1 || jobs > 256)
                usageerror("bad value for -j: " + value);
            options.jobs = static_cast<int>(jobs);
            break;
        }
        case opthelp:
            std::fputs(usage, stdout);
            std::exit(exitclean);
        case optversion:
            std::printf("filmarchive %s\n", version);
            std::exit(exitclean);
        default:
            usageerror(std::string("unknown option or missing value: ") + argv[optind - 1]);
        }
    }
    const int left = argc - optind;
    if (!options.verify.empty()) {
        if (left != 0)
            usageerror("--verify takes only the bag's directory");
        return options;
    }
    if (left != 2)
        usageerror("a disc and an output directory are needed");
    options.disc = argv[optind];
    options.outdir = argv[optind + 1];
    if (options.jobs == 0)
        options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return options;
}

// filmscan beside this program, else from PATH.
std::string findfilmscan()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path beside = self.parent_path() / "filmscan";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside.string();
    }
    return "filmscan";
}

// --- Child processes ----------------------------------------------------------

std::mutex childrenlock;
std::set<pid_t> children;

struct ChildResult {
    bool started = false;
    int status = -1;     // exit status, or 128 + signal
    std::string errors;  // its standard error
};

// Runs the program with the arguments (no shell), standard error into a
// file of the scratch directory.
ChildResult runchild(const std::vector<std::string>& argv, const std::string& errorfile)
{
    ChildResult result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args;
    for (const std::string& argument : argv)
        args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    int spawned = 0;
    {
        const std::lock_guard lock(childrenlock);
        spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
        if (spawned == 0)
            children.insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        result.errors = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        const std::lock_guard lock(childrenlock);
        children.erase(pid);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(errorfile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    result.errors = text.str();
    return result;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            result.push_back(line);
    return result;
}

// --- Decoded pictures ------------------------------------------------------------

struct YccImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> samples;  // L, C1, C2 per pixel
};

// A binary PPM of maxval 255 as filmscan writes it.
bool readppm(const std::string& path, YccImage& image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> image.width >> image.height >> maxval) || magic != "P6" || maxval != 255 ||
        image.width <= 0 || image.height <= 0 || image.width > 65536 || image.height > 65536)
        return false;
    in.get();
    image.samples.resize(std::size_t(image.width) * std::size_t(image.height) * 3);
    in.read(reinterpret_cast<char*>(image.samples.data()),
            static_cast<std::streamsize>(image.samples.size()));
    return static_cast<std::size_t>(in.gcount()) == image.samples.size();
}

// --- The run ----------------------------------------------------------------------

enum class Outcome { Clean, Repaired, Failed, Resumed };

struct Job {
    std::string name;                      // "IMG0001" or "OVERVIEW"
    const DiscPicture* picture = nullptr;  // null for the overview
};

struct JobResult {
    Outcome outcome = Outcome::Failed;
    bool repaired = false;  // for resumed pictures: how they were made
    std::vector<std::string> messages;
    double megapixels = 0;
};

class Archiver {
public:
    Archiver(const Options& options, const Disc& disc, std::string filmscan, std::string work)
        : options_(options), disc_(disc), filmscan_(std::move(filmscan)), work_(std::move(work)),
          table_(options.colour)
    {
        manifest_ = readmanifest((fs::path(options.outdir) / "manifest-sha256.txt").string());
        // Files listed but gone no longer belong to the bag.
        std::error_code error;
        std::erase_if(manifest_, [&](const auto& entry) {
            return !fs::is_regular_file(fs::path(options.outdir) / entry.first, error);
        });
        for (const DiscPicture& picture : disc.pictures())
            jobs_.push_back({picture.name, &picture});
        if (disc.overview())
            jobs_.push_back({"OVERVIEW", nullptr});
        results_.resize(jobs_.size());
    }

    void run()
    {
        start_ = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        const int count = std::min<int>(options_.jobs, static_cast<int>(jobs_.size()));
        for (int i = 0; i < count; ++i)
            workers.emplace_back([this] { work(); });
        const bool progress = !options_.quiet && ::isatty(2);
        {
            std::unique_lock lock(statelock_);
            while (done_ < jobs_.size()) {
                changed_.wait_for(lock, std::chrono::milliseconds(500));
                if (progress)
                    showprogress();
            }
        }
        for (std::thread& worker : workers)
            worker.join();
        if (progress)
            std::fputs("\r\033[K", stderr);
    }

    const std::vector<Job>& jobs() const { return jobs_; }
    const std::vector<JobResult>& results() const { return results_; }
    const Manifest& manifest() const { return manifest_; }
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    double megapixels() const { return megapixels_; }

private:
    void work()
    {
        for (;;) {
            const std::size_t index = next_++;
            if (index >= jobs_.size())
                return;
            JobResult result = process(jobs_[index], index);
            const std::lock_guard lock(statelock_);
            megapixels_ += result.megapixels;
            results_[index] = std::move(result);
            ++done_;
            changed_.notify_all();
        }
    }

    void showprogress() const
    {
        const double elapsed = seconds();
        const double rate = elapsed > 0 ? megapixels_ / elapsed : 0;
        std::string left = "--:--";
        if (done_ > 0) {
            const auto remaining =
                static_cast<long>(elapsed / double(done_) * double(jobs_.size() - done_) + 0.5);
            char text[32];
            std::snprintf(text, sizeof text, "%ld:%02ld", remaining / 60, remaining % 60);
            left = text;
        }
        std::fprintf(stderr, "\r\033[K%zu of %zu pictures, %.1f megapixels/s, %s left", done_,
                     jobs_.size(), rate, left.c_str());
        std::fflush(stderr);
    }

    nlohmann::json settingsjson() const
    {
        return {{"format", options_.format == Format::Png ? "png" : "tiff"},
                {"compression", compressionname(compression())},
                {"depth", options_.colour.depth},
                {"encoding", encodingname(options_.colour.encoding)},
                {"highlights", highlightsname(options_.colour.highlights)},
                {"resolution_limit",
                 options_.limitgiven ? nlohmann::json(resolutionname(options_.limit)) : nullptr}};
    }

    Compression compression() const
    {
        return options_.compression.value_or(defaultcompression(options_.format));
    }

    std::string picturefile(const Job& job) const
    {
        return job.name + "." + formatextension(options_.format);
    }

    // Whether a run before this one finished the job with the same settings:
    // its files are in the manifest with matching digests.
    bool finishedbefore(const Job& job, JobResult& result)
    {
        const std::string sidecar = "data/" + job.name + ".json";
        std::string sidecardigest, picturedigest;
        {
            const std::lock_guard lock(statelock_);
            const auto s = manifest_.find(sidecar);
            const auto p = manifest_.find("data/" + picturefile(job));
            if (s == manifest_.end() || p == manifest_.end())
                return false;
            sidecardigest = s->second;
            picturedigest = p->second;
        }
        const fs::path root(options_.outdir);
        if (sha256file((root / sidecar).string()) != sidecardigest)
            return false;
        nlohmann::json previous;
        try {
            std::ifstream in(root / sidecar);
            previous = nlohmann::json::parse(in);
        } catch (const nlohmann::json::exception&) {
            return false;
        }
        if (previous.value("settings", nlohmann::json()) != settingsjson() ||
            previous["decoder"].value("status", "") == "failed")
            return false;
        if (sha256file((root / "data" / picturefile(job)).string()) != picturedigest)
            return false;
        result.outcome = Outcome::Resumed;
        result.repaired = previous["decoder"].value("status", "") == "repaired";
        if (result.repaired)
            for (const auto& message : previous["decoder"]["messages"])
                result.messages.push_back(message.get<std::string>());
        return true;
    }

    // Moves a finished file from the scratch directory to its place in the
    // bag and records it, unless a different file is there (and --force is
    // not given).
    // The digest is computed from the file unless the writer gave it.
    bool place(const std::string& scratchfile, const std::string& payloadpath, std::string& message,
               std::string digest = {})
    {
        if (digest.empty())
            digest = sha256file(scratchfile);
        const fs::path target = fs::path(options_.outdir) / payloadpath;
        std::error_code error;
        if (digest.empty()) {
            message = "cannot read back " + scratchfile;
            return false;
        }
        if (fs::exists(target, error)) {
            if (sha256file(target.string()) == digest) {
                fs::remove(scratchfile, error);
            } else if (!options_.force) {
                message = target.string() + " exists and differs (--force replaces it)";
                return false;
            }
        }
        // The manifest is written and flushed first, so that the file's
        // rename and the manifest's follow each other closely.
        const std::lock_guard lock(statelock_);
        const std::string previous = manifest_.contains(payloadpath) ? manifest_[payloadpath] : "";
        manifest_[payloadpath] = digest;
        PendingFile manifest((fs::path(options_.outdir) / "manifest-sha256.txt").string(),
                             manifesttext(manifest_));
        if (manifest.ready() && fs::exists(scratchfile, error))
            fs::rename(scratchfile, target, error);
        if (!manifest.ready() || error || !manifest.commit()) {
            message = error ? "cannot move " + scratchfile + " to " + target.string() + ": " +
                                  error.message()
                            : "cannot write the manifest";
            if (previous.empty())
                manifest_.erase(payloadpath);
            else
                manifest_[payloadpath] = previous;
            return false;
        }
        return true;
    }

    // What to decode: the pack (or overview file) as a local file, the
    // decoder's arguments and the resolution, or why nothing can be decoded.
    struct Plan {
        std::string local;
        std::vector<std::string> arguments = {"-ycc", "-rep"};
        std::string resolution;
        nlohmann::json header;  // null for the overview file
        std::string failure;
    };

    Plan planjob(const Job& job, const std::string& scratch) const
    {
        Plan plan;
        std::vector<std::string> files = {job.picture ? job.picture->pack : *disc_.overview()};
        if (job.picture && job.picture->hasextension && options_.limit == Resolution::SixtyFourBase)
            files.insert(files.end(), job.picture->extension.begin(), job.picture->extension.end());
        if (!disc_.localfiles(files, scratch + "/disc", plan.local, plan.failure))
            return plan;
        if (!job.picture) {
            plan.resolution = "Contact";
            plan.arguments.insert(plan.arguments.end(),
                                  {"-C", std::to_string(contactsheetwidth), "n"});
            return plan;
        }
        std::uint8_t sector[headersectorsize];
        std::ifstream pack(plan.local, std::ios::binary);
        pack.seekg(headersectoroffset);
        pack.read(reinterpret_cast<char*>(sector), sizeof sector);
        if (static_cast<std::size_t>(pack.gcount()) != sizeof sector) {
            plan.failure = "the pack is too short for its header sector";
            return plan;
        }
        const PackHeader header = parseheader(sector);
        plan.header = header.fields;
        if (!header.valid) {
            plan.failure = "not an image pack: no PCD_IPI signature";
            return plan;
        }
        Resolution chosen = header.highest;
        // 64Base builds on 16Base.
        if (chosen == Resolution::SixteenBase && job.picture->hasextension)
            chosen = Resolution::SixtyFourBase;
        chosen = std::min(chosen, options_.limit);
        plan.resolution = resolutionname(chosen);
        plan.arguments.insert(plan.arguments.end(), {"-a", "-" + plan.resolution});
        return plan;
    }

    JobResult process(const Job& job, std::size_t index)
    {
        JobResult result;
        if (finishedbefore(job, result))
            return result;

        const std::string scratch = (fs::path(work_) / std::to_string(index)).string();
        std::error_code error;
        fs::create_directories(scratch, error);
        struct Cleanup {
            std::string path;
            ~Cleanup()
            {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        } cleanup{scratch};

        nlohmann::json sidecar;
        sidecar["picture"] = job.name;
        sidecar["source"] = {{"disc", disc_.name()},
                             {"file", job.picture ? job.picture->pack : *disc_.overview()}};
        sidecar["file"] = nullptr;
        sidecar["settings"] = settingsjson();

        const Plan plan = planjob(job, scratch);
        const std::vector<std::string>& decoderarguments = plan.arguments;
        const std::string& resolution = plan.resolution;
        const std::string& local = plan.local;
        std::string failure = plan.failure;
        sidecar["header"] = plan.header;
        sidecar["resolution"] =
            resolution.empty() ? nlohmann::json(nullptr) : nlohmann::json(resolution);

        std::vector<std::string> messages;
        YccImage ycc;
        if (failure.empty()) {
            std::vector<std::string> argv = {filmscan_};
            argv.insert(argv.end(), decoderarguments.begin(), decoderarguments.end());
            argv.push_back(local);
            argv.push_back(scratch + "/decoded.ppm");
            const ChildResult child = runchild(argv, scratch + "/messages.txt");
            messages = lines(child.errors);
            if (!child.started)
                failure = child.errors;
            else if (child.status != 0)
                failure = "filmscan ended with status " + std::to_string(child.status);
            else if (!readppm(scratch + "/decoded.ppm", ycc))
                failure = "filmscan wrote no readable picture";
        }
        sidecar["decoder"] = {
            {"program", "filmscan"}, {"arguments", decoderarguments}, {"messages", messages}};

        if (failure.empty()) {
            RgbImage image;
            image.width = ycc.width;
            image.height = ycc.height;
            image.depth = options_.colour.depth;
            image.samples.resize(ycc.samples.size());
            table_.convert(ycc.samples.data(), ycc.samples.size() / 3, image.samples.data());
            result.megapixels = ycc.width * double(ycc.height) / 1e6;
            sidecar["file"] = picturefile(job);
            sidecar["width"] = ycc.width;
            sidecar["height"] = ycc.height;
            sidecar["colour"] = {
                {"primaries", "ITU-R BT.709 (sRGB)"},
                {"white_point", "D65"},
                {"transfer", options_.colour.encoding == Encoding::Srgb ? "sRGB" : "linear"},
                {"highlights", highlightsname(options_.colour.highlights)}};
            sidecar["decoder"]["status"] = messages.empty() ? "clean" : "repaired";

            EmbeddedText text;
            text.title = job.name;
            text.software = software;
            const nlohmann::json& h = sidecar["header"];
            auto field = [&](const char* key) {
                return h.is_object() && h[key].is_string() ? h[key].get<std::string>()
                                                           : std::string();
            };
            text.datetime = field("scan_time");
            text.make = field("scanner_vendor");
            text.model = field("scanner_product");
            std::string description = "Photo CD " + job.name + " (" + resolution + ")";
            if (h.is_object() && h["scene_balance_film"].is_object() &&
                h["scene_balance_film"]["name"].is_string())
                description += ", film " + h["scene_balance_film"]["name"].get<std::string>();
            if (!field("photofinisher_name").empty())
                description += ", photofinisher " + field("photofinisher_name");
            text.description = description;
            text.metadata = sidecar.dump();

            const std::string scratchpicture = scratch + "/" + picturefile(job);
            std::string message, digest;
            if (!writeimage(scratchpicture, options_.format, compression(), image,
                            options_.colour.encoding, text, digest, message) ||
                !place(scratchpicture, "data/" + picturefile(job), message, digest))
                failure = message;
        }
        if (!failure.empty()) {
            sidecar["file"] = nullptr;
            sidecar["decoder"]["status"] = "failed";
            sidecar["failure"] = failure;
        }
        result.messages = messages;
        if (!failure.empty())
            result.messages.push_back(failure);

        const std::string scratchsidecar = scratch + "/" + job.name + ".json";
        std::string message;
        if (!writeatomically(scratchsidecar, sidecar.dump(2) + "\n") ||
            !place(scratchsidecar, "data/" + job.name + ".json", message)) {
            result.outcome = Outcome::Failed;
            result.messages.push_back(message.empty() ? "cannot write the sidecar" : message);
            return result;
        }
        result.outcome = !failure.empty()   ? Outcome::Failed
                         : messages.empty() ? Outcome::Clean
                                            : Outcome::Repaired;
        return result;
    }

    const Options& options_;
    const Disc& disc_;
    const std::string filmscan_;
    const std::string work_;
    const ColourTable table_;
    std::vector<Job> jobs_;
    std::vector<JobResult> results_;
    Manifest manifest_;
    std::atomic<std::size_t> next_{0};
    mutable std::mutex statelock_;
    std::condition_variable changed_;
    std::size_t done_ = 0;
    double megapixels_ = 0;
    std::chrono::steady_clock::time_point start_;
};

// --- Interruption -----------------------------------------------------------------

std::string workdirectory;

// Waits for an interrupting signal: the decoders still running are stopped
// and the scratch directory removed before the program ends as the signal
// would have ended it.
void watchsignals(sigset_t set)
{
    int signal = 0;
    sigwait(&set, &signal);
    {
        const std::lock_guard lock(childrenlock);
        for (const pid_t child : children)
            ::kill(child, SIGTERM);
    }
    std::error_code error;
    fs::remove_all(workdirectory, error);
    ::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

// The output directory: created if missing; else it must be empty or a bag
// (one made by an earlier run), unless --force. Leftover scratch
// directories of interrupted runs are removed.
bool prepareoutput(const Options& options, std::string& message)
{
    const fs::path root(options.outdir);
    std::error_code error;
    fs::create_directories(root / "data", error);
    if (error) {
        message = "cannot create " + (root / "data").string() + ": " + error.message();
        return false;
    }
    bool empty = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(workprefix))
            fs::remove_all(entry.path(), error);
        else if (name != "data")
            empty = false;
    }
    if (!empty && !fs::exists(root / "bagit.txt") && !options.force) {
        message =
            options.outdir + " holds files but is not a bag (--force writes into it all the same)";
        return false;
    }
    // Declared a bag from the start, so that an interrupted run is resumed.
    if (!writeatomically((root / "bagit.txt").string(), bagdeclaration)) {
        message = "cannot write " + (root / "bagit.txt").string();
        return false;
    }
    return true;
}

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

int summarise(const Archiver& archiver, const Options& options, const Disc& disc)
{
    std::size_t counts[4] = {};
    const auto& jobs = archiver.jobs();
    const auto& results = archiver.results();
    for (const JobResult& result : results)
        ++counts[static_cast<int>(result.outcome)];
    bool anyrepaired = counts[static_cast<int>(Outcome::Repaired)] > 0;
    for (const JobResult& result : results)
        anyrepaired = anyrepaired || (result.outcome == Outcome::Resumed && result.repaired);
    const bool anyfailed = counts[static_cast<int>(Outcome::Failed)] > 0;

    if (!options.quiet) {
        std::printf("filmarchive: %s -> %s\n", disc.name().c_str(), options.outdir.c_str());
        std::printf(
            "  pictures: %zu (%zu clean, %zu repaired, %zu failed, %zu kept from an earlier run)\n",
            jobs.size(), counts[0], counts[1], counts[2], counts[3]);
        const double seconds = archiver.seconds();
        std::printf("  time: %.1f s, %.1f megapixels decoded, %.1f megapixels/s\n", seconds,
                    archiver.megapixels(), seconds > 0 ? archiver.megapixels() / seconds : 0.0);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const JobResult& result = results[i];
        const bool repaired = result.outcome == Outcome::Repaired ||
                              (result.outcome == Outcome::Resumed && result.repaired);
        if (result.outcome != Outcome::Failed && !repaired)
            continue;
        std::fprintf(stderr, "  %s %s:\n", repaired ? "repaired" : "failed", jobs[i].name.c_str());
        for (const std::string& message : result.messages)
            std::fprintf(stderr, "    %s\n", message.c_str());
    }
    return anyfailed ? exitfailed : anyrepaired ? exitrepaired : exitclean;
}

}  // namespace

int filmarchivemain(int argc, char* argv[])
{
    const Options options = parseoptions(argc, argv);
    if (!options.verify.empty())
        return verify(options.verify);

    std::string message;
    const std::optional<Disc> disc = Disc::open(options.disc, message);
    if (!disc || !prepareoutput(options, message)) {
        std::fprintf(stderr, "filmarchive: %s\n", message.c_str());
        return exitunusable;
    }

    workdirectory = (fs::path(options.outdir) / (workprefix + std::to_string(::getpid()))).string();
    sigset_t interrupting;
    sigemptyset(&interrupting);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&interrupting, signal);
    pthread_sigmask(SIG_BLOCK, &interrupting, nullptr);
    std::thread(watchsignals, interrupting).detach();

    Archiver archiver(options, *disc, findfilmscan(), workdirectory);
    archiver.run();
    std::error_code error;
    fs::remove_all(workdirectory, error);

    if (!finishbag(options.outdir, archiver.manifest(), disc->name(), software, message)) {
        std::fprintf(stderr, "filmarchive: %s\n", message.c_str());
        return exitunusable;
    }
    return summarise(archiver, options, *disc);
}
