// PREMIS written as text, element by element in the order the schema asks:
// the objects, then the events, then the agents; every value escaped.
#include "premis.h"

#include "formats.h"
#include "sidecar.h"
#include "xmp.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// The identifier type for events and agents, which are named by this program's own identifiers.
constexpr const char* identifiertype = "filmarchive";
// The identifier type for files, which are named by their path in the bag.
constexpr const char* bagpathtype = "bag path";

// <name>value</name>, indented.
std::string element(int depth, const char* name, const std::string& value)
{
    // `depth` is a number of spaces, so depth 3 gives three spaces of indent. The value is
    // escaped, but the element name is not.
    return std::string(std::size_t(depth), ' ') + "<" + name + ">" + xmlescape(value) + "</" +
           name + ">\n";
}

std::string identifier(int depth, const char* name, const char* type, const std::string& value)
{
    const std::string prefix = name;
    // The child names are built from the element's name. "objectIdentifier" gets
    // "objectIdentifierType" and "objectIdentifierValue".
    return std::string(std::size_t(depth), ' ') + "<" + name + ">\n" +
           element(depth + 1, (prefix + "Type").c_str(), type) +
           element(depth + 1, (prefix + "Value").c_str(), value) +
           std::string(std::size_t(depth), ' ') + "</" + name + ">\n";
}

// A picture's events as its sidecar records them, each with the identifier
// it is known by here: the picture's name and the event's number.
struct Event {
    // The event's identifier, made from the picture's name, the event's number and its type. The
    // second event of IMG0001, of type T, gets "IMG0001/2-T".
    std::string id;
    nlohmann::json record;
    std::string object;  // the file it concerns: the picture file, else the pack on the disc
};

}  // namespace

// Objects and events are gathered in two separate strings across all sidecars and joined only at
// the end. This keeps every object ahead of every event, however many sidecars there are.
std::string premisxml(const std::vector<nlohmann::json>& sidecars, const Manifest& manifest,
                      const RunProvenance& run, const std::string& root)
{
    std::string objects, events;
    for (const nlohmann::json& sidecar : sidecars) {
        const std::string name = membertext(sidecar, {"picture"});
        const nlohmann::json& formats = member(sidecar, {"formats"});
        // A sidecar with no picture name or no formats array adds neither objects nor events.
        if (name.empty() || !formats.is_array())
            continue;
        const std::string file = membertext(sidecar, {"file"});
        // "data/" is put before the sidecar's file so the path is relative to the bag, the same
        // form as the manifest's paths.
        const std::string picture = file.empty() ? std::string() : "data/" + file;
        std::vector<Event> found;
        // The count goes up only for events that are JSON objects, so other entries leave no gap
        // in the numbering.
        std::size_t number = 0;
        for (const nlohmann::json& event : member(sidecar, {"provenance", "events"}))
            if (event.is_object())
                found.push_back(
                    {name + "/" + std::to_string(++number) + "-" + membertext(event, {"type"}),
                     event, picture.empty() ? membertext(sidecar, {"source", "file"}) : picture});
        for (const nlohmann::json& entry : formats) {
            const std::string path = membertext(entry, {"path"});
            const auto listed = manifest.find(path);
            // Only files that the manifest lists become objects, and their digest is the one the
            // manifest holds.
            if (listed == manifest.end())
                continue;
            std::error_code error;
            // When the size cannot be read, the error is kept and the size element is left out
            // rather than written as 0.
            const std::uintmax_t size = fs::file_size(fs::path(root) / path, error);
            const FileFormat format = fileformat(path);
            objects += "  <object xsi:type=\"file\">\n" +
                       identifier(3, "objectIdentifier", bagpathtype, path) +
                       "   <objectCharacteristics>\n    <compositionLevel>0</compositionLevel>\n"
                       "    <fixity>\n" +
                       element(5, "messageDigestAlgorithm", "SHA-256") +
                       element(5, "messageDigest", listed->second) +
                       element(5, "messageDigestOriginator", "filmarchive") + "    </fixity>\n" +
                       (error ? "" : element(4, "size", std::to_string(size))) +
                       "    <format>\n     <formatDesignation>\n" +
                       element(6, "formatName", format.mimetype) + "     </formatDesignation>\n";
            // A format with no PRONOM key gets no registry element.
            if (format.pronom)
                objects += "     <formatRegistry>\n" + element(6, "formatRegistryName", "PRONOM") +
                           element(6, "formatRegistryKey", format.pronom) +
                           element(6, "formatRegistryRole", "specification") +
                           "     </formatRegistry>\n";
            objects += "    </format>\n   </objectCharacteristics>\n";
            // Only the picture file's own object gets the original name and the links to its
            // events. Other files of the sidecar, such as derived ones, get neither.
            if (path == picture)
                objects += element(3, "originalName", membertext(sidecar, {"source", "file"}));
            if (path == picture)
                for (const Event& event : found)
                    objects += identifier(3, "linkingEventIdentifier", identifiertype, event.id);
            objects += "  </object>\n";
        }
        for (const Event& event : found) {
            // The fields of each event are read from its sidecar record as they stand. A field
            // that is missing is written as whatever membertext returns for it.
            const std::string outcome = membertext(event.record, {"outcome"});
            events += "  <event>\n" + identifier(3, "eventIdentifier", identifiertype, event.id) +
                      element(3, "eventType", membertext(event.record, {"type"})) +
                      element(3, "eventDateTime", membertext(event.record, {"time"})) +
                      "   <eventDetailInformation>\n" +
                      element(4, "eventDetail", membertext(event.record, {"detail"})) +
                      "   </eventDetailInformation>\n   <eventOutcomeInformation>\n" +
                      element(4, "eventOutcome", outcome) + "   </eventOutcomeInformation>\n" +
                      identifier(3, "linkingAgentIdentifier", identifiertype,
                                 membertext(event.record, {"agent"})) +
                      identifier(3, "linkingObjectIdentifier", bagpathtype, event.object) +
                      "  </event>\n";
        }
    }
    std::string libraries;
    // The library versions are joined as "name version" with "; " between them. An empty list
    // leaves out the agent note.
    for (const LibraryVersion& library : run.libraries)
        libraries += (libraries.empty() ? "" : "; ") + library.name + " " + library.version;
    // There are two software agents. The decoder's agent gets a note with its SHA-256 only when
    // that digest is known.
    const std::string agents =
        "  <agent>\n" + identifier(3, "agentIdentifier", identifiertype, "filmarchive") +
        element(3, "agentName", "filmarchive") + element(3, "agentType", "software") +
        element(3, "agentVersion", run.version) +
        (libraries.empty() ? "" : element(3, "agentNote", "libraries: " + libraries)) +
        "  </agent>\n  <agent>\n" + identifier(3, "agentIdentifier", identifiertype, "filmscan") +
        element(3, "agentName", "filmscan") + element(3, "agentType", "software") +
        (run.decoder.sha256.empty() ? ""
                                    : element(3, "agentNote", "SHA-256 " + run.decoder.sha256)) +
        "  </agent>\n";
    // The objects, events and agents are joined in the order the schema asks for.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<premis xmlns=\"") +
           premisnamespace +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" version=\"3.0\">\n" +
           objects + events + agents + "</premis>\n";
}

}  // namespace filmarchive
