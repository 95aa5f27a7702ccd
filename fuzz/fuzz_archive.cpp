// Fuzz targets: what filmarchive reads from outside besides the disc's
// pictures. One source, a target per define:
//   FUZZ_MANIFEST  a manifest's text: every path read stays as it was
//                  written when encoded again, and is judged inside the
//                  bag or not without trouble;
//   FUZZ_BAGINFO   bag-info text, as a bag's file and as a --bag-info-file:
//                  the fields a file gives come back the same when written
//                  into bag-info.txt and read again;
//   FUZZ_SIDECAR   a sidecar read on resume: the resume decision and the
//                  members read from it;
//   FUZZ_DECODED   the decoder's picture file: its header checked against
//                  the size asked for (the first four bytes), then its rows;
//   FUZZ_DISCNAMES names from a disc, zero-byte separated: the checks and
//                  the names made from them.
// A broken promise aborts, so that libFuzzer reports it as a finding.
#include "fuzzsupport.h"

#include "baginfo.h"
#include "decoded.h"
#include "discnames.h"
#include "institution.h"
#include "manifest.h"
#include "resume.h"
#include "sidecar.h"
#include "text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace filmarchive;

void require(bool promise)
{
    if (!promise)
        std::abort();
}

#if defined(FUZZ_MANIFEST)

void fuzzone(std::string_view text)
{
    std::vector<std::string> problems;
    const Manifest manifest = parsemanifest(text, problems);
    for (const auto& [path, digest] : manifest) {
        require(decodemanifestpath(encodemanifestpath(path)) == path);
        require(encodemanifestpath(path).find_first_of("\r\n") == std::string::npos);
        insidebag(path, true);
        insidebag(path, false);
    }
    // The manifest this program writes reads back as the same manifest.
    std::vector<std::string> again;
    require(parsemanifest(manifesttext(manifest), again) == manifest);
}

#elif defined(FUZZ_BAGINFO)

void fuzzone(std::string_view text)
{
    const BagInfo info = parsebaginfo(text);
    baginfovalue(info, "Payload-Oxum");
    BagInfo given;
    std::string message;
    if (!parsebaginfofile(text, given, message))
        return;
    const BagInfo back = parsebaginfo(baginfotext(given));
    require(back.size() == given.size());
    for (std::size_t i = 0; i < back.size(); ++i)
        require(back[i].label == given[i].label && back[i].value == given[i].value);
}

#elif defined(FUZZ_SIDECAR)

void fuzzone(std::string_view text)
{
    const nlohmann::json previous = nlohmann::json::parse(text, nullptr, false);
    const nlohmann::json settings = {{"format", "png"}, {"depth", 16}};
    const Manifest manifest = {{"data/IMG0001.json", "s"},
                               {"data/IMG0001.png", "p"},
                               {"data/thumbnails/IMG0001.jpg", "t"}};
    const PictureFiles files{"data/IMG0001.json",
                             "data/IMG0001.png",
                             {"data/thumbnails/IMG0001.jpg", "data/access/IMG0001.jpg"}};
    const ResumeDecision decision = decideresume(
        manifest, files, previous, settings,
        [](const std::string& path) { return path == "data/IMG0001.json" ? "s" : "p"; },
        [](const std::string& path) { return path.size() > 3 ? path.substr(0, 3) : path; });
    require(!(decision.keep && decision.retry));
    require(decision.keep || decision.messages.empty());
    membertext(previous, {"header", "scan_time"});
    member(previous, {"provenance", "sources"});
}

#elif defined(FUZZ_DECODED)

MemoryFile& decoderoutput()
{
    static MemoryFile file;
    return file;
}

void fuzzone(std::string_view bytes)
{
    if (bytes.size() < 4)
        return;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    // A small size asked for keeps each run short.
    const PictureSize asked{1 + (byte(0) | (byte(1) & 0x03) << 8), 1 + byte(2),
                            (byte(3) & 1) != 0};
    MemoryFile& file = decoderoutput();
    file.clear();
    file.put(0, reinterpret_cast<const std::uint8_t*>(bytes.data()) + 4, bytes.size() - 4);
    DecodedPicture picture;
    std::string message;
    if (!picture.open(file.path(), asked, message)) {
        require(!message.empty());
        return;
    }
    require(fitsasked(asked, picture.width(), picture.height()));
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(picture.width()));
    for (int y = 0; y < picture.height() && picture.readrow(row.data()); ++y) {
    }
}

#elif defined(FUZZ_DISCNAMES)

void fuzzone(std::string_view bytes)
{
    PictureNames names;
    std::vector<std::string> given;
    for (std::size_t start = 0; start <= bytes.size();) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        const std::string name(bytes.substr(start, end - start));
        start = end + 1;
        badcomponent(name);
        photocdpart(name);
        const std::vector<std::string> components = splitpath(name);
        joinpath(components, components.size());
        const std::string clean = cleanname(name);
        const std::string local = localname(clean);
        require(!local.empty());
        for (const char c : local)
            require((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-');
        const std::string text = utf8text(clean);
        require(isutf8(text));
        const std::string prefix = utf8prefix(text, 40);
        require(prefix.size() <= 40 && isutf8(prefix) && text.starts_with(prefix));
        // A pack's name is one component of a path: its picture's is one
        // file name (with its extension added), unique in any letter case.
        if (text.find('/') != std::string::npos || badcomponent(name) != nullptr)
            continue;
        std::string why;
        const std::string picture = names.name(text, why);
        require(!picture.empty() && isutf8(picture) &&
                picture.find_first_of(std::string("/\0", 2)) == std::string::npos &&
                badcomponent(picture + ".png") == nullptr);
        for (const std::string& other : given)
            require(asciilower(other) != asciilower(picture));
        given.push_back(picture);
    }
}

#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzone(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
