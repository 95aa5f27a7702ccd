// The resume decision, cheapest checks first: the picture file's digest is
// taken only when everything else allows keeping it.
#include "resume.h"

#include "sidecar.h"

namespace filmarchive {

namespace {

// Appends only the string elements of an array; a non-array, or elements of other types, add
// nothing rather than throw.
void addtexts(const nlohmann::json& list, std::vector<std::string>& texts)
{
    if (list.is_array())
        for (const nlohmann::json& text : list)
            if (text.is_string())
                texts.push_back(text.get<std::string>());
}

// Whether the sources a sidecar records are the disc's bytes now; a sidecar
// that records none cannot say.
bool samesources(const nlohmann::json& previous, const SourceDigest& source)
{
    // No recorded sources, or an empty list, gives false, which blocks keeping the picture. A
    // source digest of "" (file gone or unreadable) never equals a recorded non-empty sha256.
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

ResumeDecision decideresume(const Manifest& manifest, const PictureFiles& files,
                            const nlohmann::json& previous, const nlohmann::json& settings,
                            const PayloadDigest& digest, const SourceDigest& source, bool trusted)
{
    ResumeDecision decision;
    // A sidecar that the manifest does not list leaves both keep and retry false.
    const auto sidecarlisted = manifest.find(files.sidecar);
    if (sidecarlisted == manifest.end())
        return decision;
    // From here on the earlier files are this program's.
    decision.retry = true;
    // Each early return from here on leaves retry true, which means the picture is made again and
    // its files are replaced.
    if (!trusted || digest(files.sidecar) != sidecarlisted->second || !previous.is_object())
        return decision;
    const nlohmann::json& decoder = member(previous, {"decoder"});
    const nlohmann::json& status = member(decoder, {"status"});
    const auto picturelisted = manifest.find(files.picture);
    // Cheap comparisons come first, so digest(files.picture), which hashes the picture file, is
    // taken only when all of them pass.
    if (status == "failed" || picturelisted == manifest.end() ||
        member(previous, {"settings"}) != settings || !samesources(previous, source) ||
        digest(files.picture) != picturelisted->second)
        return decision;
    // Derived files that the manifest does not list are skipped; a listed one that no longer
    // matches blocks keeping.
    for (const std::string& derived : files.derived)
        if (const auto listed = manifest.find(derived);
            listed != manifest.end() && digest(derived) != listed->second)
            return decision;
    decision.keep = true;
    decision.retry = false;
    decision.incomplete = status == "incomplete";
    // Incomplete implies repaired, so the missing rows go into the messages as well.
    decision.repaired = status == "repaired" || decision.incomplete;
    decision.resolution = membertext(previous, {"resolution"});
    decision.lowerfrom = membertext(previous, {"resolution_fallback", "from"});
    if (decision.repaired) {
        addtexts(member(decoder, {"messages"}), decision.messages);
        addtexts(member(previous, {"missing_rows"}), decision.messages);
    }
    return decision;
}

}  // namespace filmarchive
