// Filling in a sidecar step by step as the picture is made.
#include "sidecar.h"

#include "text.h"

namespace filmarchive {

namespace {

nlohmann::json textlist(const std::vector<std::string>& texts)
{
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& text : texts)
        list.push_back(utf8text(text));
    return list;
}

nlohmann::json textornull(const std::string& text)
{
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(utf8text(text));
}

}  // namespace

nlohmann::json newsidecar(const std::string& name, const std::string& disc,
                          const std::string& sourcefile, const nlohmann::json& settings,
                          const Plan& plan)
{
    nlohmann::json sidecar;
    sidecar["picture"] = utf8text(name);
    sidecar["source"] = {{"disc", utf8text(disc)}, {"file", utf8text(sourcefile)}};
    sidecar["file"] = nullptr;
    sidecar["settings"] = settings;
    sidecar["header"] = plan.header;
    sidecar["resolution"] = nullptr;
    sidecar["resolution_claimed"] = textornull(plan.claimed);
    sidecar["resolution_fallback"] = nullptr;
    sidecar["missing_rows"] = nlohmann::json::array();
    return sidecar;
}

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

void recordfallback(nlohmann::json& sidecar, const std::string& from,
                    const std::vector<std::string>& reasons)
{
    sidecar["resolution_fallback"] = {{"from", from}, {"reasons", textlist(reasons)}};
}

void recorddamagedsectors(nlohmann::json& sidecar, const std::vector<DamagedSector>& damaged)
{
    nlohmann::json sectors = nlohmann::json::array();
    for (const DamagedSector& sector : damaged)
        sectors.push_back({{"sector", sector.sector},
                           {"state", sector.repaired ? "repaired" : "unreadable, used as read"},
                           {"problem", sector.problem}});
    sidecar["disc_sectors"] = sectors;
}

std::string damagedsectortext(const DamagedSector& damaged)
{
    return "disc sector " + std::to_string(damaged.sector) + ": " + damaged.problem +
           (damaged.repaired ? ", repaired" : ", used as read");
}

void recordmissingrows(nlohmann::json& sidecar, const std::vector<std::string>& missing)
{
    sidecar["missing_rows"] = textlist(missing);
}

void recordpicture(nlohmann::json& sidecar, const std::string& file, const std::string& resolution,
                   int width, int height, const ColourOptions& colour, bool repaired)
{
    sidecar["file"] = utf8text(file);
    sidecar["resolution"] = resolution;
    sidecar["width"] = width;
    sidecar["height"] = height;
    sidecar["colour"] = {{"primaries", "ITU-R BT.709 (sRGB)"},
                         {"white_point", "D65"},
                         {"transfer", colour.encoding == Encoding::Srgb ? "sRGB" : "linear"},
                         {"highlights", highlightsname(colour.highlights)}};
    sidecar["decoder"]["status"] = !sidecar["missing_rows"].empty() ? "incomplete"
                                   : repaired                       ? "repaired"
                                                                    : "clean";
}

void recordfailure(nlohmann::json& sidecar, const std::string& failure)
{
    sidecar["file"] = nullptr;
    sidecar["resolution"] = nullptr;
    sidecar["decoder"]["status"] = "failed";
    sidecar["failure"] = utf8text(failure);
}

std::string sidecartext(const nlohmann::json& sidecar)
{
    // Every text went in as UTF-8; should one have slipped through, it is
    // replaced rather than ending the run.
    return sidecar.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

EmbeddedText embeddedtext(const nlohmann::json& sidecar, const std::string& software)
{
    const std::string name = sidecar["picture"].get<std::string>();
    const nlohmann::json& header = sidecar["header"];
    EmbeddedText text;
    text.title = name;
    text.software = software;
    text.datetime = membertext(header, {"scan_time"});
    text.make = membertext(header, {"scanner_vendor"});
    text.model = membertext(header, {"scanner_product"});
    std::string description = "Photo CD " + name;
    if (sidecar["resolution"].is_string())
        description += " (" + sidecar["resolution"].get<std::string>() + ")";
    text.film = membertext(header, {"scene_balance_film", "name"});
    text.photofinisher = membertext(header, {"photofinisher_name"});
    text.pixelpitch = parsepixelpitch(membertext(header, {"scanner_pixel_size_micrometres"}));
    if (!text.film.empty())
        description += ", film " + text.film;
    if (!text.photofinisher.empty())
        description += ", photofinisher " + text.photofinisher;
    text.description = description;
    text.metadata = sidecar.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return text;
}

}  // namespace filmarchive
