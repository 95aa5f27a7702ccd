// The disc's listing: header sectors read through the disc's own reader,
// planned as a conversion would plan them, and written as text or JSON.
#include "listing.h"

#include "filmarchive.h"
#include "plan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

namespace filmarchive {

namespace {

// A file's bytes beyond this are of no use to the listing; HeaderSink drops them.
constexpr std::size_t headerend = headersectoroffset + headersectorsize;

// Keeps the first headerend bytes of every file.
class HeaderSink : public FileSink {
public:
    bool begin(const std::string& file) override
    {
        // Starting a file again discards whatever was kept for it before.
        starts[file].clear();
        return true;
    }
    bool bytes(const std::string& file, const std::uint8_t* data, std::size_t count) override
    {
        std::vector<std::uint8_t>& start = starts[file];
        // Takes no more than the room left: with 100 bytes short of headerend and 2048 offered,
        // 100 are kept. Returns true only while the start is still short of headerend.
        start.insert(start.end(), data, data + std::min(count, headerend - start.size()));
        return start.size() < headerend;
    }
    void end(const std::string& file, const std::string& problem) override
    {
        // Only a non-empty problem is recorded, so a file absent from problems was read without
        // one.
        if (!problem.empty())
            problems[file] = problem;
    }

    // Keyed by the name given to begin, which listdisc looks up by each picture's pack.
    std::map<std::string, std::vector<std::uint8_t>> starts;
    std::map<std::string, std::string> problems;
};

// Text for a terminal: "-" when empty, control characters written as C
// escapes so that every picture keeps to its line.
std::string shown(const std::string& text)
{
    // Bytes of 0x80 and above pass through unchanged, so UTF-8 names stay readable.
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
            // A control byte such as 0x1B becomes the four characters \x1b.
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
    // Empty when no size was found, as for a picture that cannot be converted; otherwise like "768
    // x 512".
    return picture.width > 0
               ? std::to_string(picture.width) + " x " + std::to_string(picture.height)
               : std::string();
}

// Pictures by resolution, highest first, and how many cannot be converted.
std::vector<std::pair<std::string, int>> counts(const DiscListing& listing, int& failing)
{
    std::vector<std::pair<std::string, int>> counted;
    failing = 0;
    // The fixed order puts the highest resolution first; resolutions with no pictures are left
    // out.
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
                            std::uintmax_t packsize)
{
    ListedPicture listed;
    listed.name = picture.name;
    listed.pack = picture.packtext;
    // The best resolution the header claims that the pack can hold, as a
    // conversion writes it when it decodes (the higher ones a conversion
    // also tries are taken only when they decode clean, which the header
    // alone cannot tell).
    const Plan plan = planpicture(sector, packsize, picture, Settings{});
    // The first attempt not beyond the header's claim is the one reported.
    const auto claimed = std::find_if(plan.attempts.begin(), plan.attempts.end(),
                                      [](const Attempt& attempt) { return !attempt.beyondclaim; });
    if (!plan.failure.empty() || claimed == plan.attempts.end()) {
        // A plan without a failure but also without such an attempt still counts as unconvertible.
        listed.problem = plan.failure.empty() ? "nothing to decode" : plan.failure;
        return listed;
    }
    // Absent or non-string values become empty text, which the listing shows as "-" or null.
    const auto text = [&](const nlohmann::json& value) {
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    const nlohmann::json& header = plan.header;
    listed.resolution = claimed->resolution;
    listed.width = claimed->size.width;
    listed.height = claimed->size.height;
    listed.orientation = text(header["orientation"]["meaning"]);
    listed.scantime = text(header["scan_time"]);
    // The film is read only when the header gives it as an object.
    if (header["scene_balance_film"].is_object())
        listed.film = text(header["scene_balance_film"]["name"]);
    return listed;
}

DiscListing listdisc(const Disc& disc)
{
    DiscListing listing;
    listing.disc = disc.name();
    listing.overview = disc.overview().has_value();
    for (const DiscProblem& problem : disc.problems())
        listing.problems.push_back(std::string(discproblemname(problem.kind)) + ": " +
                                   problem.text);
    std::vector<std::string> packs;
    // Pack sizes by path; a pack not among the disc's files gets size 0 below.
    std::map<std::string, std::uintmax_t> sizes;
    for (const DiscFile& file : disc.files())
        sizes[file.path] = file.size;
    for (const DiscPicture& picture : disc.pictures())
        packs.push_back(picture.pack);
    HeaderSink sink;
    std::string message;
    // A read failure is only recorded: the pictures whose starts were read are still listed.
    if (!disc.readfiles(packs, sink, message))
        listing.problems.push_back(message);
    for (const DiscPicture& picture : disc.pictures()) {
        // operator[] gives an empty start for a pack that was never read.
        const std::vector<std::uint8_t>& start = sink.starts[picture.pack];
        // Only a start longer than headersectoroffset yields a sector, which then holds at most
        // headersectorsize bytes; otherwise the plan gets an empty span.
        const std::span<const std::uint8_t> sector =
            start.size() > headersectoroffset ? std::span(start).subspan(headersectoroffset)
                                              : std::span<const std::uint8_t>();
        ListedPicture listed = listedpicture(picture, sector, sizes[picture.pack]);
        // A read problem outweighs the plan: the planned details are dropped and only the name,
        // the pack and the problem are kept.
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
    // Convertible pictures give six columns, the others four, the last being the reason.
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
    // For example "total: 12 pictures (10 at Base, 2 cannot be converted), and a contact sheet".
    out += "total: " + total + (parts.empty() ? "" : " (" + parts + ")") +
           (listing.overview ? ", and a contact sheet" : "") + "\n";
    return out;
}

std::string listingjson(const DiscListing& listing)
{
    nlohmann::json pictures = nlohmann::json::array();
    for (const ListedPicture& p : listing.pictures) {
        const auto optional = [](const std::string& text) {
            // Empty text becomes null rather than "".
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
    // A JSON object orders its keys alphabetically, so by_resolution does not keep the
    // highest-first order of counts.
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
    // Indented by two spaces and ended with a newline, like the text form.
    return json.dump(2) + "\n";
}

int listmain(const std::string& path, bool json, std::FILE* out, std::FILE* errors)
{
    std::string message;
    const std::optional<Disc> disc = Disc::open(path, message);
    if (!disc) {
        std::fprintf(errors, "filmarchive: %s\n", message.c_str());
        // A disc that cannot be opened gives exitunusable with nothing written to out.
        return exitunusable;
    }
    const DiscListing listing = listdisc(*disc);
    const std::string text = json ? listingjson(listing) : listingtext(listing);
    std::fputs(text.c_str(), out);
    // In JSON the problems are already in the output under "problems", so only the text form
    // repeats them on errors.
    if (!json)
        for (const std::string& problem : listing.problems)
            std::fprintf(errors, "filmarchive: %s\n", problem.c_str());
    int failing = 0;
    // Called only for failing: any picture that cannot be converted makes the exit status
    // exitfailed, while disc problems alone leave it exitclean.
    counts(listing, failing);
    return failing > 0 ? exitfailed : exitclean;
}

}  // namespace filmarchive
