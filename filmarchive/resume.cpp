// The resume decision, cheapest checks first: the picture file's digest is
// taken only when everything else allows keeping it.
#include "resume.h"

namespace filmarchive {

namespace {

// A member of an object, null when absent or when `object` is none.
nlohmann::json member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return nullptr;
    return object[key];
}

}  // namespace

ResumeDecision decideresume(const Manifest& manifest, const std::string& sidecarpath,
                            const std::string& picturepath, const nlohmann::json& previous,
                            const nlohmann::json& settings, const PayloadDigest& digest)
{
    ResumeDecision decision;
    const auto sidecarlisted = manifest.find(sidecarpath);
    const auto picturelisted = manifest.find(picturepath);
    if (sidecarlisted == manifest.end() || picturelisted == manifest.end())
        return decision;
    if (digest(sidecarpath) != sidecarlisted->second || !previous.is_object())
        return decision;
    const nlohmann::json decoder = member(previous, "decoder");
    const nlohmann::json status = member(decoder, "status");
    if (member(previous, "settings") != settings || status == "failed")
        return decision;
    if (digest(picturepath) != picturelisted->second)
        return decision;
    decision.keep = true;
    decision.repaired = status == "repaired";
    const nlohmann::json messages = member(decoder, "messages");
    if (decision.repaired && messages.is_array())
        for (const nlohmann::json& message : messages)
            if (message.is_string())
                decision.messages.push_back(message.get<std::string>());
    return decision;
}

}  // namespace filmarchive
