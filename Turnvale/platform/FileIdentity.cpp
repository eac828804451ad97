/*
 * Identifies file-system items by stat data and compares paths by their components. Both probes
 * turn a stat result into the same identity, one from a path and one from an open descriptor. The
 * path helpers work on text alone, except that resolving a real path asks the system first and
 * falls back on the text.
 */
#include "Turnvale/platform/FileIdentity.h"

#include "Turnvale/platform/PathComponents.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace turnvale {

namespace {

FileIdentity::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileIdentity::Kind::file;
    if (S_ISDIR(mode))
        return FileIdentity::Kind::directory;
    if (S_ISLNK(mode))
        return FileIdentity::Kind::symlink;
    return FileIdentity::Kind::other;
}

FileIdentity identityOf(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), kindOf(info.st_mode)};
}

} // namespace

FileIdentity::Probe FileIdentity::probePath(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // Saved at once, before a later call can overwrite errno.
        const int error = errno;
        return error == ENOENT ? Probe::absent() : Probe::failed(error);
    }
    return Probe::present(identityOf(info));
}

std::optional<FileIdentity> FileIdentity::probeDescriptor(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return identityOf(info);
}

std::string_view FileIdentity::kindName(Kind kind)
{
    switch (kind) {
    case Kind::file: return "file";
    case Kind::directory: return "directory";
    case Kind::symlink: return "symlink";
    case Kind::other: return "other";
    }
    return "other";
}

std::filesystem::path lexicallyNormalizedURL(const std::filesystem::path& url)
{
    const std::vector<std::string> components = pathComponents(url.native());
    std::vector<std::string> stack;
    for (const std::string& component : components) {
        if (component == ".")
            continue;
        if (component == "..") {
            // The size test keeps the leading "/" in place, so "/../a" comes out as "/a".
            if (stack.size() > 1)
                stack.pop_back();
            continue;
        }
        stack.push_back(component);
    }
    // For a relative path the collected stack is thrown away, so even "a/./b" keeps its dot.
    if (stack.empty() || stack.front() != "/")
        return url;
    std::string result = "/";
    for (std::size_t i = 1; i < stack.size(); ++i) {
        // The result already ends in "/" before the first name; a slash here for i == 1 would give
        // "//a".
        if (i > 1)
            result.push_back('/');
        result += stack[i];
    }
    return result;
}

bool pathIsStrictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    const auto innerParts = pathComponents(lexicallyNormalizedURL(inner).native());
    const auto outerParts = pathComponents(lexicallyNormalizedURL(outer).native());
    // Equal lengths are refused too, so a folder is not inside itself. This also keeps
    // innerParts[i] in range below.
    if (outerParts.size() >= innerParts.size())
        return false;
    for (std::size_t i = 0; i < outerParts.size(); ++i) {
        if (innerParts[i] != outerParts[i])
            return false;
    }
    return true;
}

std::filesystem::path realPathOrNormalized(const std::filesystem::path& url)
{
    // Given a null buffer, realpath allocates its result with malloc, so it must be released with
    // free, not delete.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(url.c_str(), nullptr), &std::free);
    if (resolved)
        return std::filesystem::path(resolved.get());
    return lexicallyNormalizedURL(url);
}

} // namespace turnvale
