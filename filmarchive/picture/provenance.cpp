// Provenance records: plain values in, JSON out; the decoder program found
// and hashed the way the shell would find it.
#include "provenance.h"

#include "digest.h"
#include "text.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace filmarchive {

nlohmann::json sourcerecord(const SourceFile& file)
{
    nlohmann::json record = {{"path", utf8text(file.path)}};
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
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = directories.find(':', start);
            std::string directory = directories.substr(start, colon - start);
            const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
                found.path = candidate;
                break;
            }
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    std::error_code error;
    found.size = fs::file_size(found.path, error);
    found.sha256 = error ? std::string() : sha256file(found.path);
    if (found.sha256.empty())
        found.problem = "cannot be read";
    return found;
}

std::string utctime(std::time_t time)
{
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return text;
}

nlohmann::json provenancerecord(const RunProvenance& run, const PictureProvenance& picture)
{
    nlohmann::json sources = nlohmann::json::array();
    for (const SourceFile& file : picture.sources)
        sources.push_back(sourcerecord(file));
    nlohmann::json command = nlohmann::json::array();
    for (const std::string& argument : picture.command)
        command.push_back(utf8text(argument));
    return {{"sources", sources},
            {"filmarchive_version", run.version},
            {"decoder", sourcerecord(run.decoder)},
            {"decoder_command", picture.command.empty() ? nlohmann::json(nullptr) : command},
            {"converted", utctime(picture.converted)}};
}

}  // namespace filmarchive
