// One pass over the disc's files: each hashed, and copied when kept.
#include "discrecord.h"

#include "digest.h"
#include "formats.h"
#include "manifest.h"
#include "text.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// Hashes the files it is given and, when asked, writes each to a scratch
// file of its own.
class HashingSink : public FileSink {
public:
    // By default `stopping` never says stop; DiscDigests::of builds one with no scratch directory
    // and no copying.
    HashingSink(
        const std::string& scratch, bool copy,
        std::function<bool()> stopping = [] { return false; })
        : scratch_(scratch), copy_(copy), stopping_(std::move(stopping))
    {
    }

    bool begin(const std::string& file) override
    {
        // Returning false here, before any state is made for the file, is how the sink asks for
        // the reading to stop once the run is stopping.
        if (stopping_())
            return false;
        Reading& reading = open_[file];
        if (copy_) {
            // Copies are numbered by the sink's own counter, "source-0", "source-1" and on, so
            // each file read through this sink gets its own scratch name. A copy that cannot be
            // opened is only noted; the file is still hashed.
            reading.copy = (fs::path(scratch_) / ("source-" + std::to_string(next_++))).string();
            reading.out.reset(std::fopen(reading.copy.c_str(), "wb"));
            if (!reading.out)
                reading.copyproblem = "cannot be copied to " + reading.copy;
        }
        return true;
    }

    bool bytes(const std::string& file, const std::uint8_t* data, std::size_t count) override
    {
        Reading& reading = open_[file];
        // A stop in the middle of a file marks it cut, so end records it as not read to its end
        // rather than as hashed.
        if (stopping_()) {
            reading.cut = true;
            return false;
        }
        reading.size += count;
        reading.hash.add(data, count);
        // A write that falls short drops the copy and notes why, but hashing and the size go on,
        // so the file's record stays whole.
        if (reading.out && std::fwrite(data, 1, count, reading.out.get()) != count) {
            reading.copyproblem = "cannot be copied";
            reading.out.reset();
        }
        return true;
    }

    void end(const std::string& file, const std::string& problem) override
    {
        Reading& reading = open_[file];
        SourceFile& done = files[file];
        done.path = utf8text(file);
        done.size = reading.size;
        // The first reason wins: the reader's own problem, then an interrupted read, then a digest
        // that could not be made; only a file with none of them gets its SHA-256.
        done.problem = !problem.empty()      ? problem
                       : reading.cut         ? "not read to its end: the run was interrupted"
                       : reading.hash.good() ? ""
                                             : "cannot be hashed";
        if (done.problem.empty())
            done.sha256 = reading.hash.finish();
        // The copy is closed through release so its close error can be seen here and the pointer
        // does not close it a second time.
        if (reading.out && std::fclose(reading.out.release()) != 0)
            reading.copyproblem = "cannot be copied";
        // Only a file read without a problem gets an entry, in `copies` or in `copyproblems`; a
        // file that failed is in neither.
        if (copy_ && done.problem.empty()) {
            if (reading.copyproblem.empty())
                copies[file] = reading.copy;
            else
                copyproblems[file] = reading.copyproblem;
        }
        open_.erase(file);
    }

    // The results, read by the caller once readfiles has returned; files is keyed by path on the
    // disc.
    std::map<std::string, SourceFile> files;
    std::map<std::string, std::string> copies;        // disc path -> scratch copy
    std::map<std::string, std::string> copyproblems;  // disc path -> why it has none

private:
    struct Reading {
        RunningDigest hash;
        bool cut = false;  // the run was interrupted before its end
        // The fclose deleter closes a copy still open if its Reading is dropped before end.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out{nullptr, std::fclose};
        std::string copy;
        std::string copyproblem;
        std::uintmax_t size = 0;
    };
    const std::string scratch_;
    const bool copy_;
    const std::function<bool()> stopping_;
    std::size_t next_ = 0;
    std::map<std::string, Reading> open_;
};

}  // namespace

std::vector<SourceFile> DiscDigests::of(const Disc& disc, const std::vector<std::string>& files)
{
    std::vector<std::string> unread;
    {
        // The files to read are chosen under the lock and read without it, so other workers are
        // not held up. Two workers asking for the same unread file may both read it; add keeps the
        // last record.
        const std::lock_guard lock(lock_);
        for (const std::string& file : files)
            if (!files_.contains(file))
                unread.push_back(file);
    }
    if (!unread.empty()) {
        HashingSink sink({}, false);
        std::string message;
        // When the reading fails, every file of this batch, even one hashed before the failure, is
        // recorded with the failure's message as its problem.
        if (!disc.readfiles(unread, sink, message))
            for (const std::string& file : unread)
                sink.files[file] = {utf8text(file), 0, {}, message};
        add(sink.files);
    }
    std::vector<SourceFile> found;
    const std::lock_guard lock(lock_);
    for (const std::string& file : files)
        found.push_back(files_.contains(file) ? files_.at(file)
                                              : SourceFile{utf8text(file), 0, {}, "not read"});
    return found;
}

std::string recordeddigest(const Disc& disc, DiscDigests& digests, const std::string& text)
{
    // The first file whose UTF-8 path matches is used; its digest is empty when its record carries
    // a problem.
    for (const DiscFile& file : disc.files())
        if (utf8text(file.path) == text)
            return digests.of(disc, {file.path}).front().sha256;
    return {};
}

void DiscDigests::add(const std::map<std::string, SourceFile>& files)
{
    const std::lock_guard lock(lock_);
    // A record already held for a path is replaced.
    for (const auto& [path, file] : files)
        files_[path] = file;
}

std::map<std::string, SourceFile> DiscDigests::all() const
{
    const std::lock_guard lock(lock_);
    // A copy is returned, so the caller can go through it without holding the lock.
    return files_;
}

std::string sourcecopypath(const DiscFile& file) { return "data/source/" + file.text; }

DiscRecord readdisc(const Disc& disc, DiscDigests& digests, bool keep, Payload& payload,
                    const std::string& scratch, const std::function<bool()>& stopping)
{
    DiscRecord record;
    std::error_code error;
    const std::vector<DiscFile> files = disc.files();
    const std::map<std::string, SourceFile> known = digests.all();
    std::vector<std::string> paths;
    // With `keep` every file is read again to be copied; without it, only the files no picture has
    // read yet.
    for (const DiscFile& file : files)
        if (keep || !known.contains(file.path))
            paths.push_back(file.path);
    HashingSink sink(scratch, keep, stopping);
    std::string message;
    // A failed reading is one problem of the record; the run goes on with what was read.
    if (!paths.empty() && !disc.readfiles(paths, sink, message))
        record.problems.push_back(message);
    // A file read before (for a picture) keeps the record of the bytes
    // decoded then; a copy of other bytes, the file having changed on the
    // disc since, is not kept.
    std::map<std::string, SourceFile> unread;
    for (const auto& [path, read] : sink.files) {
        const auto before = known.find(path);
        // A file with no good record before takes the new one. A good earlier record is kept, and
        // if the new read gave other bytes, the copy is dropped: the copy must match the digest
        // recorded for the picture.
        if (before == known.end() || !before->second.problem.empty()) {
            unread[path] = read;
        } else if (read.problem.empty() && read.sha256 != before->second.sha256) {
            sink.copies.erase(path);
            sink.copyproblems[path] = "it changed on the disc after it was decoded";
        }
    }
    digests.add(unread);
    record.files = digests.all();

    std::set<std::string> taken;  // copies' paths, which two names on the disc could share
    for (const DiscFile& file : files) {
        // A disc file with no record at all, say one not reached once the run was stopping, gets
        // an empty one here, with no problem and no digest.
        const SourceFile& read = record.files[file.path];
        if (!read.problem.empty())
            record.problems.push_back(file.text + ": " + read.problem);
        if (sink.copyproblems.contains(file.path))
            record.problems.push_back(file.text + ": not kept: " + sink.copyproblems[file.path]);
        const auto copy = sink.copies.find(file.path);
        if (copy == sink.copies.end())
            continue;
        const std::string target = sourcecopypath(file);
        // The first disc file, in the disc's order, to give a path in data/source/ keeps it; each
        // later one is reported and not placed.
        if (!taken.insert(target).second)
            record.problems.push_back(file.text + ": not kept, another name on the disc gives "
                                                  "the same path in data/source/");
        else if (!payload.place(copy->second, target, message, read.sha256))
            record.problems.push_back(file.text + ": not kept: " + message);
    }
    // `kept` is judged from the manifest after placing: every file with a digest must be listed
    // under its data/source/ path with that digest. For example, with three files, one unreadable
    // and two listed with matching digests, it is true; a file without a digest does not count
    // against it.
    const Manifest after = payload.manifest();
    record.kept = true;
    for (const DiscFile& file : files) {
        const SourceFile& read = record.files[file.path];
        const auto listed = after.find(sourcecopypath(file));
        record.kept = record.kept && (read.sha256.empty() ||
                                      (listed != after.end() && listed->second == read.sha256));
    }

    if (const std::optional<std::string> image = disc.imagefile(); image && !stopping()) {
        SourceFile whole;
        whole.path = utf8text(fs::path(*image).filename().string());
        // With the error_code overload, a size that cannot be read comes back as the largest
        // uintmax_t value rather than throwing; an empty digest from sha256file is taken as a file
        // that cannot be read.
        whole.size = fs::file_size(*image, error);
        whole.sha256 = sha256file(*image);
        if (whole.sha256.empty())
            whole.problem = "cannot be read";
        record.image = whole;
    }
    if (const RawImage* raw = disc.rawimage(); raw && !stopping())
        for (const RawImageFile& file : raw->files()) {
            // Each file of a raw image is sized and hashed whole in the same way, unless the run
            // is stopping.
            SourceFile whole;
            whole.path = file.name;
            whole.size = fs::file_size(file.path, error);
            whole.sha256 = sha256file(file.path);
            if (whole.sha256.empty())
                whole.problem = "cannot be read";
            record.imagefiles.push_back(whole);
        }
    return record;
}

std::string discjson(const Disc& disc, const DiscRecord& record)
{
    nlohmann::json files = nlohmann::json::array();
    for (const DiscFile& file : disc.files()) {
        const auto found = record.files.find(file.path);
        // A file with no record gets an empty one. The path is always the disc's own, and without
        // a digest the size is the disc listing's, not a read count.
        SourceFile read = found != record.files.end() ? found->second : SourceFile{};
        read.path = file.path;
        if (read.sha256.empty())
            read.size = file.size;
        nlohmann::json entry = sourcerecord(read);
        entry["size"] = read.size;
        // The format fields are merged in after the source record, and a key in both takes the
        // format's value.
        entry.update(formatrecord(file.path));
        files.push_back(entry);
    }
    nlohmann::json problems = nlohmann::json::array();
    for (const DiscProblem& problem : disc.problems())
        problems.push_back(discproblemtext(problem));
    const RawImage* raw = disc.rawimage();
    nlohmann::json json = {
        {"disc", disc.identity().label},
        {"name", disc.name()},
        {"kind", raw ? raw->kind() : record.image ? "ISO 9660 image" : "directory"},
        {"image", record.image ? sourcerecord(*record.image) : nlohmann::json(nullptr)},
        {"file_list_sha256", disc.identity().digest},
        {"files", files},
        {"source_copies", record.kept ? nlohmann::json("data/source/") : nlohmann::json(nullptr)},
        {"problems", problems},
    };
    if (raw) {
        nlohmann::json files = nlohmann::json::array(), tracks = nlohmann::json::array();
        for (const SourceFile& file : record.imagefiles)
            files.push_back(sourcerecord(file));
        for (const ImageTrack& track : raw->sheet().tracks)
            tracks.push_back({{"track", track.number},
                              {"mode", storagefacts(track.storage).name},
                              {"file", utf8text(track.file)},
                              {"offset", track.offset}});
        // For a raw image the sector scan gives the counts of sectors checked, repaired and
        // unreadable, with each damaged sector listed.
        const SectorScan& scan = *disc.sectorscan();
        nlohmann::json damaged = nlohmann::json::array();
        for (const DamagedSector& sector : scan.damaged)
            damaged.push_back({{"sector", sector.sector},
                               {"state", sector.repaired ? "repaired" : "unreadable"},
                               {"problem", sector.problem}});
        json["image_files"] = files;
        json["tracks"] = tracks;
        json["sectors"] = {{"read", raw->sectors()},
                           {"checked", scan.checked},
                           {"without_codes", scan.unchecked},
                           {"repaired", scan.repaired},
                           {"unreadable", scan.unreadable},
                           {"damaged", damaged}};
    }
    // nlohmann::json objects keep their keys in sorted order, so dump(2) gives the same text for
    // the same record.
    return json.dump(2) + "\n";
}

}  // namespace filmarchive
