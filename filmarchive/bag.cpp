// BagIt bags with SHA-256 manifests.
#include "bag.h"

#include <openssl/evp.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace filmarchive {

const char* const bagdeclaration = "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n";

std::string hexdigits(const unsigned char* bytes, unsigned size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

namespace {

constexpr const char* tagfiles[] = {"bagit.txt", "bag-info.txt", "manifest-sha256.txt"};

std::string sha256text(const std::string& contents)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(contents.data(), contents.size(), digest, &size, EVP_sha256(), nullptr);
    return hexdigits(digest, size);
}

// Payload-Oxum: total bytes "." number of files.
std::string payloadoxum(const std::string& root, const Manifest& manifest)
{
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (const auto& [path, digest] : manifest)
        bytes += fs::file_size(fs::path(root) / path, error);
    return std::to_string(bytes) + "." + std::to_string(manifest.size());
}

std::string readtext(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string sha256file(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    if (!file)
        return {};
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
        EVP_DigestUpdate(context.get(), buffer.data(), count);
    if (std::ferror(file.get()))
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    return hexdigits(digest, size);
}

Manifest readmanifest(const std::string& path)
{
    Manifest manifest;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t gap = line.find("  ");
        if (gap == 64)
            manifest[line.substr(gap + 2)] = line.substr(0, gap);
    }
    return manifest;
}

bool writeatomically(const std::string& path, const std::string& contents)
{
    const std::string temporary = path + ".partial-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << contents;
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string manifesttext(const Manifest& manifest)
{
    std::string text;
    for (const auto& [path, digest] : manifest)
        text += digest + "  " + path + "\n";
    return text;
}

bool finishbag(const std::string& root, const Manifest& manifest, const std::string& discname,
               const std::string& software, std::string& message)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    const std::string info = std::string("Bagging-Date: ") + date + "\n" +
                             "Payload-Oxum: " + payloadoxum(root, manifest) + "\n" +
                             "External-Identifier: " + discname + "\n" +
                             "External-Description: Photo CD disc " + discname + "\n" +
                             "Bag-Software-Agent: " + software + "\n";
    const std::string contents[] = {bagdeclaration, info, manifesttext(manifest)};
    Manifest tags;
    for (std::size_t i = 0; i < std::size(tagfiles); ++i) {
        if (!writeatomically((fs::path(root) / tagfiles[i]).string(), contents[i])) {
            message = "cannot write " + (fs::path(root) / tagfiles[i]).string();
            return false;
        }
        tags[tagfiles[i]] = sha256text(contents[i]);
    }
    if (!writeatomically((fs::path(root) / "tagmanifest-sha256.txt").string(),
                         manifesttext(tags))) {
        message = "cannot write the tag manifest";
        return false;
    }
    return true;
}

bool verifybag(const std::string& root, std::vector<std::string>& problems)
{
    const fs::path base(root);
    if (readtext((base / "bagit.txt").string()).rfind("BagIt-Version: ", 0) != 0)
        problems.push_back("bagit.txt: missing or not a bag declaration");
    if (!fs::exists(base / "manifest-sha256.txt"))
        problems.push_back("manifest-sha256.txt: missing");
    const Manifest payload = readmanifest((base / "manifest-sha256.txt").string());
    const Manifest tags = readmanifest((base / "tagmanifest-sha256.txt").string());
    for (const Manifest* manifest : {&payload, &tags})
        for (const auto& [path, digest] : *manifest) {
            const std::string actual = sha256file((base / path).string());
            if (actual.empty())
                problems.push_back(path + ": missing");
            else if (actual != digest)
                problems.push_back(path + ": checksum differs");
        }
    if (tags.empty())
        problems.push_back("tagmanifest-sha256.txt: missing or empty");
    std::error_code error;
    for (auto walk = fs::recursive_directory_iterator(base / "data", error);
         !error && walk != fs::end(walk); walk.increment(error)) {
        if (!walk->is_regular_file(error))
            continue;
        const std::string path = fs::relative(walk->path(), base, error).generic_string();
        if (!payload.contains(path))
            problems.push_back(path + ": not in the manifest");
    }
    std::istringstream info(readtext((base / "bag-info.txt").string()));
    std::string line;
    bool oxumfound = false;
    while (std::getline(info, line))
        if (line.rfind("Payload-Oxum: ", 0) == 0) {
            oxumfound = true;
            if (line.substr(14) != payloadoxum(root, payload))
                problems.push_back("bag-info.txt: Payload-Oxum does not match the payload");
        }
    if (!oxumfound)
        problems.push_back("bag-info.txt: no Payload-Oxum");
    return problems.empty();
}

}  // namespace filmarchive
