// The resume decision, cheapest checks first: the picture file's digest is
// taken only when everything else allows keeping it.
#include "resume.h"

#include "sidecar.h"
#include "text.h"

#include <algorithm>
#include <iterator>

namespace filmarchive {

namespace {

void addtexts(const nlohmann::json& list, std::vector<std::string>& texts)
{
    if (list.is_array())
        for (const nlohmann::json& text : list)
            if (text.is_string())
                texts.push_back(text.get<std::string>());
}

// The texts of a local write failure, in small letters.
const char* const localfailures[] = {"error while writing", "no space left on device",
                                     "input/output error", "disk quota exceeded"};

}  // namespace

bool localwritefailure(const std::string& text)
{
    const std::string lowered = asciilower(text);
    return std::any_of(std::begin(localfailures), std::end(localfailures),
                       [&](const char* failure) { return lowered.find(failure) != lowered.npos; });
}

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
    // A picture that fell back because this side could not write is made
    // again, as a failed one is.
    std::vector<std::string> fallbackreasons;
    addtexts(member(previous, {"resolution_fallback", "reasons"}), fallbackreasons);
    if (status == "failed" ||
        std::any_of(fallbackreasons.begin(), fallbackreasons.end(), localwritefailure)) {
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
