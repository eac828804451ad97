/*
 * Decides whether a folder may receive export output and later confirms that it is still the same
 * folder. forUser() gathers the denied folders and the volume probe into a policy; evaluate()
 * walks the path on disk, applies those lists, then the facts of the volume, and returns the
 * folder with its identity. reverify() runs evaluate() again and compares the result with the
 * earlier approval. inspectTree() is independent of the lists: it searches a folder about to be
 * replaced for files the session reads. Refusals travel as ExportDestinationError.
 */
#include "Turnvale/export/ExportDestinationPolicy.h"

#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/PathComponents.h"
#include "Turnvale/platform/StagingRoot.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace turnvale {

namespace {


// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 127 become where char is signed.
std::string lowerCased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Paths are compared by whole components rather than by characters, so “/var” does not count as a
// parent of “/variant”.
std::vector<std::string> componentsOf(const std::filesystem::path& path)
{
    return pathComponents(lexicallyNormalizedURL(path).native());
}

bool isPackageExtension(const std::string& component)
{
    static const std::array<std::string_view, 18> extensions = {
        "app",       "bundle", "framework", "plugin", "kext",      "xpc",       "appex", "prefpane", "qlgenerator",
        "component", "driver", "systemextension", "saver", "wdgt", "photoslibrary", "fcpbundle", "logicx", "band"};
    const auto dot = component.rfind('.');
    // A name whose only dot comes first, such as “.app”, has no extension. “Mix.LOGICX” yields
    // “logicx” and matches.
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string extension = lowerCased(component.substr(dot + 1));
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

struct PasswdEntry {
    std::string home;
    std::string user;
};

PasswdEntry currentUser()
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, so result must be checked too. The
    // strings it points to live in buffer and are copied into the returned value before buffer
    // goes away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
        return {result->pw_dir ? result->pw_dir : "", result->pw_name ? result->pw_name : ""};
    return {};
}

// One line of /proc/self/mountinfo.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;
};

// mountinfo escapes space, tab, newline and backslash as octal.
std::string unescapeMountField(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three more characters must follow the backslash. In “My\040Disk” the digits 040 are
        // octal for 32, a space; i then moves past them, and the loop's own step passes the last
        // digit.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The mount that holds `path` (already resolved): the longest mount point
// that contains it, preferring the entries of its device (later mounts cover
// earlier ones). Btrfs subvolumes that are not mounted on their own report a
// device no entry names, so the path alone decides there.
std::optional<MountEntry> mountHolding(const std::filesystem::path& path, dev_t device)
{
    std::ifstream in("/proc/self/mountinfo");
    std::optional<MountEntry> byDevice;
    std::optional<MountEntry> byPath;
    std::size_t byDeviceLength = 0;
    std::size_t byPathLength = 0;
    std::string line;
    const auto target = componentsOf(path);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPoint;
        fields >> id >> parent >> majorMinor >> root >> mountPoint;
        std::string token;
        // A variable number of optional fields precedes the “-” separator, so the type and source
        // can only be found by reading up to it.
        while (fields >> token && token != "-") {
        }
        MountEntry entry;
        fields >> entry.fileSystemType >> entry.source;
        if (std::sscanf(majorMinor.c_str(), "%u:%u", &entry.major, &entry.minor) != 2)
            continue;
        entry.mountPoint = unescapeMountField(mountPoint);
        const auto mountComponents = componentsOf(entry.mountPoint);
        // The size test must come first, because std::equal reads as many components from target
        // as the mount point has.
        if (mountComponents.size() > target.size() ||
            !std::equal(mountComponents.begin(), mountComponents.end(), target.begin()))
            continue;
        // The >= lets a later line replace an earlier one of equal length. For
        // /media/ann/Disk/Out, “/” has 1 component and “/media/ann/Disk” has 4, so the drive's
        // entry wins whichever is listed first.
        if (!byPath || mountComponents.size() >= byPathLength) {
            byPath = entry;
            byPathLength = mountComponents.size();
        }
        if (::makedev(entry.major, entry.minor) == device && (!byDevice || mountComponents.size() >= byDeviceLength)) {
            byDevice = entry;
            byDeviceLength = mountComponents.size();
        }
    }
    return byDevice ? byDevice : byPath;
}

std::string readFirstLine(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty string, which deviceIsInternal() treats as not
    // removable.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The UUID of the block device, from the udev links under /dev/disk/by-uuid.
std::string volumeUUID(dev_t device)
{
    std::error_code error;
    // With the error code, a missing folder gives an empty range instead of an exception, and the
    // volume simply has no UUID.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-uuid", error)) {
        struct stat info {};
        // stat follows the link to the device node. st_rdev is the disk that node stands for,
        // whereas st_dev would be the file system holding /dev.
        if (::stat(entry.path().c_str(), &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == device)
            return entry.path().filename().string();
    }
    return {};
}

// Removable or USB-attached disks count as external; anything without a
// block device (tmpfs, overlay) counts as internal.
bool deviceIsInternal(dev_t device)
{
    std::error_code error;
    // Resolving the link gives the device's real place in the sysfs tree, whose path runs through
    // its bus. That is what makes the “/usb” test below work.
    const auto sysPath = std::filesystem::canonical(
        fmt::format("/sys/dev/block/{}:{}", ::major(device), ::minor(device)), error);
    if (error)
        return true;
    if (sysPath.native().find("/usb") != std::string::npos)
        return false;
    // A partition's folder has no “removable” file of its own, but the disk above it does. The
    // climb from sdb1 reaches sdb, and the first such file found decides.
    for (auto folder = sysPath; folder.has_relative_path() && folder.native().size() > 1; folder = folder.parent_path()) {
        const auto removable = folder / "removable";
        if (std::filesystem::exists(removable, error))
            return readFirstLine(removable) != "1";
    }
    return true;
}

bool isNetworkFileSystem(const std::string& type)
{
    static const std::array<std::string_view, 12> network = {"nfs",  "nfs4", "cifs",      "smb3",       "smbfs",     "ncpfs",
                                                             "afs",  "ceph", "glusterfs", "fuse.sshfs", "davfs",     "9p"};
    return std::find(network.begin(), network.end(), type) != network.end();
}

// Matches parts of a name, so “nfs” also hits “nfs4”; the caller must lower-case the type first.
// evaluate() tests isLocal before this result, so types on both lists are reported as network
// shares.
bool isCloudFileSystem(const std::string& lowerType)
{
    for (const char* part : {"fileprovider", "cloudkit", "dfsfuse", "smbfs", "nfs", "afpfs", "webdav", "ftp"})
        if (lowerType.find(part) != std::string::npos)
            return true;
    return false;
}

bool sameComponents(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return componentsOf(a) == componentsOf(b);
}

std::filesystem::path directoryPath(const std::string& text) { return std::filesystem::path(text); }

} // namespace

std::optional<ExportVolumeFacts> ExportVolumeFacts::probe(const std::filesystem::path& url)
{
    // Mount points are matched by path, so links must be resolved first or the wrong mount could
    // be picked.
    const auto resolved = realPathOrNormalized(url);
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0)
        return std::nullopt;
    struct statvfs vfs {};
    if (::statvfs(resolved.c_str(), &vfs) != 0)
        return std::nullopt;
    const auto mount = mountHolding(resolved, info.st_dev);
    if (!mount)
        return std::nullopt;

    ExportVolumeFacts facts;
    facts.isReadOnly = (vfs.f_flag & ST_RDONLY) != 0;
    facts.isLocal = !isNetworkFileSystem(mount->fileSystemType);
    facts.isRootFileSystem = mount->mountPoint == "/";
    facts.isInternal = deviceIsInternal(info.st_dev);

    std::string typeName;
    std::vector<std::string> parts;
    if (const auto uuid = volumeUUID(info.st_dev); !uuid.empty())
        parts.push_back("uuid:" + uuid);
    struct statfs fs {};
    if (::statfs(resolved.c_str(), &fs) == 0) {
        typeName = lowerCased(mount->fileSystemType);
        // The fields inside f_fsid are not portably accessible, so its bytes are copied out. The
        // assertion stops the build if the sizes ever differ.
        int halves[2] = {0, 0};
        static_assert(sizeof halves == sizeof fs.f_fsid);
        std::memcpy(halves, &fs.f_fsid, sizeof halves);
        // Two zero halves mean the file system reports no id, so they must not count as an
        // identity.
        if (halves[0] != 0 || halves[1] != 0)
            parts.push_back(fmt::format("fsid:{}:{}", halves[0], halves[1]));
    }
    // Without an identity a later swap of disks could not be noticed, so no facts are returned and
    // evaluate() refuses the folder as unverifiable.
    if (parts.empty())
        return std::nullopt;
    // The UUID comes first when both are known, for example “uuid:1A2B/fsid:10:20”.
    // ApprovedLocation compares this text, so its form must stay the same between approval and
    // re-verification.
    facts.identity = parts.size() == 2 ? parts[0] + "/" + parts[1] : parts[0];
    facts.isFileProvider = isCloudFileSystem(typeName);
    return facts;
}

ExportDestinationPolicy ExportDestinationPolicy::standard(const std::vector<std::filesystem::path>& extraDeniedTrees)
{
    // The home comes from the user database, not from the HOME variable, so the environment cannot
    // move the permitted area.
    const PasswdEntry user = currentUser();
    return forUser(user.home, user.user, extraDeniedTrees);
}

ExportDestinationPolicy ExportDestinationPolicy::forUser(const std::filesystem::path& home, const std::string& userName,
                                                         const std::vector<std::filesystem::path>& extraDeniedTrees)
{
    ExportDestinationPolicy policy;
    // An unknown home becomes a path that normally does not exist, so in practice only the
    // external-drive rule in evaluate() can then admit a folder.
    policy.homeDirectory = realPathOrNormalized(home.empty() ? "/nonexistent-home" : home);
    // The user's own home is never a system folder, whoever the user is (root's
    // is /root; a service account's may lie in /var or /srv).
    for (const char* tree : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt", "/proc",
                             "/root", "/run", "/sbin", "/snap", "/srv", "/sys", "/tmp", "/usr", "/var"}) {
        const std::filesystem::path denied = directoryPath(tree);
        if (sameComponents(denied, policy.homeDirectory))
            continue;
        // A home such as /var/lib/ann keeps /var denied but is itself excepted. A home that equals
        // a listed tree, such as /root, drops that tree from the list instead.
        if (pathIsStrictlyInside(policy.homeDirectory, denied))
            policy.deniedTreeExceptions.push_back(policy.homeDirectory);
        policy.deniedTrees.push_back(denied);
    }
    // Desktop systems mount removable drives under /run/media, which the /run entry would
    // otherwise shut out. The folder itself stays refused through deniedExactly.
    policy.deniedTreeExceptions.push_back("/run/media");

    std::error_code error;
    // The link names the running program, so its folder is denied wherever it was installed.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        policy.deniedTrees.push_back(realPathOrNormalized(executable.parent_path()));
    const auto temporary = std::filesystem::temp_directory_path(error);
    // The temporary folder can be set by the environment and may lie outside /tmp, so it is added
    // even though /tmp is already listed.
    policy.deniedTrees.push_back(realPathOrNormalized(error ? std::filesystem::path("/tmp") : temporary));
    policy.deniedTrees.push_back(realPathOrNormalized(StagingRoot::path()));
    for (const auto& extra : extraDeniedTrees)
        policy.deniedTrees.push_back(realPathOrNormalized(extra));

    for (const char* exact : {"/", "/home", "/media", "/mnt", "/run/media"})
        policy.deniedExactly.push_back(directoryPath(exact));
    if (!userName.empty()) {
        // These folders hold the mount points of the user's drives but are not drives themselves.
        // Denying them exactly leaves /media/ann/Disk open to the later checks.
        policy.deniedExactly.push_back(std::filesystem::path("/media") / userName);
        policy.deniedExactly.push_back(std::filesystem::path("/run/media") / userName);
    }
    policy.volumeFacts = ExportVolumeFacts::probe;
    return policy;
}

// The checks run from the path itself to the lists, the volume and the place, and the first
// failure decides the reason shown. Each refusal throws, so a returned location has passed all of
// them.
ApprovedLocation ExportDestinationPolicy::evaluate(const std::filesystem::path& url, DirectoryRole role) const
{
    using Error = ExportDestinationError;
    // Normalisation works on the text alone and resolves no links, so the walk below still meets a
    // symbolic link and can refuse it.
    const auto candidate = lexicallyNormalizedURL(url);
    const auto components = pathComponents(candidate.native());
    if (components.empty() || components.front() != "/")
        throw Error::locationRefused(url, "it is not an absolute path");

    std::filesystem::path walked = "/";
    for (std::size_t i = 1; i < components.size(); ++i) {
        const std::string& c = components[i];
        walked /= c;
        // Tested before the disk is touched, so “/home/ann/.config/Out” is refused at “.config”
        // whether or not that folder exists.
        if (c.starts_with("."))
            throw Error::locationRefused(url, "it is inside a hidden folder (“" + c + "”)");
        struct stat info {};
        // lstat reports a link as a link, where stat would report its target and hide it. Since
        // every component is examined, a link anywhere in the path is caught, not just at the end.
        if (::lstat(walked.c_str(), &info) != 0) {
            // errno is saved at once, since building the message could change it. ENOENT is a
            // definite answer and refuses; other errors leave the question open and become
            // locationUnverifiable.
            const int e = errno;
            if (e == ENOENT)
                throw Error::locationRefused(url, "“" + c + "” does not exist");
            throw Error::locationUnverifiable(url, fmt::format("“{}” cannot be examined (errno {})", c, e));
        }
        if (S_ISDIR(info.st_mode)) {
            if (isPackageExtension(c))
                throw Error::locationRefused(url, "“" + c + "” is an application or package, whose contents are not "
                                                        "a delivery location");
        } else if (S_ISLNK(info.st_mode)) {
            throw Error::locationRefused(url, "“" + c + "” is a symbolic link, and an export is never written through one");
        } else {
            throw Error::locationRefused(url, "“" + c + "” is not a folder");
        }
    }

    for (const auto& exact : deniedExactly)
        if (sameComponents(candidate, exact))
            throw Error::locationRefused(url, "it is a system folder, not a place to deliver into");
    for (const auto& tree : deniedTrees) {
        if (!sameComponents(candidate, tree) && !pathIsStrictlyInside(candidate, tree))
            continue;
        // An exception lifts only a tree that contains it. For /run/media/ann/Disk, /run/media
        // lies inside /run and covers the folder, so /run does not refuse it. A denied folder
        // within an excepted home stays denied, because the home does not lie inside that folder.
        const bool excepted = std::any_of(deniedTreeExceptions.begin(), deniedTreeExceptions.end(), [&](const auto& e) {
            return pathIsStrictlyInside(e, tree) && (sameComponents(candidate, e) || pathIsStrictlyInside(candidate, e));
        });
        if (!excepted)
            throw Error::locationRefused(url, "it is inside “" + lexicallyNormalizedURL(tree).native() +
                                                  "”, which holds system, configuration, or application data");
    }

    // A policy with no probe set counts as an unidentified disk and refuses, rather than skipping
    // the volume checks.
    const auto facts = volumeFacts ? volumeFacts(candidate) : std::nullopt;
    if (!facts)
        throw Error::locationUnverifiable(url, "its disk could not be identified");
    if (facts->isReadOnly)
        throw Error::locationRefused(url, "its disk is read-only");
    if (!facts->isLocal)
        throw Error::locationRefused(url, "it is on a network share, which this version does not export to");
    if (facts->isFileProvider)
        throw Error::locationRefused(url, "it is in a cloud folder, which this version does not export to");
    // The rule below would refuse the home folder too, unless it lies on an external drive;
    // testing it here refuses it in both cases and gives advice that fits.
    if (sameComponents(candidate, homeDirectory))
        throw Error::locationRefused(url, "it is your home folder itself — choose a folder inside it");
    // A system started from a USB disk has a root file system that is not internal, and it must
    // still not count as an external drive.
    const bool external = !facts->isInternal && !facts->isRootFileSystem;
    if (!pathIsStrictlyInside(candidate, homeDirectory) && !external)
        throw Error::locationRefused(url, "it is neither inside your home folder nor on an external drive");
    // Write access is asked for only when output goes into this folder. A containerOfChosenItem is
    // approved without it.
    if (role == DirectoryRole::destination && ::access(candidate.c_str(), W_OK) != 0)
        throw Error::locationRefused(url, "it is not writable");
    // The identity is read last, after the rules have passed, and becomes what reverify() compares
    // with. The folder may have vanished or been replaced since the walk, so its kind is checked
    // again.
    const auto probe = FileIdentity::probePath(candidate);
    if (!probe.isPresent() || probe.identity.kind != FileIdentity::Kind::directory)
        throw Error::locationUnverifiable(url, "it could not be re-examined after being approved");
    return {candidate, probe.identity, *facts, role};
}

void ExportDestinationPolicy::reverify(const ApprovedLocation& location) const
{
    ApprovedLocation fresh;
    try {
        // The stored role is reused, so the same rules apply as at approval, including the write
        // test for a destination.
        fresh = evaluate(location.directory, location.role);
    } catch (const ExportDestinationError& e) {
        // The new refusal is embedded as a clause: a deleted folder “Out” reads “The export folder
        // changed after you chose it — “Out” does not exist. Nothing was written.”
        throw ExportDestinationError::locationSubstituted(location.directory, e.reason());
    }
    // Passing the rules again is not enough: another folder moved to the same path could pass them
    // too, so the identity must also match.
    if (fresh.identity != location.identity)
        throw ExportDestinationError::locationSubstituted(location.directory, "a different folder now has that name");
    if (fresh.volume != location.volume)
        throw ExportDestinationError::locationSubstituted(location.directory, "a different disk is now mounted there");
    // Compares the whole value, which covers the fields the two checks above leave out.
    if (fresh != location)
        throw ExportDestinationError::locationSubstituted(location.directory,
                                                          "it is no longer the folder that was approved");
}

void ExportDestinationPolicy::inspectTree(const std::filesystem::path& root, const ProtectedSourceSet& protectedSources)
{
    inspectTree(root, protectedSources, TreeLimits{});
}

void ExportDestinationPolicy::inspectTree(const std::filesystem::path& root, const ProtectedSourceSet& protectedSources,
                                          const TreeLimits& limits)
{
    const int maximumTreeDepth = limits.maximumDepth;
    const std::int64_t maximumTreeEntries = limits.maximumEntries;
    using Error = ExportDestinationError;
    struct Pending {
        std::filesystem::path folder;
        int depth = 0;
    };
    // An explicit stack keeps the depth of the tree off the call stack. The root has depth 0, so
    // with a limit of 64 a folder at depth 64 is still listed and one at depth 65 is refused, even
    // if empty.
    std::vector<Pending> stack = {{root, 0}};
    std::int64_t examined = 0;
    // Matches by device and inode number rather than by path, so a source is recognised under
    // another name or through a hard link.
    auto refuseIfProtected = [&](const std::filesystem::path& url, const struct stat& info) {
        if (const auto source = protectedSources.sourceWithIdentity(static_cast<std::uint64_t>(info.st_dev),
                                                                    static_cast<std::uint64_t>(info.st_ino)))
            throw Error::protectedSource(url, std::string(ProtectedSource::phrase(source->role)), source->displayPath());
    };
    while (!stack.empty()) {
        const Pending current = std::move(stack.back());
        stack.pop_back();
        if (current.depth > maximumTreeDepth)
            throw Error::treeUninspectable(root, fmt::format("it is nested more than {} levels deep", maximumTreeDepth));

        std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(current.folder.c_str()), ::closedir);
        std::vector<std::string> names;
        int listError = listing ? 0 : errno;
        if (listing) {
            // readdir returns null both at the end and on failure; only errno tells them apart, so
            // it must be zero before each call, including after names has grown in the loop.
            errno = 0;
            while (const dirent* entry = ::readdir(listing.get())) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..")
                    names.emplace_back(name);
                errno = 0;
            }
            listError = errno;
        }
        // A partly read folder could hide a protected source, so any listing error refuses the
        // whole tree.
        if (listError != 0)
            throw Error::treeUninspectable(root, "“" + exportItemName(current.folder) + "” could not be listed (" +
                                                     std::strerror(listError) + ")");

        for (const auto& name : names) {
            // The count runs across the whole tree, not per folder. With a limit of 200000, item
            // 200000 passes and the next one throws.
            if (++examined > maximumTreeEntries)
                throw Error::treeUninspectable(root, fmt::format("it holds more than {} items", maximumTreeEntries));
            const auto url = current.folder / name;
            struct stat info {};
            if (::lstat(url.c_str(), &info) != 0)
                throw Error::treeUninspectable(root, "“" + name + "” could not be examined");
            refuseIfProtected(url, info);
            if (S_ISLNK(info.st_mode)) {
                // realpath allocates its result with malloc, hence std::free as the deleter. It
                // follows the whole chain of links, so the lstat below sees the final target.
                std::unique_ptr<char, void (*)(void*)> target(::realpath(url.c_str(), nullptr), std::free);
                if (!target) {
                    if (errno == ENOENT)
                        continue; // dangling: nothing of ours or theirs behind it
                    throw Error::treeUninspectable(root, "the link “" + name + "” points somewhere that cannot be examined");
                }
                struct stat targetInfo {};
                if (::lstat(target.get(), &targetInfo) != 0)
                    throw Error::treeUninspectable(root, "the link “" + name + "” points somewhere that cannot be examined");
                // The link itself was checked above; this checks what it leads to, and the error
                // names the link because that is the item inside the tree.
                refuseIfProtected(url, targetInfo);
            } else if (S_ISDIR(info.st_mode)) {
                // Only real folders are walked. Linked folders are not entered, so a link back to
                // a parent cannot make the walk loop.
                stack.push_back({url, current.depth + 1});
            }
        }
    }
}

} // namespace turnvale
