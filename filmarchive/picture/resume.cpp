// The resume decision, cheapest checks first: the picture file's digest is
// taken only when everything else allows keeping it.
#include "resume.h"

#include "sidecar.h"

namespace filmarchive {

namespace {

void addtexts(const nlohmann::json& list, std::vector<std::string>& texts)
{
    if (list.is_array())
        for (const nlohmann::json& text : list)
            if (text.is_string())
                texts.push_back(text.get<std::string>());
}

}  // namespace

ResumeDecision decideresume(const Manifest& manifest, const std::string& sidecarpath,
                            const std::string& picturepath, const nlohmann::json& previous,
                            const nlohmann::json& settings, const PayloadDigest& digest)
{
    ResumeDecision decision;
    const auto sidecarlisted = manifest.find(sidecarpath);
    if (sidecarlisted == manifest.end() || digest(sidecarpath) != sidecarlisted->second ||
        !previous.is_object())
        return decision;
    const nlohmann::json& decoder = member(previous, {"decoder"});
    const nlohmann::json& status = member(decoder, {"status"});
    if (status == "failed") {
        decision.retry = true;
        return decision;
    }
    const auto picturelisted = manifest.find(picturepath);
    if (picturelisted == manifest.end() || member(previous, {"settings"}) != settings)
        return decision;
    if (digest(picturepath) != picturelisted->second)
        return decision;
    decision.keep = true;
    decision.incomplete = status == "incomplete";
    const nlohmann::json& sectors = member(previous, {"disc_sectors"});
    decision.repaired = status == "repaired" || decision.incomplete ||
                        (sectors.is_array() && !sectors.empty());
    decision.resolution = membertext(previous, {"resolution"});
    decision.lowerfrom = membertext(previous, {"resolution_fallback", "from"});
    if (decision.repaired) {
        addtexts(member(decoder, {"messages"}), decision.messages);
        addtexts(member(previous, {"missing_rows"}), decision.messages);
    }
    return decision;
}

}  // namespace filmarchive
