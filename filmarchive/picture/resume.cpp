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

// Whether the sources a sidecar records are the disc's bytes now; a sidecar
// that records none cannot say.
bool samesources(const nlohmann::json& previous, const SourceDigest& source)
{
    const nlohmann::json& sources = member(previous, {"provenance", "sources"});
    if (!sources.is_array() || sources.empty())
        return false;
    for (const nlohmann::json& recorded : sources) {
        const std::string path = membertext(recorded, {"path"});
        const std::string sha256 = membertext(recorded, {"sha256"});
        if (path.empty() || sha256.empty() || source(path) != sha256)
            return false;
    }
    return true;
}

}  // namespace

bool localwritefailure(const std::string& text)
{
    const std::string lowered = asciilower(text);
    return std::any_of(std::begin(localfailures), std::end(localfailures),
                       [&](const char* failure) { return lowered.find(failure) != lowered.npos; });
}

ResumeDecision decideresume(const Manifest& manifest, const PictureFiles& files,
                            const nlohmann::json& previous, const nlohmann::json& settings,
                            const PayloadDigest& digest, const SourceDigest& source, bool trusted)
{
    ResumeDecision decision;
    const auto sidecarlisted = manifest.find(files.sidecar);
    if (sidecarlisted == manifest.end())
        return decision;
    // From here on the earlier files are this program's.
    decision.retry = true;
    if (!trusted || digest(files.sidecar) != sidecarlisted->second || !previous.is_object())
        return decision;
    const nlohmann::json& decoder = member(previous, {"decoder"});
    const nlohmann::json& status = member(decoder, {"status"});
    // A picture that fell back because this side could not write is made
    // again, as a failed one is.
    std::vector<std::string> fallbackreasons;
    addtexts(member(previous, {"resolution_fallback", "reasons"}), fallbackreasons);
    const auto picturelisted = manifest.find(files.picture);
    if (status == "failed" ||
        std::any_of(fallbackreasons.begin(), fallbackreasons.end(), localwritefailure) ||
        picturelisted == manifest.end() || member(previous, {"settings"}) != settings ||
        !samesources(previous, source) || digest(files.picture) != picturelisted->second)
        return decision;
    for (const std::string& derived : files.derived)
        if (const auto listed = manifest.find(derived);
            listed != manifest.end() && digest(derived) != listed->second)
            return decision;
    decision.keep = true;
    decision.retry = false;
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
