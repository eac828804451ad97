/*
 * Decides whether an AAF export may write to a chosen path, and deletes an item only while it
 * matches a known identity. checkAAFDestination probes the destination and pins what it finds in
 * an authorization; recheck later compares the folder, the source AAF and that item with the
 * pinned values and throws at the first difference. An authorization records only what was seen
 * when it was built, so recheck repeats the protected-source tests too. removeItemIfUnchanged
 * needs no authorization, just a path and an identity.
 */
#include "Turnvale/export/AAFDestinationAuthorization.h"

#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/AudioDestinationAuthorization.h"
#include "Turnvale/platform/TreeRemoval.h"
#include "Turnvale/platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnvale {

namespace {

void refuseProtected(const std::filesystem::path& destination, const ProtectedSourceSet& protectedSources)
{
    if (const auto source = protectedSources.conflictingSource(destination))
        throw ExportDestinationError::protectedSource(destination, std::string(ProtectedSource::phrase(source->role)),
                                                      source->displayPath());
}

// Narrower than comparing whole FileIdentity values: it asks only whether two probes reached the
// same object, which is what matters when looking for the source AAF.
bool sameItem(const FileIdentity& a, const FileIdentity& b) { return a.device == b.device && a.inode == b.inode; }

} // namespace

AAFDestinationAuthorization checkAAFDestination(const std::filesystem::path& chosenPath,
                                                const ExportDestinationPolicy& policy,
                                                const ProtectedSourceSet& protectedSources)
{
    const std::filesystem::path normalized = lexicallyNormalizedURL(chosenPath);
    const ApprovedLocation location =
        policy.evaluate(normalized.parent_path(), ApprovedLocation::DirectoryRole::containerOfChosenItem);
    // Rebuilt from the approved folder and the bare file name, so every later step uses
    // location.directory and not the folder as it was spelled in chosenPath.
    const std::filesystem::path destination = safeOutputURL(normalized.filename().string(), location.directory);

    AAFDestinationAuthorization authorization;
    authorization.url = destination;
    authorization.location = location;
    authorization.policy = policy;
    authorization.protectedSources = protectedSources;

    // A failed probe is refused first, because nothing can be pinned for it. An absent item still
    // goes through refuseProtected: an empty spot does not exempt the path.
    const FileIdentity::Probe probe = FileIdentity::probePath(destination);
    switch (probe.kind) {
    case FileIdentity::Probe::Case::failed:
        throw AAFExportError::destinationUnsafe(destination, "it cannot be examined");
    case FileIdentity::Probe::Case::absent:
        refuseProtected(destination, protectedSources);
        authorization.disposition = AAFDestinationAuthorization::Disposition::createNew();
        break;
    case FileIdentity::Probe::Case::present:
        refuseProtected(destination, protectedSources);
        if (probe.identity.kind == FileIdentity::Kind::directory)
            ExportDestinationPolicy::inspectTree(destination, protectedSources);
        // Whatever kind is present gets pinned here, symbolic links and special files included;
        // recheck is where those two are refused.
        authorization.disposition = AAFDestinationAuthorization::Disposition::replace(probe.identity);
        break;
    }
    return authorization;
}

void AAFDestinationAuthorization::recheck(const std::filesystem::path& sourceURL,
                                          const FileIdentity& sourceIdentity) const
{
    // The folder comes first, since the destination probe below reaches its item through that
    // folder.
    policy.reverify(location);

    // Links are resolved before probing, so sourceIdentity has to be the identity of the file
    // itself, not of a link leading to it.
    const std::filesystem::path resolvedSource = realPathOrNormalized(sourceURL);
    const FileIdentity::Probe source = FileIdentity::probePath(resolvedSource);
    if (!source.isPresent() || source.identity != sourceIdentity)
        throw AAFExportError::sourceUnreadable("\u201C" + exportItemName(sourceURL) +
                                               "\u201D is no longer the file that was opened, "
                                               "so the export cannot prove the destination is safe");

    const FileIdentity::Probe destination = FileIdentity::probePath(url);
    if (disposition.kind == Disposition::Kind::replace) {
        const FileIdentity& approved = disposition.identity;
        if (!destination.isPresent())
            throw AAFExportError::destinationUnsafe(url, "the item approved for replacement is no longer there");
        if (destination.identity != approved)
            throw AAFExportError::destinationUnsafe(url, "the item there now is not the one approved for replacement");
        switch (approved.kind) {
        case FileIdentity::Kind::file:
        case FileIdentity::Kind::directory:
            if (sameItem(destination.identity, sourceIdentity))
                throw AAFExportError::destinationIsSource(sourceURL);
            // With /a/Show as the destination and /a/Show/cut.aaf as the source, replacing the
            // folder would take the source away with it.
            if (approved.kind == FileIdentity::Kind::directory && resolvedPathIsStrictlyInside(resolvedSource, url))
                throw AAFExportError::destinationUnsafe(url, "it contains the AAF you are exporting from");
            break;
        // Both ways out of this case throw. The target is probed only to pick the message: a link
        // to the source AAF is reported as the source, any other as a link.
        case FileIdentity::Kind::symlink: {
            const FileIdentity::Probe target = FileIdentity::probePath(realPathOrNormalized(url));
            if (target.isPresent() && sameItem(target.identity, sourceIdentity))
                throw AAFExportError::destinationIsSource(sourceURL);
            throw AAFExportError::destinationUnsafe(url, "it is a symbolic link");
        }
        case FileIdentity::Kind::other:
            throw AAFExportError::destinationUnsafe(url, "it is not a regular file or folder");
        }
    } else {
        // For createNew only an absent item passes. A failed probe cannot show that the spot is
        // free, so it is refused as well.
        if (destination.kind == FileIdentity::Probe::Case::present)
            throw AAFExportError::destinationExists(url);
        if (destination.kind == FileIdentity::Probe::Case::failed)
            throw AAFExportError::destinationUnsafe(url, "it cannot be examined");
    }

    refuseProtected(url, protectedSources);
    // The folder's contents are inspected again because files may have been added since
    // checkAAFDestination looked.
    if (disposition.kind == Disposition::Kind::replace && disposition.identity.kind == FileIdentity::Kind::directory)
        ExportDestinationPolicy::inspectTree(url, protectedSources);
}

bool resolvedPathIsStrictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    return pathIsStrictlyInside(realPathOrNormalized(inner), realPathOrNormalized(outer));
}

void removeItemIfUnchanged(const std::filesystem::path& url, const FileIdentity& identity)
{
    const std::filesystem::path path = lexicallyNormalizedURL(url);
    // Holding the parent open ties the steps below to one folder, even if its path is renamed or
    // pointed elsewhere meanwhile.
    const UniqueFd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return;
    const std::string name = path.filename().string();
    // The root path has an empty file name, and the two dot names would refer to the parent folder
    // or the one above it.
    if (name.empty() || name == "." || name == "..")
        return;
    struct stat info {};
    if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // The link itself is examined, not its target, because of AT_SYMLINK_NOFOLLOW above.
    if (info.st_dev != identity.device || info.st_ino != identity.inode)
        return;
    if (S_ISDIR(info.st_mode)) {
        if (identity.kind != FileIdentity::Kind::directory)
            return;
        // Through a descriptor checked against the identity, so a folder
        // swapped in after the check is never emptied.
        const UniqueFd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder)
            return;
        const auto opened = FileIdentity::probeDescriptor(folder.get());
        if (!opened || *opened != identity)
            return;
        (void)removeFolderContents(folder.get());
        (void)removeEmptyFolderAt(parent.get(), name, identity.device, identity.inode);
        return;
    }
    // A file system may reuse an inode number after a deletion, so a matching device and inode can
    // belong to a new item; one of another kind is left in place.
    const FileIdentity::Kind kind = S_ISREG(info.st_mode)   ? FileIdentity::Kind::file
                                    : S_ISLNK(info.st_mode) ? FileIdentity::Kind::symlink
                                                            : FileIdentity::Kind::other;
    if (kind == identity.kind)
        (void)::unlinkat(parent.get(), name.c_str(), 0);
}

} // namespace turnvale
