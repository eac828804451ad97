#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace turnvale {

struct FileIdentityProbe;

// A file-system item named by device, inode and kind, so that a later check
// can prove it is still the item that was read, staged or written, whatever
// its name now. Plain value; any thread. device is the full Linux dev_t.
struct FileIdentity {
    enum class Kind { file, directory, symlink, other };

    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    Kind kind = Kind::other;

    bool operator==(const FileIdentity&) const = default;

    // The result of probing a path (defined below).
    using Probe = FileIdentityProbe;

    // lstat: a final symbolic link is reported as the link. ENOENT gives
    // absent; any other failure gives failed with errno. Never throws.
    static Probe probePath(const std::filesystem::path& path);
    // fstat of an open descriptor; nothing when it fails.
    static std::optional<FileIdentity> probeDescriptor(int fd);

    // "file", "directory", "symlink" or "other".
    static std::string_view kindName(Kind kind);
};

// The result of probing a path: present with the identity, absent (ENOENT),
// or failed with errno.
struct FileIdentityProbe {
    enum class Case { present, absent, failed };
    Case kind = Case::absent;
    FileIdentity identity {}; // meaningful when present
    int errorNumber = 0;      // meaningful when failed

    static FileIdentityProbe present(FileIdentity identity) { return {Case::present, identity, 0}; }
    static FileIdentityProbe absent() { return {Case::absent, {}, 0}; }
    static FileIdentityProbe failed(int errorNumber) { return {Case::failed, {}, errorNumber}; }
    bool isPresent() const { return kind == Case::present; }
    bool operator==(const FileIdentityProbe&) const = default;
};

// Drops "." components and lets ".." remove the last collected component
// (never the leading "/"). Relative paths come back unchanged. Touches no file
// system.
std::filesystem::path lexicallyNormalizedURL(const std::filesystem::path& url);

// True when, after lexical normalisation of both, `outer`'s components are a
// proper prefix of `inner`'s (whole components, so /ab is not inside /a).
bool pathIsStrictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The real path when realpath resolves it (the item must exist), else the
// lexically normalised path.
std::filesystem::path realPathOrNormalized(const std::filesystem::path& url);

} // namespace turnvale
