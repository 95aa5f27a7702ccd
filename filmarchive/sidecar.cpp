// Filling in a sidecar step by step as the picture is made.
#include "sidecar.h"

namespace filmarchive {

namespace {

// A text member of the header fields, empty when not recorded.
std::string headertext(const nlohmann::json& header, const char* key)
{
    // Returns empty for a header that is not an object, a missing key, or a non-string value, so a
    // number counts as not recorded.
    return header.is_object() && header.contains(key) && header[key].is_string()
               ? header[key].get<std::string>()
               : std::string();
}

}  // namespace

nlohmann::json newsidecar(const std::string& name, const std::string& disc,
                          const std::string& sourcefile, const nlohmann::json& settings,
                          const Plan& plan)
{
    nlohmann::json sidecar;
    sidecar["picture"] = name;
    sidecar["source"] = {{"disc", disc}, {"file", sourcefile}};
    // file stays null until recordpicture sets it.
    sidecar["file"] = nullptr;
    sidecar["settings"] = settings;
    sidecar["header"] = plan.header;
    // Resolution is null when the plan names none.
    sidecar["resolution"] =
        plan.resolution.empty() ? nlohmann::json(nullptr) : nlohmann::json(plan.resolution);
    return sidecar;
}

void recorddecoder(nlohmann::json& sidecar, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& messages)
{
    // This replaces the whole decoder object. It must come before recordpicture or recordfailure,
    // whose status field it would otherwise erase.
    sidecar["decoder"] = {
        {"program", "filmscan"}, {"arguments", arguments}, {"messages", messages}};
}

void recordpicture(nlohmann::json& sidecar, const std::string& file, int width, int height,
                   const ColourOptions& colour, bool repaired)
{
    sidecar["file"] = file;
    sidecar["width"] = width;
    sidecar["height"] = height;
    sidecar["colour"] = {{"primaries", "ITU-R BT.709 (sRGB)"},
                         {"white_point", "D65"},
                         {"transfer", colour.encoding == Encoding::Srgb ? "sRGB" : "linear"},
                         {"highlights", highlightsname(colour.highlights)}};
    // Status is written inside the decoder object, next to recorddecoder's arguments and messages.
    sidecar["decoder"]["status"] = repaired ? "repaired" : "clean";
}

void recordfailure(nlohmann::json& sidecar, const std::string& failure)
{
    // file is reset to null so that a failure recorded after a picture leaves no file named.
    sidecar["file"] = nullptr;
    sidecar["decoder"]["status"] = "failed";
    sidecar["failure"] = failure;
}

EmbeddedText embeddedtext(const nlohmann::json& sidecar, const std::string& software)
{
    // The picture and resolution members come from newsidecar, so this reads what newsidecar
    // recorded.
    const std::string name = sidecar["picture"].get<std::string>();
    const nlohmann::json& header = sidecar["header"];
    EmbeddedText text;
    text.title = name;
    text.software = software;
    text.datetime = headertext(header, "scan_time");
    text.make = headertext(header, "scanner_vendor");
    text.model = headertext(header, "scanner_product");
    std::string description =
        "Photo CD " + name + " (" + sidecar["resolution"].get<std::string>() + ")";
    const nlohmann::json film =
        header.is_object() ? header.value("scene_balance_film", nlohmann::json()) : nullptr;
    text.film = headertext(film, "name");
    text.photofinisher = headertext(header, "photofinisher_name");
    text.pixelpitch = parsepixelpitch(headertext(header, "scanner_pixel_size_micrometres"));
    if (!text.film.empty())
        description += ", film " + text.film;
    if (!text.photofinisher.empty())
        description += ", photofinisher " + text.photofinisher;
    text.description = description;
    // The sidecar is dumped as it stands at this call; anything recorded later is not embedded.
    text.metadata = sidecar.dump();
    return text;
}

}  // namespace filmarchive
