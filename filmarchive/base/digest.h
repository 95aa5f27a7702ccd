// Checksums as the bag's manifests and records write them: the digest of a
// regular file (nothing else is ever opened for reading) or of bytes held in
// memory, as lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace filmarchive {

// A digest taken as the bytes go by, for files that are hashed while they are
// written or read rather than read again.
class RunningDigest {
public:
    RunningDigest() : RunningDigest("sha256") {}
    explicit RunningDigest(const std::string& algorithm);
    // Whether every byte so far went into the digest.
    bool good() const { return good_; }
    void add(const void* data, std::size_t count);
    // The hex digest of the bytes added; empty when one of them failed.
    std::string finish();

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
    bool good_ = false;
};

// Whether OpenSSL computes the digest of this name ("sha256", "md5", ...).
bool digestknown(const std::string& algorithm);

// Hex digest of a regular file by the named digest; empty, with the reason
// ("missing", "not a regular file", "cannot be read"), when the file cannot
// be read or is anything else: a FIFO would block, a device could be endless.
std::string digestfile(const std::string& path, const std::string& algorithm, std::string& reason);

// Hex SHA-256 of a regular file's contents; empty when it cannot be read or
// is not a regular file.
std::string sha256file(const std::string& path);

// Hex SHA-256 of bytes.
std::string sha256text(std::string_view bytes);

// Bytes as lower-case hexadecimal digits, two a byte, as a manifest writes a checksum.
std::string hexdigits(const unsigned char* bytes, unsigned size);

}  // namespace filmarchive
