/*
 * Turns the paths recorded for a linked essence into one location on disk. The candidates form an
 * ordered list without repeats: those from the usable path first, then those from the original
 * path, then same-named files from an optional folder index. The first candidate that passes the
 * file checks wins, so the order in which they are appended decides the result. The index is built
 * beforehand by a bounded folder walk and keyed by lower-cased name, so a lookup must lower-case
 * its name the same way. Nothing is kept between calls.
 */
#include "Turnvale/staging/ExternalEssenceLocation.h"

#include "Turnvale/platform/FileURL.h"
#include "Turnvale/timeline-model/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

namespace turnvale {

namespace {

// Builds both the index keys and the names looked up in them, so "CLIP.WAV" finds "clip.wav". The
// root locale keeps the mapping independent of the user's language; Turkish rules would turn "I"
// into a dotless i.
std::string lowerCased(const std::string& text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// Trailing slashes go first, so "/media/a.wav/" gives "a.wav" and not an empty name. The size
// guard leaves one character standing, so "/" stays "/".
std::string lastComponentOfURLPath(const std::string& path)
{
    std::string_view view = path;
    while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
    const std::size_t slash = view.rfind('/');
    if (slash == std::string_view::npos || view == "/") return std::string(view);
    return std::string(view.substr(slash + 1));
}

// "." and ".." resolved without touching the file system; ".." at the root
// stays at the root.
std::string standardized(const std::filesystem::path& path)
{
    std::string text = path.lexically_normal().string();
    // lexically_normal can leave a trailing slash, as when "/a/b/.." becomes "/a/". The size test
    // spares the root itself.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Compares exact text, so two spellings of the same file stay two entries. The first occurrence
// keeps its place, which preserves the order of trial.
void appendUnique(std::vector<std::string>& list, std::string text)
{
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

struct PathFacts {
    bool exists = false;
    bool isFolder = false;
    bool readable = false;
    bool linkLoop = false; // a symbolic link that leads back to itself: there, but no file
};

// Existence follows symbolic links, as a user's "is it there" would; a
// dangling link counts as nothing.
PathFacts factsOf(const std::string& path)
{
    PathFacts facts;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // errno has to be read before any other call can change it. Other stat failures leave all
        // flags false, so they look the same as a file that is not there.
        facts.linkLoop = errno == ELOOP;
        return facts;
    }
    facts.exists = true;
    facts.isFolder = S_ISDIR(st.st_mode);
    // Asks about permission without opening the file, so a FIFO cannot block here.
    facts.readable = ::access(path.c_str(), R_OK) == 0;
    return facts;
}

// Depth-first, pre-order, in the file system's own order (like a directory
// enumerator). `depth` is the depth of the entries of `folder`.
void walkFolder(const std::filesystem::path& folder, int depth, int depthLimit, ExternalMediaFolderIndex& index)
{
    if (depth > depthLimit) return;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue; // hidden, ".", ".."
        const std::filesystem::path item = folder / name;
        struct stat st {};
        // Not following links means a symbolic link is neither a regular file nor a folder below,
        // so it is dropped. That also keeps a link to a parent folder from sending the walk round
        // in circles. An entry that vanished since readdir is skipped.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            // Files of the same name in different folders gather under one key, and candidatePaths
            // later offers all of them.
            index[lowerCased(name)].push_back(item);
        } else if (S_ISDIR(st.st_mode)) {
            walkFolder(item, depth + 1, depthLimit, index);
        }
    }
    ::closedir(dir);
}

} // namespace

ExternalMediaFolderIndex indexFilesByName(const std::filesystem::path& aafFile, int depthLimit)
{
    ExternalMediaFolderIndex index;
    // A bare file name such as "edit.aaf" has an empty parent, which opendir could not open, so
    // "." stands in for it. Files beside the AAF are at depth 1; a limit of 0 therefore indexes
    // nothing.
    walkFolder(aafFile.parent_path().empty() ? std::filesystem::path(".") : aafFile.parent_path(), 1, depthLimit,
        index);
    return index;
}

std::optional<std::string> fileNameOfPath(const std::optional<std::string>& recordedPath)
{
    if (!recordedPath) return std::nullopt;
    const std::string_view trimmed = trimWhitespaceAndNewlines(*recordedPath);
    if (trimmed.empty()) return std::nullopt;
    // A file URL whose path does not decode names no file.
    if (fileURLParts(trimmed)) {
        const auto urlPath = fileURLPath(trimmed);
        return urlPath ? std::optional(lastComponentOfURLPath(*urlPath)) : std::nullopt;
    }
    // A slash takes precedence and a backslash counts only when there is none: C:\Audio\take1.wav
    // gives "take1.wav". A text that ends in its separator gives an empty name, which matches no
    // index key because the walk skips empty names.
    std::size_t separator = trimmed.rfind('/');
    if (separator == std::string_view::npos) separator = trimmed.rfind('\\');
    if (separator == std::string_view::npos) return std::string(trimmed);
    return std::string(trimmed.substr(separator + 1));
}

// One recorded path adds at most two candidates. A file URL adds its decoded path, or nothing when
// it does not decode.
void appendPathCandidates(const std::optional<std::string>& recordedPath,
    const std::optional<std::filesystem::path>& aafFile, std::vector<std::string>& candidates)
{
    if (!recordedPath) return;
    const std::string trimmed(trimWhitespaceAndNewlines(*recordedPath));
    if (trimmed.empty()) return;
    if (fileURLParts(trimmed)) {
        if (const auto urlPath = fileURLPath(trimmed); urlPath && !urlPath->empty())
            appendUnique(candidates, *urlPath);
        return;
    }
    if (trimmed.front() == '/') {
        appendUnique(candidates, trimmed);
        return;
    }
    // Other URL schemes name nothing on the local disk, and must be caught before the text is
    // treated as a relative path.
    if (trimmed.find("://") != std::string::npos) return;
    // A relative path is tried beside the AAF first: "media/../a.wav" with "/jobs/edit.aaf" gives
    // "/jobs/a.wav". The plain text follows, which the system resolves against the working
    // directory. A Windows path with a drive letter also gets this far, having no leading slash.
    if (aafFile) appendUnique(candidates, standardized(aafFile->parent_path() / trimmed));
    appendUnique(candidates, trimmed);
}

std::vector<std::string> candidatePaths(const TimelineEssence& essence,
    const std::optional<std::filesystem::path>& aafFile, const ExternalMediaFolderIndex* folderIndex)
{
    std::vector<std::string> candidates;
    appendPathCandidates(essence.usableFilePath, aafFile, candidates);
    appendPathCandidates(essence.originalFilePath, aafFile, candidates);
    if (folderIndex == nullptr) return candidates;
    // Just one name is looked up; the original path supplies it when the usable path yields none.
    std::optional<std::string> name = fileNameOfPath(essence.usableFilePath);
    if (!name) name = fileNameOfPath(essence.originalFilePath);
    if (!name) return candidates;
    const auto found = folderIndex->find(lowerCased(*name));
    if (found == folderIndex->end()) return candidates;
    for (const auto& file : found->second) appendUnique(candidates, file.string());
    return candidates;
}

ExternalEssenceLocation locateExternalEssence(const TimelineEssence& essence,
    const std::optional<std::filesystem::path>& aafFile, const ExternalMediaFolderIndex* folderIndex)
{
    ExternalEssenceLocation location;
    location.originalFilePath = essence.originalFilePath;
    location.usableFilePath = essence.usableFilePath;
    const std::vector<std::string> candidates = candidatePaths(essence, aafFile, folderIndex);
    if (candidates.empty()) {
        location.status = ExternalEssenceLocation::Status::noCandidates;
        return location;
    }
    for (const auto& candidate : candidates) {
        const PathFacts facts = factsOf(candidate);
        if (facts.exists && !facts.isFolder && facts.readable) {
            location.path = candidate;
            location.status = ExternalEssenceLocation::Status::resolved;
            return location;
        }
    }
    // On failure the path still holds the first candidate, so a caller has something to name. The
    // status describes that candidate alone: if it is a folder the answer is unreadable, whatever
    // became of the later ones.
    location.path = candidates.front();
    const PathFacts first = factsOf(candidates.front());
    location.status = first.exists ? ExternalEssenceLocation::Status::unreadable
        : first.linkLoop           ? ExternalEssenceLocation::Status::linkLoop
                                   : ExternalEssenceLocation::Status::missing;
    return location;
}

} // namespace turnvale
