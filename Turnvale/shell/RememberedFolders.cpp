/*
 * Stores in QSettings the folder last used for each kind of file, as a path plus a device and
 * inode text, and reads it back only if the disk still agrees. Writing and reading share the same
 * key and identity functions, so the two sides must change together. Two process-level lookups,
 * the home folder and the application version, stand apart from this.
 */
#include "Turnvale/shell/RememberedFolders.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>

#include <cstdlib>
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace turnvale {

namespace {

QString qtKey(const std::string& key)
{
    return QString::fromStdString(key);
}


} // namespace

std::string rememberedFolderKey(RememberedFolderKind kind)
{
    switch (kind) {
    case RememberedFolderKind::aaf: return "Turnvale.lastOpenDirectory.aaf";
    case RememberedFolderKind::video: return "Turnvale.lastOpenDirectory.video";
    case RememberedFolderKind::export_: return "Turnvale.lastOpenDirectory.export";
    }
    return "Turnvale.lastOpenDirectory.aaf";
}

std::string rememberedFolderIdentityKey(RememberedFolderKind kind)
{
    return rememberedFolderKey(kind) + ".identity";
}

std::string folderIdentityText(const FileIdentity& identity)
{
    return fmt::format("{}:{}", identity.device, identity.inode);
}

std::optional<std::filesystem::path> rememberedFolder(RememberedFolderKind kind, QSettings& settings)
{
    const QVariant stored = settings.value(qtKey(rememberedFolderKey(kind)));
    if (!stored.isValid() || stored.typeId() != QMetaType::QString)
        return std::nullopt;
    const std::filesystem::path path = stored.toString().toStdString();
    const FileIdentity::Probe probe = FileIdentity::probePath(path);
    if (!probe.isPresent() || probe.identity.kind != FileIdentity::Kind::directory)
        return std::nullopt;
    const QVariant identity = settings.value(qtKey(rememberedFolderIdentityKey(kind)));
    // A folder deleted and recreated at the same path is refused: stored "2049:131" against
    // "2049:977" now gives none. With no stored identity, the path and directory check alone
    // decide.
    if (identity.isValid() && identity.toString().toStdString() != folderIdentityText(probe.identity))
        return std::nullopt;
    // Appending an empty component adds the trailing separator: "/data/reels" becomes
    // "/data/reels/".
    return path / ""; // marked as a directory
}

std::optional<std::filesystem::path> rememberedFolder(RememberedFolderKind kind)
{
    QSettings settings(QStringLiteral("Turnvale"), QStringLiteral("Turnvale"));
    return rememberedFolder(kind, settings);
}

void rememberFolder(const std::filesystem::path& url, RememberedFolderKind kind, QSettings& settings)
{
    settings.setValue(qtKey(rememberedFolderKey(kind)), QString::fromStdString(url.string()));
    const FileIdentity::Probe probe = FileIdentity::probePath(url);
    // The old identity must not outlive its path, or a later read would compare the new folder
    // with the previous one and refuse it.
    if (probe.isPresent())
        settings.setValue(qtKey(rememberedFolderIdentityKey(kind)), QString::fromStdString(folderIdentityText(probe.identity)));
    else
        settings.remove(qtKey(rememberedFolderIdentityKey(kind)));
}

void rememberFolder(const std::filesystem::path& url, RememberedFolderKind kind)
{
    QSettings settings(QStringLiteral("Turnvale"), QStringLiteral("Turnvale"));
    rememberFolder(url, kind, settings);
}

std::filesystem::path realHomeDirectory()
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    int error = 0;
    // ERANGE means the buffer was too small for the user's entry. Starting from 16384 bytes, it
    // doubles up to six times, to 1048576, then gives up and leaves the error set, so $HOME is
    // tried next.
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1U << 20))
        buffer.resize(buffer.size() * 2);
    // A lookup can succeed and still find no entry, so the result pointer is checked as well as
    // the error. The path copies pw_dir, which points into the local buffer.
    if (error == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0')
        return std::filesystem::path(found->pw_dir) / "";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::filesystem::path(home) / "";
    return "/";
}

std::string appShortVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? std::string("0") : version.toStdString();
}

} // namespace turnvale
