// Provenance records: plain values in, JSON out; the decoder program found
// and hashed the way the shell would find it.
#include "provenance.h"

#include "digest.h"
#include "text.h"

#include <cstdio>  // before jpeglib.h

#include <archive.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <openssl/crypto.h>
#include <spng.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

// libjpeg-turbo gives its version as a bare token.
#define FILMARCHIVE_TEXT(token) #token
// Two levels are needed so that LIBJPEG_TURBO_VERSION is expanded before # turns it into text;
// stringizing it directly would give the macro's own name.
#define FILMARCHIVE_EXPANDED_TEXT(token) FILMARCHIVE_TEXT(token)
#define LIBJPEG_TURBO_VERSION_TEXT FILMARCHIVE_EXPANDED_TEXT(LIBJPEG_TURBO_VERSION)

namespace filmarchive {

nlohmann::json sourcerecord(const SourceFile& file)
{
    nlohmann::json record = {{"path", utf8text(file.path)}};
    // An empty digest marks a file that was not read: size and digest are left out, and the
    // problem defaults to "not read".
    if (file.sha256.empty()) {
        record["problem"] = file.problem.empty() ? "not read" : file.problem;
        return record;
    }
    record["size"] = file.size;
    record["sha256"] = file.sha256;
    return record;
}

SourceFile identifyprogram(const std::string& program)
{
    SourceFile found;
    found.path = program;
    // A program name containing a slash is used as given, relative to the working directory when
    // it does not start with one; only bare names are looked up.
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        // With PATH unset, a fixed list of directories is searched instead.
        std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = directories.find(':', start);
            // On the last entry colon is npos, so colon - start wraps around and substr takes the
            // rest of the string.
            std::string directory = directories.substr(start, colon - start);
            // An empty entry, from a leading, trailing or doubled colon, stands for the current
            // directory.
            const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
            // Requires both the execute permission and a regular file, so a searchable directory
            // with the program's name is skipped.
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
                found.path = candidate;
                break;
            }
            // When no directory holds it, path stays the bare name, and file_size then looks for
            // it in the working directory.
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    std::error_code error;
    found.size = fs::file_size(found.path, error);
    // When the size cannot be taken, no hash is attempted; an empty digest for either reason sets
    // the problem.
    found.sha256 = error ? std::string() : sha256file(found.path);
    if (found.sha256.empty())
        found.problem = "cannot be read";
    return found;
}

std::string utctime(std::time_t time)
{
    std::tm utc{};
    // Fills the local tm instead of a static buffer shared between calls.
    gmtime_r(&time, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return text;
}

std::vector<LibraryVersion> libraryversions()
{
    const int lcms = cmsGetEncodedCMMversion();  // 2140: 2.14
    const std::string tiff = TIFFGetVersion();   // "LIBTIFF, Version 4.5.0\nCopyright ..."
    const std::size_t at = tiff.find("Version ");
    // Takes the text after "Version " up to the newline ("4.5.0" in the example above); without
    // that word, the whole first line is kept.
    const std::string tiffversion = at == std::string::npos
                                        ? tiff.substr(0, tiff.find('\n'))
                                        : tiff.substr(at + 8, tiff.find('\n', at) - at - 8);
    const std::string archive = archive_version_string();  // "libarchive 3.6.2"
    return {
        {"libspng", spng_version_string()},
        {"libtiff", tiffversion},
        {"libjpeg-turbo", LIBJPEG_TURBO_VERSION_TEXT},
        {"Little CMS", std::to_string(lcms / 1000) + "." + std::to_string(lcms / 10 % 100)},
        {"libarchive", archive.substr(archive.find(' ') + 1)},
        {"OpenSSL", OpenSSL_version(OPENSSL_VERSION)},
    };
}

nlohmann::json provenancerecord(const RunProvenance& run, const PictureProvenance& picture)
{
    nlohmann::json sources = nlohmann::json::array();
    for (const SourceFile& file : picture.sources)
        sources.push_back(sourcerecord(file));
    nlohmann::json command = nlohmann::json::array();
    for (const std::string& argument : picture.command)
        command.push_back(utf8text(argument));
    SourceFile decoder = run.decoder;
    // A copy, so the run's record keeps the full path; the sidecar gets only the file name.
    decoder.path = fs::path(decoder.path).filename().string();
    nlohmann::json libraries = nlohmann::json::object();
    for (const LibraryVersion& library : run.libraries)
        libraries[library.name] = utf8text(library.version);
    nlohmann::json events = nlohmann::json::array();
    for (const ProvenanceEvent& event : picture.events)
        events.push_back({{"type", event.type},
                          {"time", utctime(event.time)},
                          {"outcome", event.success ? "success" : "failure"},
                          {"agent", event.agent},
                          {"detail", utf8text(event.detail)}});
    return {{"sources", sources},
            {"filmarchive_version", run.version},
            {"libraries", libraries},
            {"decoder", sourcerecord(decoder)},
            {"decoder_command", picture.command.empty() ? nlohmann::json(nullptr) : command},
            {"converted", utctime(picture.converted)},
            {"events", events}};
}

}  // namespace filmarchive
