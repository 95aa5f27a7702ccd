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

using DigestContext = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// Files are read 1 MiB at a time.
constexpr std::size_t readbytes = 1 << 20;  // read at a time

}  // namespace

// True when OpenSSL knows a digest by this name, such as "sha256".
bool digestknown(const std::string& algorithm)
{
    return EVP_get_digestbyname(algorithm.c_str()) != nullptr;
}

// Writes two lowercase hex digits per byte, high half first; a byte of 0xA5 gives "a5".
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

std::string digestfile(const std::string& path, const std::string& algorithm, std::string& reason)
{
    const EVP_MD* digest = EVP_get_digestbyname(algorithm.c_str());
    if (!digest) {
        reason = "no " + algorithm + " digest";
        return {};
    }
    // lstat does not follow a link, so a link is reported as not a regular file instead of being
    // read through.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        reason = "missing";
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
        return {};
    }
    // O_NOFOLLOW refuses a link put in place after the lstat. O_NONBLOCK keeps the open from
    // hanging on a FIFO put in its place. The fstat on the open descriptor then checks the file
    // actually opened.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // A failed open is reported as unreadable; a descriptor that opened something other than a
        // regular file is reported as such.
        reason = file.fd < 0 ? "cannot be read" : "not a regular file";
        return {};
    }
    // The context is freed on every return path.
    const DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), digest, nullptr);
    std::vector<char> buffer(readbytes);
    for (;;) {
        const ssize_t count = ::read(file.fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            reason = "cannot be read";
            return {};
        }
        if (count == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(context.get(), value, &size);
    // An empty result means failure, with `reason` set.
    return hexdigits(value, size);
}

// The reason is dropped; the caller sees only an empty string on failure.
std::string sha256file(const std::string& path)
{
    std::string reason;
    return digestfile(path, "sha256", reason);
}

// Digests the bytes in one call, without reading any file.
std::string sha256text(std::string_view bytes)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(bytes.data(), bytes.size(), value, &size, EVP_sha256(), nullptr);
    return hexdigits(value, size);
}

}  // namespace filmarchive
