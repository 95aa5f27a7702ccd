// The steps of one picture, each a call into its own part: the resume
// decision, the plan, the decoder, the reading of its answer, the colour
// conversion, the picture file, the sidecar and the bag.
#include "archiver.h"

#include "decoded.h"
#include "imagefile.h"
#include "resume.h"
#include "sidecar.h"

#include <ctime>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// A directory removed with everything in it when the picture is done.
struct ScratchDirectory {
    std::string path;
    explicit ScratchDirectory(std::string where) : path(std::move(where))
    {
        std::error_code error;
        // With an error_code the call cannot throw, so a directory that cannot be made is not
        // reported here.
        fs::create_directories(path, error);
    }
    ~ScratchDirectory()
    {
        std::error_code error;
        // remove_all is given an error_code so that the destructor never throws; whatever cannot
        // be removed is left behind without a report.
        fs::remove_all(path, error);
    }
};

}  // namespace

std::vector<Job> discjobs(const Disc& disc)
{
    std::vector<Job> jobs;
    for (const DiscPicture& picture : disc.pictures())
        jobs.push_back({picture.name, &picture});
    // The overview job comes last and has a null picture, which plan() and archive() test to take
    // the overview file instead of a pack.
    if (disc.overview())
        jobs.push_back({"OVERVIEW", nullptr});
    return jobs;
}

// run_ is declared before table_, so it is already moved in when table_ reads
// run_.settings.colour; reordering the members would make the table read a moved-from object.
Archiver::Archiver(ArchiveRun run) : run_(std::move(run)), table_(run_.settings.colour) {}

bool Archiver::keptfrombefore(const Job& job, JobResult& result) const
{
    const std::string sidecarpath = "data/" + sidecarfile(job.name, run_.settings);
    const std::string picturepath = "data/" + picturefile(job.name, run_.settings);
    const fs::path root(run_.payload.root());
    std::ifstream sidecar(root / sidecarpath, std::ios::binary);
    // With exceptions off, a missing, unreadable or malformed sidecar parses to a discarded value
    // instead of throwing, and decideresume() receives it unchanged.
    const nlohmann::json previous = nlohmann::json::parse(sidecar, nullptr, false);
    const ResumeDecision decision = decideresume(
        run_.payload.manifest(), sidecarpath, picturepath, previous, settingsrecord(run_.settings),
        [&](const std::string& path) { return sha256file((root / path).string()); });
    // When nothing is kept, `result` is left untouched and archive() goes on to make the picture
    // afresh.
    if (!decision.keep)
        return false;
    result.outcome = Outcome::Resumed;
    result.repaired = decision.repaired;
    result.messages = decision.messages;
    return true;
}

// The disc files made local (extracted from an image into the scratch
// directory), then the plan from the pack's header sector.
Plan Archiver::plan(const Job& job, const std::string& scratch, std::string& local) const
{
    Plan failed;
    const std::vector<std::string> files =
        job.picture ? packfiles(*job.picture, run_.settings) : std::vector{*run_.disc.overview()};
    // On failure, localfiles() fills `failed.failure`, and archive() carries that failure on as
    // the decoder's.
    if (!run_.disc.localfiles(files, scratch + "/disc", local, failed.failure))
        return failed;
    // The overview needs no header sector; only packs are planned from one.
    if (!job.picture)
        return plancontactsheet();
    std::error_code error;
    const std::uintmax_t packsize = fs::file_size(local, error);
    std::uint8_t sector[headersectorsize];
    std::ifstream pack(local, std::ios::binary);
    pack.seekg(headersectoroffset);
    pack.read(reinterpret_cast<char*>(sector), sizeof sector);
    // A pack shorter than the offset plus one sector gives a short read, and a failed seek reads
    // nothing. The span covers only the bytes actually read, so planpicture() can tell a truncated
    // sector; a size that cannot be read is passed as 0.
    const auto got = static_cast<std::size_t>(std::max<std::streamsize>(pack.gcount(), 0));
    return planpicture(std::span(sector, got), error ? 0 : packsize, *job.picture, run_.settings);
}

Decoded Archiver::decode(const Plan& plan, const std::string& local,
                         const std::string& scratch) const
{
    Decoded decoded;
    std::vector<std::string> argv = {run_.decoder};
    // The decoder's arguments are the plan's options, then the local pack, then the PPM it must
    // write into the scratch directory.
    argv.insert(argv.end(), plan.arguments.begin(), plan.arguments.end());
    argv.push_back(local);
    argv.push_back(scratch + "/decoded.ppm");
    decoded.command = argv;
    const ChildResult child = run_.children.run(argv, scratch + "/messages.txt");
    decoded.messages = child.messages;
    // There are three ways out: the child never started, it ended with a nonzero status, or its
    // PPM is read and checked against the planned size.
    if (!child.started)
        decoded.failure = child.failure;
    else if (child.status != 0)
        decoded.failure = "filmscan ended with status " + std::to_string(child.status);
    else
        readdecoded(scratch + "/decoded.ppm", plan.size, decoded.picture, decoded.failure);
    return decoded;
}

std::string Archiver::writepicture(const std::string& name, Decoded& decoded,
                                   nlohmann::json& sidecar, const std::string& scratch) const
{
    RgbImage image;
    image.width = decoded.picture.width;
    image.height = decoded.picture.height;
    image.depth = run_.settings.colour.depth;
    image.samples.resize(decoded.picture.samples.size());
    table_.convert(decoded.picture.samples.data(), decoded.picture.samples.size() / 3,
                   image.samples.data());
    // The YCC picture is released here, before the files are written, so the source picture and
    // the converted one are not both held in memory while encoding.
    decoded.picture = YccImage{};  // its memory is not needed any more

    const std::string file = picturefile(name, run_.settings);
    // The picture is recorded before embeddedtext() reads the sidecar, so the text embedded in the
    // files sees this record.
    recordpicture(sidecar, file, image.width, image.height, run_.settings.colour,
                  !decoded.messages.empty());
    const std::string scratchpicture = scratch + "/" + file;
    const EmbeddedText text = embeddedtext(sidecar, run_.software);
    std::string digest, message;
    // The scratch file is placed only if it was written, and place() is given the digest from
    // writeimage().
    if (!writeimage(scratchpicture, run_.settings.format, compressionof(run_.settings), image,
                    run_.settings.colour.encoding, text, digest, message) ||
        !run_.payload.place(scratchpicture, "data/" + file, message, digest))
        return message.empty() ? "cannot write " + file : message;
    return writederived(image, run_.settings.colour.encoding, text, run_.settings.prefix + name,
                        sidecar["resolution"] == "Contact", run_.derived, scratch, run_.payload);
}

JobResult Archiver::archive(const Job& job, std::size_t index) const
{
    JobResult result;
    result.name = job.name;
    if (keptfrombefore(job, result))
        return result;

    // The per-index directory keeps concurrent workers apart. It is removed on every return below,
    // and a resumed job never creates one.
    const ScratchDirectory scratch((fs::path(run_.scratch) / std::to_string(index)).string());
    std::string local;
    const Plan plan = this->plan(job, scratch.path, local);
    // The sidecar is started even when planning failed, so a failed picture still gets a sidecar
    // recording why.
    nlohmann::json sidecar = newsidecar(job.name, run_.disc.name(),
                                        job.picture ? job.picture->pack : *run_.disc.overview(),
                                        settingsrecord(run_.settings), plan);
    Decoded decoded;
    decoded.failure = plan.failure;
    if (plan.failure.empty())
        decoded = decode(plan, local, scratch.path);
    recorddecoder(sidecar, plan.arguments, decoded.messages);
    std::string failure = decoded.failure;
    if (failure.empty()) {
        // Taken here because writepicture() clears decoded.picture.
        result.megapixels = decoded.picture.width * double(decoded.picture.height) / 1e6;
        failure = writepicture(job.name, decoded, sidecar, scratch.path);
    }
    if (!failure.empty())
        recordfailure(sidecar, failure);
    result.messages = decoded.messages;
    if (!failure.empty())
        result.messages.push_back(failure);

    if (run_.provenance && run_.digests) {
        // The files decoded: the pack, and its 64Base files when they were used.
        std::vector<std::string> sources = job.picture ? packfiles(*job.picture, run_.settings)
                                                       : std::vector{*run_.disc.overview()};
        // Only a 64Base decode reads the extra files; otherwise only the first, the pack itself,
        // is kept. For the overview, which has a single file, the resize changes nothing.
        if (plan.resolution != "64Base")
            sources.resize(1);
        sidecar["provenance"] =
            provenancerecord(*run_.provenance, {run_.digests->of(run_.disc, sources),
                                                decoded.command, std::time(nullptr)});
    }
    const std::string sidecarname = sidecarfile(job.name, run_.settings);
    const std::string scratchsidecar = scratch.path + "/" + sidecarname;
    std::string message;
    // If the sidecar cannot be written or placed, the job fails whatever happened to the picture.
    if (!writeatomically(scratchsidecar, sidecar.dump(2) + "\n") ||
        !run_.payload.place(scratchsidecar, "data/" + sidecarname, message)) {
        result.outcome = Outcome::Failed;
        result.messages.push_back(message.empty() ? "cannot write the sidecar" : message);
        return result;
    }
    // A failure wins. Otherwise, any decoder message marks the picture Repaired instead of Clean.
    result.outcome = !failure.empty()           ? Outcome::Failed
                     : decoded.messages.empty() ? Outcome::Clean
                                                : Outcome::Repaired;
    return result;
}

}  // namespace filmarchive
