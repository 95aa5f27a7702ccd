// The steps of one picture, each a call into its own part: the resume
// decision, the plan, the decoder at each resolution of the plan until one
// gives a picture, the check of a 64Base picture's rows, the reading of the
// decoder's answer, the colour conversion, the picture file and its derived
// files (row by row), the provenance, the sidecar and the bag. A picture an
// interruption catches before its file is in place is recorded nowhere.
#include "archiver.h"

#include "decoded.h"
#include "descriptor.h"
#include "digest.h"
#include "durablefile.h"
#include "extensionrows.h"
#include "imagefile.h"
#include "resume.h"
#include "sidecar.h"
#include "text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

std::string lowerfirst(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The largest 64Base information file read for its row tables (a real one
// is about 200 kB).
constexpr std::uintmax_t maxinfobytes = 16 << 20;
// The longest decoder message quoted in a reason.
constexpr std::size_t maxquoted = 200;
// A sidecar larger than this is not read to resume by (a real one is a few
// kilobytes, a repaired picture's messages included).
constexpr std::size_t maxsidecarbytes = 16 << 20;

// A directory removed with everything in it when the picture is done.
struct ScratchDirectory {
    std::string path;
    explicit ScratchDirectory(std::string where) : path(std::move(where))
    {
        std::error_code error;
        fs::create_directories(path, error);
    }
    ~ScratchDirectory()
    {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

// What the rows check finds for the local 64Base files of a picture (the
// pack's local path first, then its extension files).
std::vector<std::string> missingrows(const std::vector<std::string>& local)
{
    std::map<std::string, std::uintmax_t> sizes;
    std::string info;
    for (std::size_t i = 1; i < local.size(); ++i) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(local[i], error);
        const std::string name = asciilower(fs::path(local[i]).filename().string());
        if (error)
            continue;
        sizes[name] = size;
        if (name == "info.ic")
            info = local[i];
    }
    const std::string bytes =
        !info.empty() && sizes["info.ic"] <= maxinfobytes ? readwholefile(info) : std::string();
    return missingextensionrows(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), sizes);
}

// Why the scratch directory's file system takes no more: "no space left on
// device" when it has no free blocks, else the error of a small probe
// written and flushed there, else a plain statement.
std::string localwriteproblem(const std::string& scratch)
{
    constexpr std::size_t probebytes = 1 << 16;
    struct statvfs space {};
    if (::statvfs(scratch.c_str(), &space) == 0 && space.f_bavail == 0)
        return lowerfirst(std::strerror(ENOSPC));
    const std::string probe = scratch + "/space-probe";
    const Descriptor file(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const std::vector<char> zeros(probebytes);
    int reason = 0;
    if (file.fd < 0 || ::write(file.fd, zeros.data(), zeros.size()) != ssize_t(zeros.size()) ||
        ::fsync(file.fd) != 0)
        reason = errno;
    ::unlink(probe.c_str());
    return reason != 0 ? lowerfirst(std::strerror(reason)) : "the decoder could not write it";
}

// The decoder's messages as the summary shows them: the lines left out
// between the first and the last ones are counted where they stood.
std::vector<std::string> messagesof(const Decoded& decoded)
{
    std::vector<std::string> messages = decoded.messages;
    if (decoded.droppedmessages > 0) {
        const std::size_t at = std::min(messages.size(), MessageCapture::keptlines);
        messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(at),
                        "(" + std::to_string(decoded.droppedmessages) + " more lines left out)");
    }
    return messages;
}

// A job's result with its outcome still to be told.
JobResult resultof(const Job& job)
{
    JobResult result;
    result.name = job.name;
    result.contactsheet = !job.picture;
    return result;
}

// A picture the interruption caught: recorded nowhere.
JobResult interrupted(const Job& job)
{
    JobResult result = resultof(job);
    result.outcome = Outcome::Interrupted;
    return result;
}

// Why a decode failed, with the decoder's last message.
std::string reasonof(const Attempt& attempt, const Decoded& decoded)
{
    std::string reason = attempt.resolution + ": " + decoded.failure;
    if (!decoded.messages.empty())
        reason += " (" + utf8text(decoded.messages.back().substr(0, maxquoted)) + ")";
    return reason;
}

// The disc files of a job, the pack (or the overview file) first.
std::vector<std::string> jobfiles(const Job& job, const Disc& disc, const Settings& settings)
{
    return job.picture ? packfiles(*job.picture, settings) : std::vector{*disc.overview()};
}

}  // namespace

double decodelimit(double secondspermegapixel, const PictureSize& size)
{
    return secondspermegapixel * (double(size.width) * double(size.height) / 1e6 + 1);
}

std::vector<Job> discjobs(const Disc& disc)
{
    std::vector<Job> jobs;
    for (const DiscPicture& picture : disc.pictures())
        jobs.push_back({picture.name, &picture});
    if (disc.overview())
        jobs.push_back({contactsheetname, nullptr});
    return jobs;
}

Archiver::Archiver(ArchiveRun run) : run_(std::move(run)), table_(run_.settings.colour) {}

bool Archiver::keptfrombefore(const Job& job, JobResult& result, bool& retry) const
{
    const std::string stem = run_.settings.prefix + job.name;
    const PictureFiles files{"data/" + sidecarfile(job.name, run_.settings),
                             "data/" + picturefile(job.name, run_.settings),
                             {thumbnailpath(stem), accesspath(stem)}};
    const fs::path root(run_.payload.root());
    std::string text, problem;
    nlohmann::json previous;
    if (readboundedfile((root / files.sidecar).string(), maxsidecarbytes, text, problem) ==
        BoundedRead::Read)
        previous = nlohmann::json::parse(text, nullptr, false);
    const ResumeDecision decision = decideresume(
        run_.payload.manifest(), files, previous, settingsrecord(run_.settings),
        [&](const std::string& path) { return sha256file((root / path).string()); },
        [&](const std::string& discpath) {
            return run_.digests ? recordeddigest(run_.disc, *run_.digests, discpath)
                                : std::string();
        },
        run_.trustbag);
    retry = decision.retry;
    if (!decision.keep)
        return false;
    result.outcome = Outcome::Resumed;
    result.repaired = decision.repaired;
    result.incomplete = decision.incomplete;
    result.messages = decision.messages;
    result.resolution = decision.resolution;
    result.lowerfrom = decision.lowerfrom;
    return true;
}

// The disc files made local (extracted from an image into the scratch
// directory), then the plan from the pack's header sector.
Plan Archiver::plan(const Job& job, const std::string& scratch,
                    std::vector<std::string>& local) const
{
    Plan failed;
    const std::vector<std::string> files = jobfiles(job, run_.disc, run_.settings);
    if (!run_.disc.localfiles(files, scratch + "/disc", local, failed.failure))
        return failed;
    // The disc's files are recorded as read for the decoder, from the local
    // copies it decodes.
    if (run_.digests) {
        std::map<std::string, SourceFile> read;
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::error_code error;
            const std::uintmax_t size = fs::file_size(local[i], error);
            const std::string digest = error ? std::string() : sha256file(local[i]);
            if (!digest.empty())
                read[files[i]] = {utf8text(files[i]), size, digest, {}};
        }
        run_.digests->add(read);
    }
    if (!job.picture)
        return plancontactsheet();
    // A pack that cannot be opened or read is said so, not taken for a
    // short one.
    const Descriptor pack(::open(local.front().c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (pack.fd < 0 || ::fstat(pack.fd, &status) != 0) {
        failed.failure = std::string("cannot read the pack: ") + std::strerror(errno);
        return failed;
    }
    std::uint8_t sector[headersectorsize];
    std::size_t got = 0;
    while (got < sizeof sector) {
        const ssize_t count =
            ::pread(pack.fd, sector + got, sizeof sector - got, off_t(headersectoroffset + got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            failed.failure = std::string("cannot read the pack: ") + std::strerror(errno);
            return failed;
        }
        if (count == 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    return planpicture(std::span(sector, got), static_cast<std::uintmax_t>(status.st_size),
                       *job.picture, run_.settings);
}

Decoded Archiver::decode(const Attempt& attempt, const std::string& local,
                         const std::string& scratch) const
{
    Decoded decoded;
    std::vector<std::string> argv = {run_.decoder};
    argv.insert(argv.end(), attempt.arguments.begin(), attempt.arguments.end());
    argv.push_back(local);
    argv.push_back(scratch + "/decoded.ppm");
    decoded.command = argv;
    const double limit = decodelimit(run_.decodertimeout, attempt.size);
    const ChildResult child = run_.children.run(argv, limit);
    decoded.messages = child.messages;
    decoded.droppedmessages = child.droppedmessages;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", limit);
    if (child.stopped)
        decoded.failure = "interrupted";
    else if (!child.started)
        decoded.failure = child.failure;
    else if (child.timedout)
        decoded.failure = std::string("decoder timed out after ") + seconds + " s";
    else if (child.status != 0 &&
             std::any_of(child.messages.begin(), child.messages.end(), localwritefailure)) {
        decoded.failure = "cannot write the decoded picture: " + localwriteproblem(scratch);
        decoded.localfailure = true;
    } else if (child.status != 0)
        decoded.failure = "filmscan ended with status " + std::to_string(child.status);
    else
        decoded.picture.open(scratch + "/decoded.ppm", attempt.size, decoded.failure);
    return decoded;
}

std::string Archiver::writepicture(const Job& job, const std::string& resolution, Decoded& decoded,
                                   nlohmann::json& sidecar, const std::string& scratch,
                                   bool replace) const
{
    DecodedPicture& picture = decoded.picture;
    const PictureShape shape{picture.width(), picture.height(), run_.settings.colour.depth};
    const std::string file = picturefile(job.name, run_.settings);
    recordpicture(sidecar, file, resolution, shape.width, shape.height, run_.settings.colour,
                  !decoded.messages.empty());
    const EmbeddedText text = embeddedtext(sidecar, run_.software);
    const Encoding encoding = run_.settings.colour.encoding;
    DerivedFiles derived;
    std::string digest, message;
    if (!derived.begin({run_.settings.prefix + job.name, shape, encoding, !job.picture, text},
                       {accessoptions(run_.settings)}, scratch, {}, message))
        return message;
    std::vector<std::uint8_t> ycc(3 * static_cast<std::size_t>(shape.width));
    const RowSource rows = [&](std::uint16_t* rgb, std::string& message) {
        if (run_.children.stopping()) {
            message = "interrupted";
            return false;
        }
        if (!picture.readrow(ycc.data())) {
            message = "filmscan's picture cannot be read";
            return false;
        }
        table_.convert(ycc.data(), static_cast<std::size_t>(shape.width), rgb);
        return derived.row(rgb, message);
    };
    const std::string scratchpicture = scratch + "/" + file;
    if (!writeimage(scratchpicture, run_.settings.format, compressionof(run_.settings), shape, rows,
                    encoding, text, digest, message) ||
        !derived.finish(message))
        return message.empty() ? "cannot write " + file : message;
    // A picture still in progress when the run is interrupted is not placed;
    // once it is, its derived files follow it (and replace earlier ones).
    if (run_.children.stopping())
        return "interrupted";
    if (!run_.payload.place(scratchpicture, "data/" + file, message, digest, replace))
        return message.empty() ? "cannot write " + file : message;
    return derived.place(run_.payload, true);
}

void Archiver::recordprovenance(const Job& job, const Attempt* taken, const Decoded& decoded,
                                std::vector<ProvenanceEvent> events, nlohmann::json& sidecar) const
{
    if (!run_.provenance || !run_.digests)
        return;
    // The pack, and its 64Base files when a 64Base picture was written.
    std::vector<std::string> sources = jobfiles(job, run_.disc, run_.settings);
    if (!taken || taken->resolution != resolutionname(Resolution::SixtyFourBase))
        sources.resize(1);
    // The command as run named the decoder, the pack and the output where
    // they were on this machine: recorded by the decoder's name, the pack's
    // path on the disc and the output's file name.
    std::vector<std::string> command = decoded.command;
    if (command.size() >= 3) {
        command.front() = "filmscan";
        command[command.size() - 2] =
            job.picture ? job.picture->packtext : run_.disc.overviewtext().value_or("");
        command.back() = fs::path(command.back()).filename().string();
    }
    sidecar["provenance"] =
        provenancerecord(*run_.provenance, {run_.digests->of(run_.disc, sources), command,
                                            std::time(nullptr), std::move(events)});
}

std::string Archiver::placesidecar(const std::string& name, const nlohmann::json& sidecar,
                                   const std::string& scratch, bool replace) const
{
    const std::string sidecarname = sidecarfile(name, run_.settings);
    const std::string scratchsidecar = scratch + "/" + sidecarname;
    std::string message;
    if (!writeatomically(scratchsidecar, sidecartext(sidecar)))
        return "cannot write the sidecar";
    if (!run_.payload.place(scratchsidecar, "data/" + sidecarname, message, {}, replace))
        return message.empty() ? "cannot place the sidecar" : message;
    return {};
}

JobResult Archiver::archive(const Job& job, std::size_t index) const
{
    JobResult result = resultof(job);
    try {
        return archivepicture(job, index);
    } catch (const std::exception& error) {
        // Not even a sidecar could be made (memory, most likely).
        result.outcome = Outcome::Failed;
        result.messages = {std::string("cannot be archived: ") + error.what()};
        return result;
    }
}

JobResult Archiver::archivepicture(const Job& job, std::size_t index) const
{
    JobResult result = resultof(job);
    bool retry = false;
    if (keptfrombefore(job, result, retry))
        return result;

    const ScratchDirectory scratch((fs::path(run_.scratch) / std::to_string(index)).string());
    std::vector<std::string> local;
    const Plan plan = this->plan(job, scratch.path, local);
    std::vector<ProvenanceEvent> events = {
        {"read", std::time(nullptr), plan.failure.empty(), "filmarchive",
         plan.failure.empty() ? "the pack's header and files from the disc" : plan.failure}};
    nlohmann::json sidecar =
        newsidecar(job.name, run_.disc.name(),
                   job.picture ? job.picture->packtext : run_.disc.overviewtext().value_or(""),
                   settingsrecord(run_.settings), plan);
    // Sectors of a raw image under the picture's files that failed their
    // check: mended by their parity, or used as read.
    const std::vector<DamagedSector> damaged =
        run_.disc.damagedsectors(jobfiles(job, run_.disc, run_.settings));
    if (!damaged.empty())
        recorddamagedsectors(sidecar, damaged);

    // Each resolution of the plan, best first, until one gives a picture;
    // those above the claim only when clean. The reasons of the failed ones
    // at or below the claim tell why a lower one was written.
    std::string failure = plan.failure;
    std::vector<Trial> trials;
    std::vector<std::string> reasons;
    std::vector<std::string> arguments;
    const Attempt* taken = nullptr;
    Decoded decoded;
    try {
        for (const Attempt& attempt : plan.attempts) {
            decoded = decode(attempt, local.front(), scratch.path);
            // A decode the interruption stopped (or never started) is no
            // failure of that resolution: nothing is tried or recorded after.
            if (run_.children.stopping())
                return interrupted(job);
            arguments = attempt.arguments;
            // A failure to write here says nothing of the pack: the picture
            // fails, to be made again by a later run, rather than falling
            // back to a lower resolution.
            if (decoded.localfailure) {
                trials.push_back({attempt.resolution, "failed", decoded.failure});
                failure = attempt.resolution + ": " + decoded.failure;
                break;
            }
            const bool unclean =
                decoded.failure.empty() && attempt.beyondclaim && !decoded.messages.empty();
            if (decoded.failure.empty() && !unclean) {
                trials.push_back(
                    {attempt.resolution, decoded.messages.empty() ? "clean" : "repaired", ""});
                taken = &attempt;
                break;
            }
            trials.push_back({attempt.resolution, unclean ? "not clean" : "failed",
                              unclean ? "" : decoded.failure});
            if (!attempt.beyondclaim)
                reasons.push_back(reasonof(attempt, decoded));
        }
        recorddecoder(sidecar, arguments, decoded.messages, decoded.droppedmessages, trials);
        if (!trials.empty())
            events.push_back({"decode", std::time(nullptr), taken != nullptr, "filmscan",
                              taken ? taken->resolution + ", " + trials.back().result
                                    : "no resolution decodes"});
        if (failure.empty() && !taken)
            failure = reasons.empty() ? "no resolution decodes" : reasons.back();
        if (taken) {
            if (!reasons.empty()) {
                recordfallback(sidecar, plan.claimed, reasons);
                result.lowerfrom = plan.claimed;
                result.lowerreasons = reasons;
            }
            std::vector<std::string> missing;
            if (taken->resolution == resolutionname(Resolution::SixtyFourBase))
                missing = missingrows(local);
            recordmissingrows(sidecar, missing);
            result.incomplete = !missing.empty();
            result.messages = messagesof(decoded);
            result.messages.insert(result.messages.end(), missing.begin(), missing.end());
            result.megapixels = decoded.picture.width() * double(decoded.picture.height()) / 1e6;
            result.resolution = taken->resolution;
            failure = writepicture(job, taken->resolution, decoded, sidecar, scratch.path, retry);
            // The picture is converted, hashed as it is written, and placed
            // in one pass: the three end together.
            const std::time_t written = std::time(nullptr);
            const bool done = failure.empty();
            events.push_back(
                {"convert", written, done, "filmarchive",
                 done ? "PhotoYCC to RGB, " + sidecar["file"].get<std::string>() : failure});
            if (done) {
                events.push_back({"checksum", written, true, "filmarchive",
                                  "SHA-256 of the picture file as it was written"});
                events.push_back({"place", written, true, "filmarchive",
                                  "data/" + sidecar["file"].get<std::string>()});
            }
        }
    } catch (const std::exception& error) {
        failure = std::string("cannot be archived: ") + error.what();
    }
    // A picture the interruption caught before its file was in place is
    // recorded nowhere (its decoder may have been stopped); once the file is
    // in place, its sidecar follows.
    if (!failure.empty() && run_.children.stopping())
        return interrupted(job);
    if (!failure.empty()) {
        recordfailure(sidecar, failure);
        result.resolution.clear();
        if (!taken)
            result.messages = messagesof(decoded);
        result.messages.push_back(utf8text(failure));
    }
    // The sidecar follows its picture: once this run has placed the picture
    // file, its sidecar, which records this conversion, takes the place of
    // an earlier one.
    recordprovenance(job, failure.empty() ? taken : nullptr, decoded, std::move(events), sidecar);
    std::vector<std::string> files;
    if (failure.empty()) {
        const std::string stem = run_.settings.prefix + job.name;
        files = {"data/" + picturefile(job.name, run_.settings), thumbnailpath(stem)};
        if (run_.settings.access)
            files.push_back(accesspath(stem));
    }
    files.push_back("data/" + sidecarfile(job.name, run_.settings));
    recordformats(sidecar, files);
    const std::string placed =
        placesidecar(job.name, sidecar, scratch.path, retry || failure.empty());
    if (!placed.empty()) {
        result.outcome = Outcome::Failed;
        result.messages.push_back(utf8text(placed));
        return result;
    }
    for (auto sector = damaged.rbegin(); sector != damaged.rend(); ++sector)
        result.messages.insert(result.messages.begin(), damagedsectortext(*sector));
    const bool repaired = sidecar["decoder"]["status"] != "clean" || !damaged.empty();
    result.outcome = !failure.empty() ? Outcome::Failed
                     : repaired       ? Outcome::Repaired
                                      : Outcome::Clean;
    return result;
}

}  // namespace filmarchive
