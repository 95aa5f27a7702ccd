// The settings as the sidecars record them, and the file names they give.
#include "archivesettings.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>

namespace filmarchive {

namespace {

// The longest prefix that prefixproblem accepts. Its message "1 to 64 characters" spells out the
// same number.
constexpr std::size_t longestprefix = 64;

}  // namespace

Compression compressionof(const Settings& settings)
{
    // value_or evaluates defaultcompression even when a compression was given, but the given one
    // is what is returned.
    return settings.compression.value_or(defaultcompression(settings.format));
}

nlohmann::json settingsrecord(const Settings& settings)
{
    // These six members are in every record. resolution_limit is null unless --resolution was
    // given, even when the limit given is the default one.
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
    if (settings.access && settings.accesssize > 0)
        record["access_size"] = settings.accesssize;
    // The list is recorded only when it is not exactly {"sha256"}. Because parsemanifests always
    // puts sha256 first and orders the rest, "md5" and "md5,sha256" both record "sha256,md5".
    if (settings.manifests != std::vector<std::string>{"sha256"}) {
        std::string list;
        for (const std::string& algorithm : settings.manifests)
            list += (list.empty() ? "" : ",") + algorithm;
        record["manifests"] = list;
    }
    if (!settings.creators.empty())
        record["creators"] = settings.creators;
    if (!settings.rights.empty())
        record["rights"] = settings.rights;
    if (!settings.datetaken.empty())
        record["date_taken"] = settings.datetaken;
    return record;
}

const char* const manifestalgorithms[4] = {"sha256", "sha512", "sha1", "md5"};

// The loop runs while start <= size, so the piece after the last comma is read even when it is
// empty. "" and "sha1," therefore fail on an empty name. For "md5,sha1" the pieces are "md5"
// (comma 3) and "sha1" (comma clamped to 8), and the result is sha256, sha1, md5.
bool parsemanifests(const std::string& list, std::vector<std::string>& algorithms)
{
    std::set<std::string> named = {"sha256"};
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        if (std::find(std::begin(manifestalgorithms), std::end(manifestalgorithms), name) ==
            std::end(manifestalgorithms))
            return false;
        named.insert(name);
        start = comma + 1;
    }
    // This is reached only when every name is known, so on false the caller's list is left
    // unchanged.
    algorithms.clear();
    for (const char* algorithm : manifestalgorithms)
        if (named.contains(algorithm))
            algorithms.push_back(algorithm);
    return true;
}

std::string picturefile(const std::string& name, const Settings& settings)
{
    // With prefix "roll1_", name "IMG0001" and PNG, this gives "roll1_IMG0001.png".
    return settings.prefix + name + "." + formatextension(settings.format);
}

std::string sidecarfile(const std::string& name, const Settings& settings)
{
    return settings.prefix + name + ".json";
}

std::string prefixproblem(const std::string& prefix)
{
    // The size is counted in bytes, so a multibyte character counts more than once.
    if (prefix.empty() || prefix.size() > longestprefix)
        return "1 to 64 characters";
    if (prefix.front() == '-' || prefix.front() == '.')
        return "not starting with - or .";
    // The cast to unsigned char keeps bytes above 127 from reaching isalnum as negative values.
    for (const char c : prefix)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            return "only letters, digits, -, _ and .";
    return {};
}

std::optional<AccessOptions> accessoptions(const Settings& settings)
{
    if (!settings.access)
        return std::nullopt;
    return AccessOptions{settings.accessquality, settings.accesssize};
}

}  // namespace filmarchive
