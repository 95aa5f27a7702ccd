// Reading cue sheets, cdrdao tables of contents and CloneCD control files.
// Every number is checked where it is read: track numbers 1..99, times as
// minutes:seconds:frames below 100:00:00, offsets within the 64-bit range.
#include "cuesheet.h"

#include "text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

namespace filmarchive {

namespace {

// Track numbers run 1..99 in all three formats; a table of contents numbers its tracks by their
// order and refuses a hundredth.
constexpr int maxtracks = 99;
// At 75 frames a second this is 450000 frames, and every time and sector address read is kept
// below it.
constexpr std::uint64_t maxframes = 100ull * 60 * 75;  // 100:00:00
// Bytes of sub-channel data stored after each sector of a table-of-contents track marked RW or
// RW_RAW, added to that track's stride.
constexpr std::size_t subchannelsize = 96;
// Caps a table of contents' #N byte offset at 2^48, so base plus start times stride stays far
// inside 64 bits.
constexpr std::uint64_t maxbyteoffset = 1ull << 48;  // far beyond any disc image

// One row per track storage kind, with the cue sheet's mode word and the bytes one sector takes in
// the file; cue sheet modes are looked up here by name and storagefacts looks up by kind, so every
// kind needs a row.
const StorageFacts storages[] = {
    {TrackStorage::Audio, "AUDIO", 2352, false, SectorMode::Mode1},
    {TrackStorage::Mode1Raw, "MODE1/2352", 2352, true, SectorMode::Mode1},
    {TrackStorage::Mode1Cooked, "MODE1/2048", 2048, false, SectorMode::Mode1},
    {TrackStorage::Mode2Raw, "MODE2/2352", 2352, true, SectorMode::Mode2},
    {TrackStorage::Mode2Headerless, "MODE2/2336", 2336, true, SectorMode::Mode2},
    {TrackStorage::Mode2Cooked, "MODE2/2048", 2048, false, SectorMode::Mode2},
};

// cdrdao's names of the same kinds.
const std::pair<const char*, TrackStorage> tocmodes[] = {
    {"AUDIO", TrackStorage::Audio},           {"MODE1", TrackStorage::Mode1Cooked},
    {"MODE1_RAW", TrackStorage::Mode1Raw},    {"MODE2", TrackStorage::Mode2Headerless},
    {"MODE2_RAW", TrackStorage::Mode2Raw},    {"MODE2_FORM1", TrackStorage::Mode2Cooked},
    {"MODE2_FORM_MIX", TrackStorage::Mode2Headerless},
};

// The words of a line: blank-separated, "quoted" ones whole.
std::vector<std::string> words(std::string_view line)
{
    // Splits on blanks; a quote opens a word that runs to the next quote, so FILE "my disc.bin"
    // BINARY gives FILE, my disc.bin and BINARY, and "" gives an empty word.
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < line.size()) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
        } else if (line[i] == '"') {
            // An unclosed quote takes the rest of the line as its word, and a quote inside an
            // unquoted word stays part of that word.
            const std::size_t end = line.find('"', i + 1);
            found.emplace_back(line.substr(i + 1, end == line.npos ? line.npos : end - i - 1));
            i = end == line.npos ? line.size() : end + 1;
        } else {
            std::size_t end = i;
            while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
                ++end;
            found.emplace_back(line.substr(i, end - i));
            i = end;
        }
    }
    return found;
}

// Succeeds only when the text is not empty, every character is a digit of the base and the value
// fits in 64 bits; no sign is accepted, and a base-16 text may carry 0x, but 0x alone fails.
bool number(std::string_view text, std::uint64_t& value, int base = 10)
{
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X")))
        text.remove_prefix(2);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "mm:ss:ff" as frames.
bool frames(std::string_view text, std::uint64_t& value)
{
    // Uses the first and last colons, so a text with one colon fails and extra colons leave an
    // unreadable middle part; seconds must be below 60 and frames below 75.
    const std::size_t first = text.find(':'), second = text.rfind(':');
    std::uint64_t minutes = 0, seconds = 0, frame = 0;
    if (first == text.npos || first == second || !number(text.substr(0, first), minutes) ||
        !number(text.substr(first + 1, second - first - 1), seconds) ||
        !number(text.substr(second + 1), frame) || seconds >= 60 || frame >= 75)
        return false;
    // For example 03:25:10 gives (3*60+25)*75+10 = 15385 frames.
    value = (minutes * 60 + seconds) * 75 + frame;
    return value < maxframes;
}

// A table of contents' start or length: mm:ss:ff, or a count of samples
// (588 to a sector).
bool tocframes(std::string_view text, std::uint64_t& value)
{
    if (text.find(':') != text.npos)
        return frames(text, value);
    // 588 samples are one sector, so 1176 gives 2; a count that is not a whole number of sectors
    // is refused.
    constexpr std::uint64_t samplespersector = 588;
    std::uint64_t samples = 0;
    if (!number(text, samples) || samples % samplespersector != 0 ||
        samples / samplespersector >= maxframes)
        return false;
    value = samples / samplespersector;
    return true;
}

// Shared by the cue sheet and CloneCD readers, so both accept track numbers 1..99 only.
bool trackno(std::string_view text, int& value)
{
    std::uint64_t n = 0;
    if (!number(text, n) || n < 1 || n > maxtracks)
        return false;
    value = static_cast<int>(n);
    return true;
}

// Upper-cases byte by byte so cue sheet and CloneCD keywords, modes and section names match in any
// case; the table-of-contents reader compares words as written.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Always returns false, so a parser reports a bad line and stops with one return; the message
// reads "line N: why".
bool linefailure(std::string& message, std::size_t line, const std::string& why)
{
    message = "line " + std::to_string(line) + ": " + why;
    return false;
}

}  // namespace

// Precondition: storage has a row in storages, since the search result is dereferenced without a
// check.
const StorageFacts& storagefacts(TrackStorage storage)
{
    return *std::find_if(std::begin(storages), std::end(storages),
                         [&](const StorageFacts& facts) { return facts.storage == storage; });
}

// Collects the data files, the tracks in order and each file's index points line by line, then
// turns the points into byte offsets and sector counts; sheet is cleared first and message names
// the failing line.
bool parsecuesheet(std::string_view text, ImageSheet& sheet, std::string& message)
{
    // Each track's index points in its file, in frames; the bytes between
    // two points are sized by the track of the first.
    struct Point {
        std::size_t track;
        std::uint64_t frames;
        bool first;  // index 1
    };
    std::vector<std::string> files;
    // Parallel to sheet.tracks: for each track, the index into files of the FILE it was declared
    // under.
    std::vector<std::size_t> filesof;  // the file of each track
    std::vector<std::vector<Point>> points;  // per file
    // These keywords are skipped whatever words follow, so PREGAP and POSTGAP change no offset.
    const char* const ignored[] = {"REM",   "CATALOG",    "TITLE",   "PERFORMER", "SONGWRITER",
                                   "FLAGS", "CDTEXTFILE", "ISRC",    "PREGAP",    "POSTGAP"};
    sheet = {};
    std::size_t lineno = 0;
    while (!text.empty()) {
        ++lineno;
        std::vector<std::string> line = words(takeline(text));
        if (line.empty())
            continue;
        const std::string keyword = upper(line[0]);
        if (std::find(std::begin(ignored), std::end(ignored), keyword) != std::end(ignored))
            continue;
        if (keyword == "FILE") {
            // Exactly a name and a type are needed, and an empty quoted name is refused.
            if (line.size() != 3 || line[1].empty())
                return linefailure(message, lineno, "FILE needs a name and a type");
            if (upper(line[2]) != "BINARY")
                return linefailure(message, lineno,
                                   "only BINARY data files are read, not " + utf8text(line[2]));
            files.push_back(line[1]);
            points.emplace_back();
        } else if (keyword == "TRACK") {
            int no = 0;
            if (line.size() != 3 || !trackno(line[1], no))
                return linefailure(message, lineno, "TRACK needs a number 1..99 and a mode");
            if (files.empty())
                return linefailure(message, lineno, "a TRACK before any FILE");
            // Numbers must rise but may skip, so tracks 1, 2, 5 are accepted while a 2 after a 2
            // is not.
            if (!sheet.tracks.empty() && no <= sheet.tracks.back().number)
                return linefailure(message, lineno, "track numbers out of order");
            // The mode must be one of storages' names; its sector size becomes the stride, the
            // bytes each frame of this track takes in the file.
            const std::string mode = upper(line[2]);
            const auto found = std::find_if(std::begin(storages), std::end(storages),
                                            [&](const StorageFacts& f) { return mode == f.name; });
            if (found == std::end(storages))
                return linefailure(message, lineno, "a track mode not read: " + utf8text(line[2]));
            ImageTrack track;
            track.number = no;
            track.storage = found->storage;
            track.file = files.back();
            track.stride = found->sectorsize;
            sheet.tracks.push_back(track);
            filesof.push_back(files.size() - 1);
        } else if (keyword == "INDEX") {
            std::uint64_t index = 0, at = 0;
            if (line.size() != 3 || !number(line[1], index) || index > 99 || !frames(line[2], at))
                return linefailure(message, lineno, "INDEX needs a number and mm:ss:ff");
            // The last TRACK must belong to the last FILE, so INDEX lines after a new FILE but
            // before its first TRACK fail here.
            if (sheet.tracks.empty() || filesof.back() != files.size() - 1)
                return linefailure(message, lineno, "an INDEX outside a track of this file");
            std::vector<Point>& here = points.back();
            // Points of one file may not go back in time; equal times are allowed.
            if (!here.empty() && at < here.back().frames)
                return linefailure(message, lineno, "index points out of order");
            // Only INDEX 01 starts a track's data, so a track may have one; INDEX 00 and other
            // points only mark where the previous track ends.
            if (index == 1 && std::any_of(here.begin(), here.end(), [&](const Point& p) {
                    return p.track == sheet.tracks.size() - 1 && p.first;
                }))
                return linefailure(message, lineno, "a second INDEX 01 of one track");
            here.push_back({sheet.tracks.size() - 1, at, index == 1});
        } else {
            return linefailure(message, lineno, "not a cue sheet line: " + utf8text(line[0]));
        }
    }
    if (sheet.tracks.empty()) {
        message = "no tracks";
        return false;
    }
    // Byte positions of the points, and each track's first sector and
    // length up to the next track of its file.
    std::vector<std::optional<std::uint64_t>> starts(sheet.tracks.size());
    std::vector<std::optional<std::uint64_t>> ends(sheet.tracks.size());
    // Each file's points are walked in order: the bytes between two points are the frames between
    // them times the stride of the track owning the earlier point, and the bytes before the first
    // point use that point's own track's stride.
    for (const std::vector<Point>& here : points) {
        std::uint64_t position = 0, previous = 0;
        std::size_t owner = here.empty() ? 0 : here.front().track;
        for (const Point& point : here) {
            position += (point.frames - previous) * sheet.tracks[owner].stride;
            // The first point of a new track ends the old one, so a length leaves out the next
            // pregap. E.g. 2352-byte tracks, track 1 INDEX 01 00:00:00, track 2 INDEX 00 10:00:00
            // and INDEX 01 10:02:00: track 1 ends at 45000*2352 = 105840000 with 45000 sectors,
            // and track 2 starts at 105840000+150*2352 = 106192800.
            if (point.track != owner)
                ends[owner] = position;
            if (point.first)
                starts[point.track] = position;
            previous = point.frames;
            owner = point.track;
        }
    }
    // A track with no INDEX 01 fails; the last track of each file gets no sector count, as nothing
    // follows it in that file.
    for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
        if (!starts[i]) {
            message = "track " + std::to_string(sheet.tracks[i].number) + " has no INDEX 01";
            return false;
        }
        sheet.tracks[i].offset = *starts[i];
        if (ends[i])
            sheet.tracks[i].sectors = (*ends[i] - *starts[i]) / sheet.tracks[i].stride;
    }
    return true;
}

// Tracks are numbered by order and take one data file line each; every file keeps a running end,
// so a track without its own offset continues where the previous track in that file stopped.
bool parsetoc(std::string_view text, ImageSheet& sheet, std::string& message)
{
    const char* const ignored[] = {"CD_DA",          "CD_ROM",         "CD_ROM_XA",
                                   "CD_I",           "CATALOG",        "ISRC",
                                   "COPY",           "NO",             "PRE_EMPHASIS",
                                   "TWO_CHANNEL_AUDIO", "FOUR_CHANNEL_AUDIO", "INDEX",
                                   "ZERO",           "SILENCE",        "PREGAP"};
    // A file not yet seen starts at 0.
    std::map<std::string, std::uint64_t> filepositions;  // running end of each file's data
    sheet = {};
    std::size_t lineno = 0;
    int depth = 0;  // inside CD_TEXT { ... }
    while (!text.empty()) {
        ++lineno;
        std::string_view raw = takeline(text);
        // Everything from // on is cut, so a comment may follow any line.
        if (const std::size_t comment = raw.find("//"); comment != raw.npos)
            raw = raw.substr(0, comment);
        std::vector<std::string> line = words(raw);
        // A CD_TEXT block is skipped whole by counting { and } as separate words until the count
        // is back at 0; a block on one line ends where it starts.
        if (depth > 0 || (!line.empty() && line[0] == "CD_TEXT")) {
            for (const std::string& word : line)
                depth += word == "{" ? 1 : word == "}" ? -1 : 0;
            if (depth < 0)
                return linefailure(message, lineno, "a } without its {");
            continue;
        }
        if (line.empty())
            continue;
        // Skipped with all their words, so ZERO, SILENCE and PREGAP add no bytes to any file
        // position.
        if (std::find(std::begin(ignored), std::end(ignored), line[0]) != std::end(ignored))
            continue;
        if (line[0] == "TRACK") {
            if (line.size() < 2 || line.size() > 3)
                return linefailure(message, lineno, "TRACK needs a mode");
            const auto found =
                std::find_if(std::begin(tocmodes), std::end(tocmodes),
                             [&](const auto& mode) { return line[1] == mode.first; });
            if (found == std::end(tocmodes))
                return linefailure(message, lineno, "a track mode not read: " + utf8text(line[1]));
            if (sheet.tracks.size() >= maxtracks)
                return linefailure(message, lineno, "more than 99 tracks");
            ImageTrack track;
            track.number = static_cast<int>(sheet.tracks.size()) + 1;
            track.storage = found->second;
            track.stride = storagefacts(track.storage).sectorsize;
            // An optional sub-channel word adds 96 bytes a sector: MODE1_RAW RW_RAW gives a stride
            // of 2352 + 96 = 2448.
            if (line.size() == 3) {
                if (line[2] != "RW" && line[2] != "RW_RAW")
                    return linefailure(message, lineno, "a sub-channel kind not read");
                track.stride += subchannelsize;
            }
            sheet.tracks.push_back(track);
        } else if (line[0] == "DATAFILE" || line[0] == "FILE" || line[0] == "AUDIOFILE") {
            if (sheet.tracks.empty() || !sheet.tracks.back().file.empty())
                return linefailure(message, lineno, "one data file per track, inside a TRACK");
            if (line.size() < 2 || line[1].empty())
                return linefailure(message, lineno, line[0] + " needs a file name");
            ImageTrack& track = sheet.tracks.back();
            track.file = line[1];
            std::size_t next = 2;
            // Without #N the track starts at the running end of its file.
            std::uint64_t base = filepositions[track.file];
            if (next < line.size() && line[next].starts_with("#")) {
                if (!number(std::string_view(line[next]).substr(1), base) || base >= maxbyteoffset)
                    return linefailure(message, lineno, "a byte offset #N");
                ++next;
            }
            std::uint64_t start = 0, length = 0;
            // DATAFILE takes no start, so its one time word is a length; for FILE and AUDIOFILE
            // the first time word is the start and a second one the length.
            if (line[0] != "DATAFILE" && next < line.size() && !tocframes(line[next++], start))
                return linefailure(message, lineno, "a start as mm:ss:ff or samples");
            if (next < line.size()) {
                if (!tocframes(line[next++], length))
                    return linefailure(message, lineno, "a length as mm:ss:ff or samples");
                track.sectors = length;
            }
            if (next != line.size())
                return linefailure(message, lineno, "more words than " + line[0] + " takes");
            // E.g. AUDIOFILE "a.bin" 0 1:00:00 on an AUDIO track: start 0, length 4500, offset 0,
            // and a.bin's running end becomes 4500*2352 = 10584000, where the next track of a.bin
            // begins. Without a length the running end stays at this track's offset.
            track.offset = base + start * track.stride;
            filepositions[track.file] = track.offset + length * track.stride;
        } else if (line[0] == "START") {
            std::uint64_t start = 0;
            if (sheet.tracks.empty() || line.size() != 2 || !frames(line[1], start))
                return linefailure(message, lineno, "START needs mm:ss:ff inside a track");
            ImageTrack& track = sheet.tracks.back();
            // START moves the data start past the pregap and shortens a known length by as much,
            // never below 0.
            track.offset += start * track.stride;
            if (track.sectors)
                track.sectors = *track.sectors >= start ? *track.sectors - start : 0;
        } else {
            return linefailure(message, lineno, "not a table of contents line: " +
                                                    utf8text(line[0]));
        }
    }
    if (sheet.tracks.empty()) {
        message = "no tracks";
        return false;
    }
    // Every track needs its data file line.
    for (const ImageTrack& track : sheet.tracks)
        if (track.file.empty()) {
            message = "track " + std::to_string(track.number) + " has no data file";
            return false;
        }
    return true;
}

// Gathers the file's sections of keys first, then builds one track per [TRACK N] in the one image
// file, placed by its INDEX 1 address, and takes the disc's sector count from the lead-out entry.
bool parseclonecd(std::string_view text, const std::string& imagefile, ImageSheet& sheet,
                  std::string& message)
{
    // Sections of key=value lines: [CloneCD], [Disc], [Entry N], [TRACK N].
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string section;
    std::size_t lineno = 0;
    sheet = {};
    while (!text.empty()) {
        ++lineno;
        std::string line(takeline(text));
        // Trailing whitespace and leading blanks or tabs are dropped; empty lines and lines
        // starting with ; are skipped.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return linefailure(message, lineno, "a section name without its ]");
            section = upper(line.substr(1, line.size() - 2));
            // The section exists even if no keys follow, so a bare [CloneCD] header satisfies the
            // check below.
            sections[section];
            continue;
        }
        const std::size_t equals = line.find('=');
        // A key line before any section header fails, as does one after [].
        if (equals == line.npos || section.empty())
            return linefailure(message, lineno, "not a key=value line of a section");
        // Keys are upper-cased and lose trailing blanks, values lose leading blanks; a repeated
        // key keeps its last value.
        std::string key = upper(line.substr(0, equals));
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        std::string value = line.substr(equals + 1);
        value.erase(0, value.find_first_not_of(' '));
        sections[section][key] = value;
    }
    if (!sections.contains("CLONECD")) {
        message = "no [CloneCD] section";
        return false;
    }
    // Sections come in name order, so of several lead-out entries the last in that order wins, and
    // tracks arrive as TRACK 1, TRACK 10, TRACK 2 until sorted below.
    for (const auto& [name, keys] : sections) {
        if (name.starts_with("ENTRY ")) {
            const auto point = keys.find("POINT");
            const auto address = keys.find("PLBA");
            std::uint64_t value = 0, lba = 0;
            // POINT is read as hex and PLBA as decimal; an entry failing either is passed over
            // without error.
            if (point != keys.end() && number(point->second, value, 16) && value == 0xA2 &&
                address != keys.end() && number(address->second, lba) && lba < maxframes)
                sheet.discsectors = lba;  // the lead-out
            continue;
        }
        if (!name.starts_with("TRACK "))
            continue;
        int no = 0;
        std::uint64_t mode = 0, index = 0;
        const auto modekey = keys.find("MODE");
        const auto indexkey = keys.find("INDEX 1");
        // The track number is the section name after "TRACK ", and INDEX 1 is an address in
        // sectors.
        if (!trackno(name.substr(6), no) || modekey == keys.end() ||
            !number(modekey->second, mode) || mode > 2 || indexkey == keys.end() ||
            !number(indexkey->second, index) || index >= maxframes) {
            message = "[" + name + "]: needs a number 1..99, MODE=0..2 and INDEX 1=address";
            return false;
        }
        // MODE 0, 1 and 2 pick audio, raw mode 1 and raw mode 2; every track uses the image file
        // with rawsectorsize as its stride.
        const TrackStorage storages[] = {TrackStorage::Audio, TrackStorage::Mode1Raw,
                                         TrackStorage::Mode2Raw};
        ImageTrack track;
        track.number = no;
        track.storage = storages[mode];
        track.file = imagefile;
        track.stride = rawsectorsize;
        track.offset = index * rawsectorsize;
        sheet.tracks.push_back(track);
    }
    if (sheet.tracks.empty()) {
        message = "no [TRACK N] sections";
        return false;
    }
    std::sort(sheet.tracks.begin(), sheet.tracks.end(),
              [](const ImageTrack& a, const ImageTrack& b) { return a.number < b.number; });
    // After sorting, offsets must not fall; each track runs up to the next one, so INDEX 1 of 0
    // and then 1000 gives track 1 1000 sectors. The last track gets no count.
    for (std::size_t i = 0; i + 1 < sheet.tracks.size(); ++i) {
        if (sheet.tracks[i + 1].offset < sheet.tracks[i].offset) {
            message = "tracks out of order";
            return false;
        }
        sheet.tracks[i].sectors =
            (sheet.tracks[i + 1].offset - sheet.tracks[i].offset) / rawsectorsize;
    }
    return true;
}

}  // namespace filmarchive
