#pragma once

#include "Turnvale/platform/FileIdentity.h"

#include <filesystem>
#include <optional>
#include <string>

class QSettings;

namespace turnvale {

enum class RememberedFolderKind { aaf, video, export_ };

// "Turnvale.lastOpenDirectory.aaf", ".video", ".export"; the identity key is
// that followed by ".identity".
std::string rememberedFolderKey(RememberedFolderKind kind);
std::string rememberedFolderIdentityKey(RememberedFolderKind kind);

// "device:inode", both in decimal (the device is the full 64-bit dev_t).
std::string folderIdentityText(const FileIdentity& identity);

// The folder where a dialog starts: the stored path when it is still a
// directory (not a link to one) and, when an identity was stored, still the
// same directory. Nothing is removed when the answer is none. Main thread.
std::optional<std::filesystem::path> rememberedFolder(RememberedFolderKind kind, QSettings& settings);
std::optional<std::filesystem::path> rememberedFolder(RememberedFolderKind kind);
// Stores the path and, when it can be probed, its identity (else removes the
// stored identity).
void rememberFolder(const std::filesystem::path& url, RememberedFolderKind kind, QSettings& settings);
void rememberFolder(const std::filesystem::path& url, RememberedFolderKind kind);

// The real user's home folder from the user database, else $HOME, else "/".
std::filesystem::path realHomeDirectory();
// The application's version text, or "0" when none was set.
std::string appShortVersion();

} // namespace turnvale
