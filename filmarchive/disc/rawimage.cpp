// Opening a raw image: the sheet read and its data files found inside its
// folder, the data track checked against what the sheet says it holds, and
// its sectors read, checked and mended. A CD drive is read through libcdio
// as 2,352-byte sectors, the same as a raw image.
#include "rawimage.h"

#include "descriptor.h"
#include "text.h"

#include <cdio/cdio.h>
#include <cdio/mmc_ll_cmds.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// Caps the size of a sheet file that is read into memory: 1 MiB.
constexpr std::uint64_t maxsheetsize = 1 << 20;  // a sheet is a few lines of text
constexpr std::size_t chunksectors = 64;          // sectors read with one call
// The number of leading sectors of the data track that layoutholds() examines.
constexpr std::uint32_t layoutprobe = 17;         // sectors looked at for the layout
constexpr int maxdirectorydepth = 16;
// A directory larger than 1024 sectors is read only up to this bound, so its later records are not
// listed.
constexpr std::size_t maxdirectorysectors = 1024;  // 2 MB of directory records
constexpr std::size_t maxextentfiles = 100000;

const std::uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

struct Kind {
    const char* extension;
    const char* name;
};
const Kind kinds[] = {
    {".cue", "BIN/CUE image"},
    {".toc", "cdrdao TOC image"},
    {".ccd", "CloneCD image"},
};

// Repeats pread until `count` bytes arrive, retrying on EINTR; at end of file it still returns
// true with `got` short, and it returns false only on a read error.
bool readall(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t count,
             std::size_t& got)
{
    got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::string lowerextension(const std::string& path)
{
    // The extension is lower-cased, so "DISC.CUE" is matched as ".cue".
    return asciilower(fs::path(path).extension().string());
}

}  // namespace

struct RawImage::State {
    std::string kind;
    std::vector<RawImageFile> files;
    ImageSheet sheet;
    std::vector<std::string> problems;
    std::shared_ptr<Descriptor> data;  // the data track's file
    // Set only when a drive is opened; every read path tests it to choose between the drive and
    // the data file.
    std::unique_ptr<CdIo_t, void (*)(CdIo_t*)> drive{nullptr, cdio_destroy};
    std::uint32_t driveorigin = 0;  // the data track's first sector on the drive
    // Held through each run of drive commands, so reads on one drive do not interleave; being a
    // shared_ptr, it moves with the State.
    std::shared_ptr<std::mutex> drivelock = std::make_shared<std::mutex>();  // one command at a time
    ImageTrack track;               // the data track
    // Derived from the data track's storage; its sector size, mode and `checked` flag steer how
    // stored sectors are turned into user data.
    StorageFacts facts{};
    std::uint64_t sectors = 0;

    // The stored bytes of sectors first.. into `out` (stride apart, or 2,352
    // apart from a drive); how many sectors could be read.
    std::size_t stored(std::uint64_t first, std::size_t count, std::uint8_t* out) const
    {
        // Clamps the request to the sectors left in the track, so callers must pass `first` no
        // greater than `sectors`.
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, sectors - first));
        if (drive) {
            const std::lock_guard hold(*drivelock);
            // The drive is read one sector at a time, and a sector the drive fails on is
            // zero-filled yet still counted, so its damage shows up in check() rather than as a
            // short read.
            for (std::size_t i = 0; i < count; ++i)
                if (mmc_read_cd(drive.get(), out + i * rawsectorsize,
                                static_cast<lsn_t>(driveorigin + first + i), 0, false, true, 3,
                                true, true, 0, 0, rawsectorsize, 1) != DRIVER_OP_SUCCESS)
                    std::memset(out + i * rawsectorsize, 0, rawsectorsize);
            return count;
        }
        std::size_t got = 0;
        if (!readall(data->fd, track.offset + first * track.stride, out, count * track.stride, got))
            got = 0;
        // Bytes of a final sector that was only partly read are dropped by the division.
        return got / track.stride;
    }
    std::size_t spacing() const { return drive ? rawsectorsize : track.stride; }
    bool layoutholds(std::string& message) const;

    // The stored sector as a raw one, checked; its user data in `user`.
    SectorCheck check(std::uint32_t sector, const std::uint8_t* storedsector,
                      std::uint8_t* user) const
    {
        std::uint8_t raw[rawsectorsize];
        // Without a drive and without checkable storage there is nothing to verify: the user bytes
        // are copied as stored, with a default SectorCheck.
        if (!drive && !facts.checked) {
            std::memcpy(user, storedsector, sectorusersize);
            return {};
        }
        // Headerless mode 2 storage lacks the first 16 bytes of a raw sector, so they are rebuilt
        // for this sector number before the stored bytes are appended and the whole is checked as
        // raw.
        if (!drive && facts.storage == TrackStorage::Mode2Headerless) {
            sectorheader(raw, sector, SectorMode::Mode2);
            std::memcpy(raw + 16, storedsector, rawsectorsize - 16);
        } else {
            std::memcpy(raw, storedsector, rawsectorsize);
        }
        // checksector may mend the raw bytes in place, which is why the user data is copied out
        // only after it runs.
        const SectorCheck result = checksector(raw, sector, facts.mode);
        std::memcpy(user, raw + useroffset(facts.mode), sectorusersize);
        return result;
    }
};

RawImage::RawImage() : state_(std::make_unique<State>()) {}
RawImage::~RawImage() = default;
RawImage::RawImage(RawImage&&) noexcept = default;
RawImage& RawImage::operator=(RawImage&&) noexcept = default;

const std::string& RawImage::kind() const { return state_->kind; }
const std::vector<RawImageFile>& RawImage::files() const { return state_->files; }
const ImageSheet& RawImage::sheet() const { return state_->sheet; }
const std::vector<std::string>& RawImage::problems() const { return state_->problems; }
std::uint64_t RawImage::sectors() const { return state_->sectors; }

namespace {

// A data file a sheet names, found inside the sheet's folder: a relative
// path that stays there, also once its links are followed.
bool findfile(const fs::path& folder, const std::string& named, fs::path& found,
              std::string& message)
{
    // Lexical normalisation first, so "sub/../x.bin" becomes "x.bin", while "../x.bin" keeps its
    // leading ".." and is refused below.
    const fs::path relative = fs::path(named).lexically_normal();
    if (named.empty() || relative.is_absolute() || relative.has_root_name() ||
        relative.has_root_directory() || *relative.begin() == "..") {
        message = utf8text(named) + ": a data file outside the sheet's folder";
        return false;
    }
    std::error_code error;
    // canonical() follows links, so a link inside the folder that points outside it is caught by
    // the prefix test that follows.
    const fs::path base = fs::canonical(folder, error);
    const fs::path target = fs::canonical(folder / relative, error);
    if (error) {
        message = utf8text(named) + ": no such data file beside the sheet";
        return false;
    }
    // The target must have the whole canonical folder as a path prefix; `end` stops short of
    // base.end() as soon as a component differs.
    const auto [end, ignored] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (end != base.end()) {
        message = utf8text(named) + ": leads outside the sheet's folder";
        return false;
    }
    if (!fs::is_regular_file(target, error)) {
        message = utf8text(named) + ": not a regular file";
        return false;
    }
    found = target;
    return true;
}

}  // namespace

// Whether the data track's first sectors are of the kind the sheet says.
bool RawImage::State::layoutholds(std::string& message) const
{
    const State& state = *this;
    // Probes at most 17 sectors, fewer when the track is shorter.
    const std::size_t probe =
        static_cast<std::size_t>(std::min<std::uint64_t>(layoutprobe, state.sectors));
    std::vector<std::uint8_t> bytes(probe * state.track.stride);
    const std::size_t got = state.stored(0, probe, bytes.data());
    bool rawseen = false, modeseen = false;
    for (std::size_t i = 0; i < got; ++i) {
        const std::uint8_t* sector = bytes.data() + i * state.track.stride;
        const bool synced = std::memcmp(sector, sync, sizeof sync) == 0;
        rawseen = rawseen || synced;
        // Byte 15 of a synced raw sector holds its mode; the sector only counts when it matches
        // the mode the sheet implies.
        modeseen = modeseen || (synced && sector[15] == static_cast<int>(state.facts.mode));
    }
    const bool raw = state.facts.sectorsize == rawsectorsize;
    // A raw layout must show at least one sector of the expected mode, and a cooked one must show
    // no sync pattern at all; anything else means the sheet misdescribes the file.
    if (raw ? modeseen : !rawseen)
        return true;
    message = "track " + std::to_string(state.track.number) + " is " + state.facts.name +
              " by the sheet, but its file holds " +
              (raw && rawseen ? "sectors of another mode"
               : raw          ? "no sectors of that kind"
                              : "raw 2,352-byte sectors");
    return false;
}

std::optional<RawImage> RawImage::open(const std::string& path, std::string& message,
                                       bool& refused)
{
    // `refused` tells the caller that the path is an image or drive that cannot be used, with
    // `message` saying why; a bare nullopt with `refused` false means the path is not an image
    // this code reads.
    refused = false;
    RawImage image;
    State& state = *image.state_;
    const auto refuse = [&](const std::string& why) -> std::optional<RawImage> {
        refused = true;
        message = utf8text(path) + ": " + why;
        return std::nullopt;
    };
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;

    if (S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode)) {
        state.drive.reset(cdio_open(path.c_str(), DRIVER_DEVICE));
        if (!state.drive)
            return refuse("not a CD drive libcdio can open");
        const track_t first = cdio_get_first_track_num(state.drive.get());
        const lsn_t start = cdio_get_track_lsn(state.drive.get(), first);
        const lsn_t last = cdio_get_disc_last_lsn(state.drive.get());
        // The data track is taken to be the first track, and its sector count runs up to the
        // disc's last sector.
        if (first == CDIO_INVALID_TRACK || start == CDIO_INVALID_LSN || last <= start)
            return refuse("no disc in the drive, or its table of contents cannot be read");
        std::uint8_t sector[rawsectorsize];
        // One raw read of the first sector checks that the drive gives raw sectors and supplies
        // the mode byte used below.
        if (mmc_read_cd(state.drive.get(), sector, start, 0, false, true, 3, true, true, 0, 0,
                        rawsectorsize, 1) != DRIVER_OP_SUCCESS)
            return refuse("the drive does not read raw sectors");
        state.kind = "CD drive";
        state.driveorigin = static_cast<std::uint32_t>(start);
        state.sectors = static_cast<std::uint64_t>(last - start);
        state.track.number = first;
        // Mode byte 1 gives Mode1Raw and any other value gives Mode2Raw.
        state.track.storage = sector[15] == 1 ? TrackStorage::Mode1Raw : TrackStorage::Mode2Raw;
        state.track.stride = rawsectorsize;
        state.facts = storagefacts(state.track.storage);
        state.sheet.tracks.push_back(state.track);
        return image;
    }
    if (!S_ISREG(status.st_mode))
        return std::nullopt;

    const std::string extension = lowerextension(path);
    const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                   [&](const Kind& k) { return extension == k.extension; });
    // A bare file name has an empty parent, so the current directory stands in as the folder.
    const fs::path folder = fs::path(path).parent_path().empty() ? fs::path(".")
                                                                  : fs::path(path).parent_path();
    if (kind != std::end(kinds)) {
        state.kind = kind->name;
        if (static_cast<std::uint64_t>(status.st_size) > maxsheetsize)
            return refuse("too large for a sheet");
        const Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::string text(static_cast<std::size_t>(status.st_size), '\0');
        std::size_t got = 0;
        // On failure, errno from the open or the read supplies the reason.
        if (in.fd < 0 || !readall(in.fd, 0, reinterpret_cast<std::uint8_t*>(text.data()),
                                  text.size(), got))
            return refuse(std::strerror(errno));
        text.resize(got);
        // The sheet itself is listed first among the image's files, with the number of bytes
        // actually read.
        state.files.push_back({path, utf8text(fs::path(path).filename().string()), got});
        std::string why;
        bool parsed = false;
        if (extension == ".cue") {
            parsed = parsecuesheet(text, state.sheet, why);
        } else if (extension == ".toc") {
            parsed = parsetoc(text, state.sheet, why);
        } else {
            // The .img beside the control file, of the same name.
            std::string imagename = fs::path(path).stem().string() + ".img";
            std::error_code error;
            // The lower-case ".img" is preferred, and ".IMG" is tried only when it is absent; a
            // missing file is caught later by findfile.
            if (!fs::exists(folder / imagename, error))
                imagename = fs::path(path).stem().string() + ".IMG";
            parsed = parseclonecd(text, imagename, state.sheet, why);
        }
        if (!parsed)
            return refuse(why);
    } else {
        // A bare image of raw sectors starts with a sync pattern.
        const Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::uint8_t head[16];
        std::size_t got = 0;
        // Fewer than 16 bytes, no sync pattern, or a mode byte other than 1 or 2 all mean the file
        // is not a bare raw image, so it is not refused.
        if (in.fd < 0 || !readall(in.fd, 0, head, sizeof head, got) || got < sizeof head ||
            std::memcmp(head, sync, sizeof sync) != 0 || (head[15] != 1 && head[15] != 2))
            return std::nullopt;
        state.kind = "raw image";
        ImageTrack track;
        track.number = 1;
        track.storage = head[15] == 1 ? TrackStorage::Mode1Raw : TrackStorage::Mode2Raw;
        track.file = fs::path(path).filename().string();
        track.stride = rawsectorsize;
        state.sheet.tracks.push_back(track);
    }

    // Every data file the sheet names, once, in the order named.
    std::map<std::string, std::pair<fs::path, std::uint64_t>> found;
    for (const ImageTrack& track : state.sheet.tracks) {
        // Several tracks may share one file; it is looked up and listed only once.
        if (found.contains(track.file))
            continue;
        fs::path where;
        std::string why;
        if (!findfile(folder, track.file, where, why))
            return refuse(why);
        std::error_code error;
        const std::uint64_t size = fs::file_size(where, error);
        found[track.file] = {where, size};
        // Skips re-listing a data file whose path equals the first listed file's.
        if (state.files.empty() || state.files.front().path != where.string())
            state.files.push_back({where.string(), utf8text(track.file), size});
    }
    // A CloneCD image's sub-channel file, not read, is one of its files too.
    if (extension == ".ccd") {
        fs::path where;
        std::string ignored;
        const std::string subname = fs::path(path).stem().string() + ".sub";
        std::error_code error;
        // The sub-channel file is optional, and a failure to find it is ignored.
        if (fs::exists(folder / subname, error) && findfile(folder, subname, where, ignored))
            state.files.push_back({where.string(), utf8text(subname), fs::file_size(where, error)});
    }
    state.track = state.sheet.tracks.front();
    state.facts = storagefacts(state.track.storage);
    if (state.track.storage == TrackStorage::Audio)
        return refuse("track 1 is an audio track; the file system lies on a data track");
    // Tracks of other files stay unread; only the first track's file is opened for sector reads.
    const auto& [datapath, datasize] = found[state.track.file];
    // The first track must hold at least one whole sector inside its file; later tracks that start
    // past their file's end are only recorded as problems.
    if (state.track.offset + state.facts.sectorsize > datasize)
        return refuse("track 1 starts at byte " + std::to_string(state.track.offset) + " of " +
                      utf8text(state.track.file) + ", which holds " + std::to_string(datasize) +
                      " bytes");
    for (const ImageTrack& track : state.sheet.tracks)
        if (track.offset >= found[track.file].second)
            state.problems.push_back("track " + std::to_string(track.number) +
                                     " lies beyond the end of " + utf8text(track.file));
    state.data = std::make_shared<Descriptor>(::open(datapath.c_str(), O_RDONLY | O_CLOEXEC));
    if (state.data->fd < 0)
        return refuse(utf8text(state.track.file) + ": " + std::strerror(errno));

    // The sectors the file holds of the data track; fewer than the sheet
    // (or the lead-out) says is a cut.
    const std::uint64_t room = datasize - state.track.offset;
    // A trailing remainder still counts as a sector when it holds a full sector size: room 7,300
    // with stride 2,448 leaves 2,404 after two strides, which gives 3 sectors when the sector size
    // is 2,352.
    state.sectors = room / state.track.stride +
                    (room % state.track.stride >= state.facts.sectorsize ? 1 : 0);
    std::optional<std::uint64_t> declared = state.track.sectors;
    if (!declared && state.sheet.tracks.size() == 1 && state.sheet.discsectors)
        declared = *state.sheet.discsectors - std::min(*state.sheet.discsectors,
                                                       state.track.offset / state.track.stride);
    if (declared && *declared > state.sectors)
        state.problems.push_back("track 1 is cut: " + utf8text(state.track.file) + " holds " +
                                 std::to_string(state.sectors) + " of its " +
                                 std::to_string(*declared) + " sectors");
    else if (!declared && room % state.track.stride != 0)
        state.problems.push_back(utf8text(state.track.file) + " ends inside sector " +
                                 std::to_string(room / state.track.stride) + " of track 1");
    if (declared)
        state.sectors = std::min(state.sectors, *declared);
    std::string why;
    // The layout check runs last, once `sectors` is final, so it probes only sectors that belong
    // to the track.
    if (!state.layoutholds(why))
        return refuse(why);
    return image;
}

SectorCheck RawImage::readsector(std::uint32_t sector, std::uint8_t* user) const
{
    // The buffer has room for a stored sector up to 96 bytes longer than a raw one.
    std::uint8_t bytes[rawsectorsize + 96];
    if (sector >= state_->sectors || state_->stored(sector, 1, bytes) != 1) {
        std::memset(user, 0, sectorusersize);
        return {SectorState::Unreadable, "cannot be read from the image"};
    }
    return state_->check(sector, bytes, user);
}

std::size_t RawImage::read(std::uint64_t offset, std::uint8_t* out, std::size_t count) const
{
    const State& state = *state_;
    // Reading stops at the end of the track's user data, so a request past it returns fewer bytes
    // or 0.
    const std::uint64_t end = std::min<std::uint64_t>(offset + count, state.sectors * sectorusersize);
    if (offset >= end)
        return 0;
    // Kept from call to call: the reader asks for a block at a time.
    thread_local std::vector<std::uint8_t> bytes;
    bytes.resize(chunksectors * state.spacing());
    std::uint8_t user[sectorusersize];
    std::size_t given = 0;
    for (std::uint64_t sector = offset / sectorusersize; offset + given < end;) {
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(chunksectors, (end - 1) / sectorusersize + 1 - sector));
        const std::size_t got = state.stored(sector, wanted, bytes.data());
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got && offset + given < end; ++i, ++sector) {
            // The check result is not used here; damaged sectors still deliver whatever user bytes
            // check() left, and scan() is the way to learn of damage.
            state.check(static_cast<std::uint32_t>(sector), bytes.data() + i * state.spacing(),
                        user);
            // Only the first sector can start mid-way: in the example, sector 1 skips 952 bytes
            // and gives 1,096, and sector 2 gives the remaining 952.
            const std::uint64_t from = std::max(offset + given, sector * sectorusersize);
            const std::size_t skip = static_cast<std::size_t>(from - sector * sectorusersize);
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>(sectorusersize - skip, end - from));
            std::memcpy(out + given, user + skip, take);
            given += take;
        }
    }
    return given;
}

SectorScan RawImage::scan() const
{
    const State& state = *state_;
    SectorScan result;
    std::vector<std::uint8_t> bytes(chunksectors * state.spacing());
    std::uint8_t user[sectorusersize];
    const bool checked = state.drive || state.facts.checked;
    for (std::uint64_t sector = 0; sector < state.sectors;) {
        const std::size_t got = state.stored(sector, chunksectors, bytes.data());
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got; ++i, ++sector) {
            const SectorCheck check = state.check(static_cast<std::uint32_t>(sector),
                                                  bytes.data() + i * state.spacing(), user);
            // Sectors are counted as checked only when a drive or the storage kind allows
            // verification; otherwise every sector falls under unchecked.
            ++(checked ? result.checked : result.unchecked);
            if (check.state == SectorState::Good)
                continue;
            const bool repaired = check.state == SectorState::Repaired;
            ++(repaired ? result.repaired : result.unreadable);
            // Damaged sectors are listed in sector order, each marked as mended or unreadable with
            // its problem text.
            result.damaged.push_back({static_cast<std::uint32_t>(sector), repaired, check.problem});
        }
    }
    return result;
}

namespace {

std::uint32_t little32(const std::uint8_t* bytes)
{
    // The top byte is widened to 32 bits before its shift; the other three shift within int
    // without reaching the sign bit.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
}

// A directory record's name: its Rock Ridge NM entry when it has one, else
// its ISO name less the version and a final dot.
std::string recordname(const std::uint8_t* record, std::size_t length)
{
    const std::size_t namelength = record[32];
    std::string name(reinterpret_cast<const char*>(record + 33), namelength);
    // The system use area follows the name plus a pad byte when the name length is even, and Rock
    // Ridge entries are read from there.
    std::size_t use = 33 + namelength + (namelength % 2 == 0 ? 1 : 0);
    std::string rockridge;
    while (use + 4 <= length) {
        const std::size_t size = record[use + 2];
        // A malformed entry length ends the scan and keeps whatever name pieces came before it.
        if (size < 4 || use + size > length)
            break;
        if (record[use] == 'N' && record[use + 1] == 'M' && size > 5)
            rockridge.append(reinterpret_cast<const char*>(record + use + 5), size - 5);
        use += size;
    }
    if (!rockridge.empty())
        return rockridge;
    // "PHOTO.PCD;1" becomes "PHOTO.PCD", and "IMAGES." loses its final dot to become "IMAGES".
    if (const std::size_t version = name.find(';'); version != name.npos)
        name.erase(version);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

}  // namespace

std::map<std::string, FileExtent> RawImage::extents() const
{
    std::map<std::string, FileExtent> found;
    std::uint8_t descriptor[sectorusersize];
    // The volume descriptor is sector 16; an unreadable sector leaves zeroed bytes, which then
    // fail the "CD001" test below.
    if (readsector(16, descriptor).state == SectorState::Unreadable && sectors() <= 16)
        return found;
    if (descriptor[0] != 1 || std::memcmp(descriptor + 1, "CD001", 5) != 0)
        return found;
    // Directories to read: their path, extent and size; each read once.
    struct Directory {
        std::string path;
        std::uint32_t sector;
        std::uint64_t size;
        int depth;
    };
    // The root directory record sits at byte 156 of the descriptor; its little-endian extent
    // sector is at +2 and its data length at +10.
    std::vector<Directory> pending{{"", little32(descriptor + 156 + 2),
                                    little32(descriptor + 156 + 10), 0}};
    std::vector<std::uint32_t> seen;
    // Directories are taken from the back, depth first, and the walk stops once the file limit is
    // reached.
    while (!pending.empty() && found.size() < maxextentfiles) {
        const Directory directory = pending.back();
        pending.pop_back();
        // A directory is skipped when it is too deep or when its extent has been read already, so
        // looping entries end the walk instead of repeating it.
        if (directory.depth > maxdirectorydepth ||
            std::find(seen.begin(), seen.end(), directory.sector) != seen.end())
            continue;
        seen.push_back(directory.sector);
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(
            (directory.size + sectorusersize - 1) / sectorusersize, maxdirectorysectors));
        std::vector<std::uint8_t> bytes(count * sectorusersize);
        for (std::size_t i = 0; i < count; ++i)
            readsector(directory.sector + static_cast<std::uint32_t>(i),
                       bytes.data() + i * sectorusersize);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t length = bytes[at];
            if (length == 0) {  // the rest of this sector is padding
                // A zero length byte moves to the next sector boundary: records never cross
                // sectors, and the gap at a sector's end is filled with zeros.
                at = (at / sectorusersize + 1) * sectorusersize;
                continue;
            }
            const std::uint8_t* record = bytes.data() + at;
            // A record that is too short, that crosses a sector boundary or whose name runs past
            // it ends this directory's listing.
            if (length < 34 || at % sectorusersize + length > sectorusersize ||
                33u + record[32] > length)
                break;
            at += length;
            if (record[32] == 1 && (record[33] == 0 || record[33] == 1))
                continue;  // the directory itself and its parent
            const std::string name = recordname(record, length);
            // Names that are empty, dot names or names containing '/' are dropped, so a path is
            // always the directory names joined with single slashes.
            if (name.empty() || name == "." || name == ".." || name.find('/') != name.npos)
                continue;
            const std::string path = directory.path.empty() ? name : directory.path + "/" + name;
            const std::uint32_t sector = little32(record + 2);
            const std::uint64_t size = little32(record + 10);
            // Bit 1 of the flags byte marks a directory, which is queued one level deeper; any
            // other record is a file with its extent sector and size, and a later duplicate path
            // overwrites an earlier one.
            if (record[25] & 2)
                pending.push_back({path, sector, size, directory.depth + 1});
            else
                found[path] = {sector, size};
        }
    }
    return found;
}

}  // namespace filmarchive
