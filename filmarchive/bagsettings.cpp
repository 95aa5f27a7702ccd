// The settings as the sidecars record them, and the file names they give.
#include "bagsettings.h"

#include <cctype>

namespace filmarchive {

namespace {

// The bound that prefixproblem's message "1 to 64 characters" states; a prefix of 65 characters is
// refused.
constexpr std::size_t longestprefix = 64;

}  // namespace

Compression compressionof(const Settings& settings)
{
    // A compression the user did not give falls back to the default of the chosen format, so the
    // record and the writer see the same value either way.
    return settings.compression.value_or(defaultcompression(settings.format));
}

nlohmann::json settingsrecord(const Settings& settings)
{
    // The first seven keys are always present, with resolution_limit as null when no limit was
    // given; the keys below appear only when their setting is set.
    nlohmann::json record = {
        {"format", settings.format == Format::Png ? "png" : "tiff"},
        {"compression", compressionname(compressionof(settings))},
        {"depth", settings.colour.depth},
        {"encoding", encodingname(settings.colour.encoding)},
        {"highlights", highlightsname(settings.colour.highlights)},
        {"resolution_limit",
         settings.limitgiven ? nlohmann::json(resolutionname(settings.limit)) : nullptr}};
    if (!settings.prefix.empty())
        record["prefix"] = settings.prefix;
    if (settings.access)
        record["access"] = "jpeg:" + std::to_string(settings.accessquality);
    // access_size is recorded only beside access and only when positive, so a size of 0 leaves the
    // key out.
    if (settings.access && settings.accesssize > 0)
        record["access_size"] = settings.accesssize;
    if (!settings.creators.empty())
        record["creators"] = settings.creators;
    if (!settings.rights.empty())
        record["rights"] = settings.rights;
    if (!settings.datetaken.empty())
        record["date_taken"] = settings.datetaken;
    return record;
}

std::string picturefile(const std::string& name, const Settings& settings)
{
    // Picture and sidecar share the stem prefix + name, so with prefix "roll1-" and name "IMG0001"
    // the sidecar is "roll1-IMG0001.json".
    return settings.prefix + name + "." + formatextension(settings.format);
}

std::string sidecarfile(const std::string& name, const Settings& settings)
{
    return settings.prefix + name + ".json";
}

std::string prefixproblem(const std::string& prefix)
{
    // An empty prefix is refused here: this checks a prefix that was given, not the empty default.
    if (prefix.empty() || prefix.size() > longestprefix)
        return "1 to 64 characters";
    if (prefix.front() == '-' || prefix.front() == '.')
        return "not starting with - or .";
    for (const char c : prefix)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            return "only letters, digits, -, _ and .";
    return {};
}

std::optional<AccessOptions> accessoptions(const Settings& settings)
{
    if (!settings.access)
        return std::nullopt;
    // The size is passed on as it is, 0 included.
    return AccessOptions{settings.accessquality, settings.accesssize};
}

}  // namespace filmarchive
