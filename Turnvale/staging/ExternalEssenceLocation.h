#pragma once

#include "Turnvale/timeline-model/TimelineEssence.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// Where the media file of a linked essence was found. A plain value.
struct ExternalEssenceLocation {
    enum class Status : std::uint8_t {
        resolved,     // `path` exists, is not a folder and is readable
        unreadable,   // nothing qualifies, but something exists at the first candidate
        missing,      // nothing qualifies and nothing exists at the first candidate
        linkLoop,     // nothing qualifies, and the first candidate is a symbolic link that loops
        noCandidates, // the essence names no path at all; `path` absent
    };

    std::optional<std::string> originalFilePath;
    std::optional<std::string> usableFilePath;
    std::optional<std::string> path;
    Status status = Status::noCandidates;

    bool operator==(const ExternalEssenceLocation&) const = default;
};

// Lower-cased file name -> files of that name, in walk order.
using ExternalMediaFolderIndex = std::map<std::string, std::vector<std::filesystem::path>>;

// Indexes the regular files (not symbolic links, not hidden) of the folder that
// holds `aafFile`, down to `depthLimit` path components below it (5: the folder
// and four levels of sub-folders). A folder that cannot be read contributes
// nothing. Reads the file system only; any thread.
ExternalMediaFolderIndex indexFilesByName(const std::filesystem::path& aafFile, int depthLimit);

// The last component of a recorded path (file URL, POSIX or Windows path), or
// none for an absent or blank text.
std::optional<std::string> fileNameOfPath(const std::optional<std::string>& recordedPath);

// Adds the candidates of one recorded path to `candidates`, skipping texts it
// already holds.
void appendPathCandidates(const std::optional<std::string>& recordedPath,
    const std::optional<std::filesystem::path>& aafFile, std::vector<std::string>& candidates);

// Every candidate path of an essence, in the order they are tried.
std::vector<std::string> candidatePaths(const TimelineEssence& essence,
    const std::optional<std::filesystem::path>& aafFile, const ExternalMediaFolderIndex* folderIndex);

// Picks the first candidate that exists, is not a folder and is readable. Opens
// no file, so a FIFO or device can be chosen here: the extractor refuses those
// when it probes the file's kind. Never throws; any thread.
ExternalEssenceLocation locateExternalEssence(const TimelineEssence& essence,
    const std::optional<std::filesystem::path>& aafFile, const ExternalMediaFolderIndex* folderIndex);

} // namespace turnvale
