// The disc's listing: header sectors (and, for packs that claim less than
// 16Base, the pointer to the 16Base section) read through the disc's own
// reader, planned as a conversion would plan them, and written as text or
// JSON.
#include "listing.h"

#include "exitstatus.h"
#include "plan.h"
#include "sidecar.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

namespace filmarchive {

namespace {

constexpr std::size_t headerend = headersectoroffset + headersectorsize;
// Where the 4Base section points at the 16Base section: two bytes.
constexpr std::size_t pointerat =
    std::size_t{packlayout::sectorsize} * packlayout::sixteenbasepointer.sector +
    packlayout::sixteenbasepointer.offset;
constexpr std::size_t pointerend = pointerat + 2;

// What the listing reads of a pack: its first headerend bytes, and the
// pointer to its 16Base section when the header claims less than 16Base
// (the pointer then tells whether the pack holds more than it claims).
struct PackStart {
    std::vector<std::uint8_t> bytes;  // from the pack's first byte, headerend at most
    std::uint8_t pointer[2] = {};
    std::size_t pointerbytes = 0;
    std::uintmax_t read = 0;
    bool wantspointer = false;  // decided once the header sector is read
};

// Keeps the start of every pack, and of those that claim less than 16Base
// the pointer to the 16Base section, reading no further than that.
class PackStartSink : public FileSink {
public:
    bool begin(const std::string& file) override
    {
        starts[file] = {};
        return true;
    }
    bool bytes(const std::string& file, const std::uint8_t* data, std::size_t count) override
    {
        PackStart& start = starts[file];
        const std::uintmax_t from = start.read;
        start.read += count;
        if (from < headerend) {
            start.bytes.insert(start.bytes.end(), data,
                               data + std::min<std::uintmax_t>(count, headerend - from));
            if (start.read >= headerend) {
                const PackHeader header = parseheader(start.bytes.data() + headersectoroffset);
                start.wantspointer = header.valid && header.highest < Resolution::SixteenBase;
            }
        }
        for (std::uintmax_t at = std::max<std::uintmax_t>(from, pointerat);
             at < std::min<std::uintmax_t>(start.read, pointerend); ++at)
            start.pointer[start.pointerbytes++] = data[at - from];
        return start.read < headerend || (start.wantspointer && start.read < pointerend);
    }
    void end(const std::string& file, const std::string& problem) override
    {
        if (!problem.empty())
            problems[file] = problem;
    }

    std::map<std::string, PackStart> starts;
    std::map<std::string, std::string> problems;
};

// Whether a pack of `packsize` bytes reaches the data of a resolution:
// 4Base's begins after Base, 16Base's (and 64Base's, which builds on it)
// where the 4Base section's pointer says; 0 for a pointer not read.
bool reaches(const std::string& resolution, std::uintmax_t packsize,
             std::uintmax_t sixteenbasestart)
{
    if (resolution == resolutionname(Resolution::Base))
        return true;
    if (resolution == resolutionname(Resolution::FourBase))
        return packsize > basepackbytes;
    return sixteenbasestart > 0 && packsize > sixteenbasestart;
}

// Text for a terminal: "-" when empty, control characters written as C
// escapes so that every picture keeps to its line.
std::string shown(const std::string& text)
{
    if (text.empty())
        return "-";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string pixels(const ListedPicture& picture)
{
    return picture.width > 0
               ? std::to_string(picture.width) + " x " + std::to_string(picture.height)
               : std::string();
}

// Pictures by resolution, highest first, and how many cannot be converted.
std::vector<std::pair<std::string, int>> counts(const DiscListing& listing, int& failing)
{
    std::vector<std::pair<std::string, int>> counted;
    failing = 0;
    for (const char* resolution : {"64Base", "16Base", "4Base", "Base"}) {
        const auto count = std::count_if(
            listing.pictures.begin(), listing.pictures.end(),
            [&](const ListedPicture& picture) { return picture.resolution == resolution; });
        if (count > 0)
            counted.emplace_back(resolution, static_cast<int>(count));
    }
    for (const ListedPicture& picture : listing.pictures)
        failing += picture.resolution.empty();
    return counted;
}

}  // namespace

ListedPicture listedpicture(const DiscPicture& picture, std::span<const std::uint8_t> sector,
                            std::uintmax_t packsize, std::uintmax_t sixteenbasestart)
{
    ListedPicture listed;
    listed.name = picture.name;
    listed.pack = picture.packtext;
    // The resolution a conversion tries first, as the plan orders them. One
    // above the header's claim is taken only when it decodes clean, which
    // the header cannot tell; it is shown when the pack reaches its data
    // (a header byte written wrong), else the next one down.
    const Plan plan = planpicture(sector, packsize, picture, Settings{});
    const auto first =
        std::find_if(plan.attempts.begin(), plan.attempts.end(), [&](const Attempt& attempt) {
            return !attempt.beyondclaim || reaches(attempt.resolution, packsize, sixteenbasestart);
        });
    if (!plan.failure.empty() || first == plan.attempts.end()) {
        listed.problem = plan.failure.empty() ? "nothing to decode" : plan.failure;
        return listed;
    }
    listed.resolution = first->resolution;
    listed.width = first->size.width;
    listed.height = first->size.height;
    listed.orientation = membertext(plan.header, {"orientation", "meaning"});
    listed.scantime = membertext(plan.header, {"scan_time"});
    listed.film = membertext(plan.header, {"scene_balance_film", "name"});
    return listed;
}

DiscListing listdisc(const Disc& disc)
{
    DiscListing listing;
    listing.disc = disc.name();
    listing.overview = disc.overview().has_value();
    for (const DiscProblem& problem : disc.problems()) {
        listing.problems.push_back(discproblemtext(problem));
        listing.partmissing = listing.partmissing || discproblemloses(problem.kind);
    }
    std::vector<std::string> packs;
    std::map<std::string, std::uintmax_t> sizes;
    for (const DiscFile& file : disc.files())
        sizes[file.path] = file.size;
    for (const DiscPicture& picture : disc.pictures())
        packs.push_back(picture.pack);
    PackStartSink sink;
    std::string message;
    if (!disc.readfiles(packs, sink, message)) {
        listing.problems.push_back(message);
        listing.partmissing = true;
    }
    for (const DiscPicture& picture : disc.pictures()) {
        const PackStart& start = sink.starts[picture.pack];
        const std::span<const std::uint8_t> sector =
            start.bytes.size() > headersectoroffset
                ? std::span(start.bytes).subspan(headersectoroffset)
                : std::span<const std::uint8_t>();
        const std::uintmax_t sixteenbasestart =
            start.pointerbytes == 2 ? (std::uintmax_t{start.pointer[0]} << 8 | start.pointer[1]) +
                                          packlayout::sixteenbasepointerbias
                                    : 0;
        ListedPicture listed = listedpicture(picture, sector, sizes[picture.pack],
                                             sixteenbasestart * packlayout::sectorsize);
        if (sink.problems.contains(picture.pack))
            listed = {picture.name, picture.packtext,           {}, 0, 0, {}, {},
                      {},           sink.problems[picture.pack]};
        listing.pictures.push_back(listed);
    }
    return listing;
}

std::string listingtext(const DiscListing& listing)
{
    std::vector<std::vector<std::string>> rows;
    for (const ListedPicture& p : listing.pictures)
        rows.push_back(p.problem.empty()
                           ? std::vector<std::string>{shown(p.name), p.resolution, pixels(p),
                                                      shown(p.orientation), shown(p.scantime),
                                                      shown(p.film)}
                           : std::vector<std::string>{shown(p.name), "-", "-",
                                                      "cannot be converted: " + shown(p.problem)});
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i + 1 < row.size(); ++i) {
            widths.resize(std::max(widths.size(), i + 1));
            widths[i] = std::max(widths[i], row[i].size());
        }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    int failing = 0;
    std::string total = std::to_string(listing.pictures.size()) + " pictures";
    std::string parts;
    for (const auto& [resolution, count] : counts(listing, failing))
        parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " at " + resolution;
    if (failing > 0)
        parts += (parts.empty() ? "" : ", ") + std::to_string(failing) + " cannot be converted";
    out += "total: " + total + (parts.empty() ? "" : " (" + parts + ")") +
           (listing.overview ? ", and a contact sheet" : "") + "\n";
    return out;
}

std::string listingjson(const DiscListing& listing)
{
    nlohmann::json pictures = nlohmann::json::array();
    for (const ListedPicture& p : listing.pictures) {
        const auto optional = [](const std::string& text) {
            return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
        };
        pictures.push_back({{"name", p.name},
                            {"pack", p.pack},
                            {"resolution", optional(p.resolution)},
                            {"width", p.width > 0 ? nlohmann::json(p.width) : nullptr},
                            {"height", p.height > 0 ? nlohmann::json(p.height) : nullptr},
                            {"orientation", optional(p.orientation)},
                            {"scan_time", optional(p.scantime)},
                            {"film", optional(p.film)},
                            {"problem", optional(p.problem)}});
    }
    int failing = 0;
    nlohmann::json byresolution = nlohmann::json::object();
    for (const auto& [resolution, count] : counts(listing, failing))
        byresolution[resolution] = count;
    const nlohmann::json json = {
        {"disc", listing.disc},
        {"pictures", pictures},
        {"total",
         {{"pictures", listing.pictures.size()},
          {"by_resolution", byresolution},
          {"cannot_be_converted", failing},
          {"contact_sheet", listing.overview}}},
        {"problems", listing.problems},
    };
    return json.dump(2) + "\n";
}

int listmain(const std::string& path, bool json, std::FILE* out, std::FILE* errors)
{
    std::string message;
    const std::optional<Disc> disc = Disc::open(path, message);
    if (!disc) {
        std::fprintf(errors, "filmarchive: %s\n", message.c_str());
        return exitunusable;
    }
    const DiscListing listing = listdisc(*disc);
    const std::string text = json ? listingjson(listing) : listingtext(listing);
    std::fputs(text.c_str(), out);
    if (!json)
        for (const std::string& problem : listing.problems)
            std::fprintf(errors, "filmarchive: %s\n", problem.c_str());
    // As archiving the disc would end: a part of the disc that may be
    // missing fails the listing too.
    int failing = 0;
    counts(listing, failing);
    return failing > 0 || listing.partmissing ? exitfailed : exitclean;
}

}  // namespace filmarchive
