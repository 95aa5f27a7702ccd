// Filling in a sidecar step by step as the picture is made.
#include "sidecar.h"

#include "formats.h"
#include "header.h"
#include "text.h"

#include <algorithm>

namespace filmarchive {

namespace {

// Builds a JSON array with each text passed through utf8text, in order; an empty vector gives an
// empty array rather than null, so readers such as addtexts in the resume decision still find an
// array.
nlohmann::json textlist(const std::vector<std::string>& texts)
{
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& text : texts)
        list.push_back(utf8text(text));
    return list;
}

// An empty text becomes JSON null rather than "", so a claim, a scan resolution or a trial reason
// that is absent reads as null in the sidecar.
nlohmann::json textornull(const std::string& text)
{
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(utf8text(text));
}

// The long edge of a picture at a resolution named as the sidecar names
// it ("16Base"); 0 for any other text.
int resolutionedge(const std::string& name)
{
    // Tries the four named resolutions in turn and returns the width of the one whose
    // resolutionname equals `name`. Any other text, such as "Contact" or an empty one, gives 0,
    // which the std::max in embeddedtext then passes over.
    for (const Resolution resolution : {Resolution::Base, Resolution::FourBase,
                                        Resolution::SixteenBase, Resolution::SixtyFourBase})
        if (name == resolutionname(resolution))
            return resolutionwidth(resolution);
    return 0;
}

}  // namespace

// Starts the sidecar that the record functions below fill in. "file", "resolution" and
// "resolution_fallback" are null until recordpicture, recordfailure or recordfallback sets them.
nlohmann::json newsidecar(const std::string& name, const std::string& disc,
                          const std::string& sourcefile, const nlohmann::json& settings,
                          const Plan& plan)
{
    nlohmann::json sidecar;
    sidecar["picture"] = utf8text(name);
    sidecar["source"] = {{"disc", utf8text(disc)},
                         {"file", utf8text(sourcefile)},
                         {"format", formatrecord(sourcefile)}};
    sidecar["file"] = nullptr;
    sidecar["settings"] = settings;
    sidecar["header"] = plan.header;
    sidecar["resolution"] = nullptr;
    sidecar["resolution_claimed"] = textornull(plan.claimed);
    sidecar["resolution_scanned"] = textornull(plan.scanned);
    sidecar["resolution_fallback"] = nullptr;
    // Starts as an empty array because recordpicture picks "incomplete" from whether this is
    // empty; recordmissingrows must therefore run before recordpicture for its rows to count.
    sidecar["missing_rows"] = nlohmann::json::array();
    return sidecar;
}

// Replaces the whole "decoder" object. recordpicture and recordfailure add "status" inside it, so
// this must be called before them, or the status they set is lost.
void recorddecoder(nlohmann::json& sidecar, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& messages, std::size_t droppedmessages,
                   const std::vector<Trial>& trials)
{
    nlohmann::json tried = nlohmann::json::array();
    for (const Trial& trial : trials)
        tried.push_back({{"resolution", trial.resolution},
                         {"result", trial.result},
                         {"reason", textornull(trial.reason)}});
    sidecar["decoder"] = {{"program", "filmscan"},
                          {"arguments", textlist(arguments)},
                          {"messages", textlist(messages)},
                          {"messages_left_out", droppedmessages},
                          {"trials", tried}};
}

// `from` is stored as given, without utf8text; the reasons go through textlist. The resume
// decision later reads both fields back from the sidecar.
void recordfallback(nlohmann::json& sidecar, const std::string& from,
                    const std::vector<std::string>& reasons)
{
    sidecar["resolution_fallback"] = {{"from", from}, {"reasons", textlist(reasons)}};
}

// Overwrites "disc_sectors" with one object per damaged sector. An empty vector still writes an
// empty array, which the resume decision treats as not repaired; a non-empty one marks a kept
// picture as repaired.
void recorddamagedsectors(nlohmann::json& sidecar, const std::vector<DamagedSector>& damaged)
{
    nlohmann::json sectors = nlohmann::json::array();
    for (const DamagedSector& sector : damaged)
        sectors.push_back({{"sector", sector.sector},
                           {"state", sector.repaired ? "repaired" : "unreadable, used as read"},
                           {"problem", sector.problem}});
    sidecar["disc_sectors"] = sectors;
}

// Sector 7 with problem "x" that was not mended gives "disc sector 7: x, used as read".
std::string damagedsectortext(const DamagedSector& damaged)
{
    return "disc sector " + std::to_string(damaged.sector) + ": " + damaged.problem +
           (damaged.repaired ? ", repaired" : ", used as read");
}

// Replaces the whole list; it is whatever this call last set when recordpicture tests its
// emptiness.
void recordmissingrows(nlohmann::json& sidecar, const std::vector<std::string>& missing)
{
    sidecar["missing_rows"] = textlist(missing);
}

// Reads the scanner names from the "header" field that newsidecar set, so it needs a sidecar made
// by newsidecar.
void recordpicture(nlohmann::json& sidecar, const std::string& file, const std::string& resolution,
                   int width, int height, const ColourOptions& colour, bool repaired)
{
    sidecar["file"] = utf8text(file);
    sidecar["resolution"] = resolution;
    sidecar["width"] = width;
    sidecar["height"] = height;
    // Only the transfer follows the options: Encoding::Srgb gives "sRGB" and every other encoding
    // gives "linear". The primaries and white point are fixed.
    sidecar["colour"] = {{"primaries", "ITU-R BT.709 (sRGB)"},
                         {"white_point", "D65"},
                         {"transfer", colour.encoding == Encoding::Srgb ? "sRGB" : "linear"},
                         {"highlights", highlightsname(colour.highlights)}};
    // The scanner as the embedded metadata names it; the header keeps its text.
    const nlohmann::json& header = member(sidecar, {"header"});
    sidecar["scanner"] = {{"make", tidyspaces(membertext(header, {"scanner_vendor"}))},
                          {"model", tidyspaces(membertext(header, {"scanner_product"}))}};
    // Missing rows take precedence over repair. With repaired true and one missing row the status
    // is "incomplete"; with no missing rows and repaired false it is "clean".
    sidecar["decoder"]["status"] = !sidecar["missing_rows"].empty() ? "incomplete"
                                   : repaired                       ? "repaired"
                                                                    : "clean";
}

// Clears the file and the resolution and sets status "failed", which the resume decision reads to
// refuse keeping the picture and to retry it.
void recordfailure(nlohmann::json& sidecar, const std::string& failure)
{
    sidecar["file"] = nullptr;
    sidecar["resolution"] = nullptr;
    sidecar["decoder"]["status"] = "failed";
    sidecar["failure"] = utf8text(failure);
}

void recordformats(nlohmann::json& sidecar, const std::vector<std::string>& paths)
{
    nlohmann::json formats = nlohmann::json::array();
    for (const std::string& path : paths) {
        // Each entry starts with the path; update then merges the fields that formatrecord returns
        // into the same object.
        nlohmann::json entry = {{"path", utf8text(path)}};
        entry.update(formatrecord(path));
        formats.push_back(entry);
    }
    sidecar["formats"] = formats;
}

// Uses an indent of 2 and ensure_ascii set to false, so UTF-8 text is written as it is, and ends
// the text with a newline.
std::string sidecartext(const nlohmann::json& sidecar)
{
    // Every text went in as UTF-8; should one have slipped through, it is
    // replaced rather than ending the run.
    return sidecar.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

EmbeddedText embeddedtext(const nlohmann::json& sidecar, const std::string& software)
{
    // get<std::string> throws if "picture" is not a string; newsidecar always stores one.
    const std::string name = sidecar["picture"].get<std::string>();
    const nlohmann::json& header = sidecar["header"];
    EmbeddedText text;
    text.title = name;
    text.software = software;
    text.datetime = membertext(header, {"scan_time"});
    text.make = tidyspaces(membertext(header, {"scanner_vendor"}));
    text.model = tidyspaces(membertext(header, {"scanner_product"}));
    // The description is built up in stages. For example, "Photo CD IMG0001", then " (16Base)"
    // when a resolution is written, then ", film X" and ", photofinisher Y" when those header
    // texts are not empty.
    std::string description = "Photo CD " + name;
    if (sidecar["resolution"].is_string())
        description += " (" + sidecar["resolution"].get<std::string>() + ")";
    text.film = membertext(header, {"scene_balance_film", "name"});
    text.photofinisher = membertext(header, {"photofinisher_name"});
    text.pixelpitch = parsepixelpitch(membertext(header, {"scanner_pixel_size_micrometres"}));
    // The scan spans the frame at its own resolution, and at least at the
    // one written (a pack may hold more than its header claims).
    for (const char* key : {"resolution_scanned", "resolution"})
        text.scanedge = std::max(text.scanedge, resolutionedge(membertext(sidecar, {key})));
    const nlohmann::json& settings = member(sidecar, {"settings"});
    // Creators that are not strings are skipped.
    for (const nlohmann::json& creator : member(settings, {"creators"}))
        if (creator.is_string())
            text.creators.push_back(creator.get<std::string>());
    text.rights = membertext(settings, {"rights"});
    text.datetaken = membertext(settings, {"date_taken"});
    if (!text.film.empty())
        description += ", film " + text.film;
    if (!text.photofinisher.empty())
        description += ", photofinisher " + text.photofinisher;
    text.description = description;
    // A compact dump of the sidecar at the moment of this call; anything recorded into the sidecar
    // afterwards is not in the embedded copy.
    text.metadata = sidecar.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return text;
}

}  // namespace filmarchive
