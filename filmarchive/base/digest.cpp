// File and text digests through OpenSSL. A file is looked at before it is
// opened and the open file again, so that nothing but a regular file is read.
#include "digest.h"

#include "descriptor.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace filmarchive {

namespace {

// 1 MiB buffer per read, so memory stays fixed whatever the file's size.
constexpr std::size_t readbytes = 1 << 20;  // read at a time

}  // namespace

bool digestknown(const std::string& algorithm)
{
    // The name is looked up in OpenSSL's table, so any algorithm it knows by that name counts, not
    // only sha256.
    return EVP_get_digestbyname(algorithm.c_str()) != nullptr;
}

std::string hexdigits(const unsigned char* bytes, unsigned size)
{
    // Two lowercase digits per byte, high half first: the byte 0xA7 gives "a7".
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

RunningDigest::RunningDigest(const std::string& algorithm)
    : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
{
    const EVP_MD* digest = EVP_get_digestbyname(algorithm.c_str());
    // good_ is false when the context cannot be made, the name is unknown or setup fails; add then
    // does nothing and finish returns "".
    good_ = context_ && digest && EVP_DigestInit_ex(context_.get(), digest, nullptr) == 1;
}

void RunningDigest::add(const void* data, std::size_t count)
{
    good_ = good_ && EVP_DigestUpdate(context_.get(), data, count) == 1;
}

std::string RunningDigest::finish()
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    good_ = good_ && EVP_DigestFinal_ex(context_.get(), value, &size) == 1;
    return good_ ? hexdigits(value, size) : std::string();
}

std::string digestfile(const std::string& path, const std::string& algorithm, std::string& reason)
{
    if (!digestknown(algorithm)) {
        reason = "no " + algorithm + " digest";
        return {};
    }
    struct stat status {};
    // lstat does not follow a link, so a link is refused as "not a regular file".
    if (::lstat(path.c_str(), &status) != 0) {
        reason = "missing";
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
        return {};
    }
    // O_NOFOLLOW refuses a link put in place after the lstat, O_NONBLOCK keeps the open from
    // waiting on a FIFO, and the fstat checks that the file actually opened is regular.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = file.fd < 0 ? "cannot be read" : "not a regular file";
        return {};
    }
    RunningDigest digest(algorithm);
    std::vector<char> buffer(readbytes);
    for (;;) {
        const ssize_t count = ::read(file.fd, buffer.data(), buffer.size());
        // A read cut short by a signal is tried again rather than taken as a failure.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            reason = "cannot be read";
            return {};
        }
        if (count == 0)
            break;
        digest.add(buffer.data(), static_cast<std::size_t>(count));
    }
    std::string value = digest.finish();
    // An empty value means OpenSSL failed; callers tell failure by the empty string.
    if (value.empty())
        reason = "cannot be hashed";
    return value;
}

std::string sha256file(const std::string& path)
{
    std::string reason;
    // The reason is dropped: callers see only "" on any failure.
    return digestfile(path, "sha256", reason);
}

std::string sha256text(std::string_view bytes)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    // A one-step hash of bytes in memory, with no file checks.
    EVP_Digest(bytes.data(), bytes.size(), value, &size, EVP_sha256(), nullptr);
    return hexdigits(value, size);
}

}  // namespace filmarchive
