/*
 * Copies the media files an export refers to into the media folder of its bundle and words the
 * notes about files that were skipped or renamed. copyBundleMedia checks each pinned file by path
 * and again by open descriptor, then hands that descriptor to operations.copy.
 * copyDescriptorToNewFile writes one such descriptor to a file that must not exist yet, and
 * removes its partial result on failure. A refused pin or a stop request ends the whole run with
 * an exception, and copies finished earlier stay in place.
 */
#include "Turnvale/export/BundleMediaCopy.h"

#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/ExportFileNames.h"
#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/platform/UniqueFd.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace turnvale {

namespace {

constexpr std::size_t headerLength = 256;
// 8 MiB per call. Stop requests are looked at between calls, so this bounds how much is copied
// before a cancellation is noticed.
constexpr std::size_t copyChunk = 8u << 20;

// An inode number is unique only within its device, so both are needed; the ordering lets std::set
// hold the pairs.
struct ItemKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const ItemKey&) const = default;
};

} // namespace

void copyDescriptorToNewFile(int fd, const std::filesystem::path& destination, std::stop_token stop)
{
    UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // Thrown outside the try block: when creation fails there is nothing of ours to remove.
    if (!out)
        throw std::system_error(errno, std::generic_category(), "create " + destination.native());
    const auto created = FileIdentity::probeDescriptor(out.get());
    // Only the file made here is ever removed again.
    const auto discard = [&] {
        // The path is probed again because another file may have taken the name meanwhile. If no
        // identity could be read at creation, nothing is unlinked.
        const auto now = FileIdentity::probePath(destination);
        if (created && now.isPresent() && now.identity == *created)
            ::unlink(destination.c_str());
    };
    try {
        off_t inOffset = 0;
        bool useCopyRange = true;
        std::vector<char> buffer;
        for (;;) {
            if (stop.stop_requested())
                throw AAFExportError::cancelled();
            ssize_t moved = -1;
            if (useCopyRange) {
                // The kernel advances inOffset itself and leaves the source's own position alone,
                // while the output goes on at its file position. Copying therefore starts at byte
                // 0 wherever the source descriptor stood.
                moved = ::copy_file_range(fd, &inOffset, out.get(), nullptr, copyChunk, 0);
                // These errors mean that this pair of files or this kernel cannot do the copy, for
                // example across file systems. inOffset and the output position both stand after
                // the last byte moved, so the plain loop carries on from there.
                if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                    useCopyRange = false;
                    continue;
                }
                if (moved < 0 && errno == EINTR)
                    continue;
                if (moved < 0)
                    throw std::system_error(errno, std::generic_category(), "copy to " + destination.native());
            } else {
                buffer.resize(1u << 20);
                // pread keeps to the same explicit offset, which has to be advanced by hand below
                // once the whole block is written.
                moved = ::pread(fd, buffer.data(), buffer.size(), inOffset);
                if (moved < 0 && errno == EINTR)
                    continue;
                if (moved < 0)
                    throw std::system_error(errno, std::generic_category(), "read for " + destination.native());
                std::size_t done = 0;
                while (done < static_cast<std::size_t>(moved)) {
                    const ssize_t wrote = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(moved) - done);
                    if (wrote < 0 && errno == EINTR)
                        continue;
                    if (wrote < 0)
                        throw std::system_error(errno, std::generic_category(), "write " + destination.native());
                    done += static_cast<std::size_t>(wrote);
                }
                inOffset += moved;
            }
            // Zero means end of file on both paths; an empty source ends here in the first round.
            if (moved == 0)
                break;
        }
        // Brings out write errors the system had put off, while the partial file can still be
        // discarded.
        if (::fsync(out.get()) != 0)
            throw std::system_error(errno, std::generic_category(), "flush " + destination.native());
    } catch (...) {
        discard();
        throw;
    }
}

std::filesystem::path bundleMediaFolder(const std::filesystem::path& bundleFolder)
{
    return bundleFolder / "Avid MediaFiles" / "MXF" / "1";
}

// Numbers from 2 until the folded name is free, which must happen because the set is finite. With
// "take.wav" and "take-2.wav" used, "take.wav" becomes "take-3.wav". Only the last dot starts the
// extension, so "a.b.wav" becomes "a.b-2.wav".
std::string distinctMediaFileName(const std::string& name, const std::set<std::string>& usedFolded)
{
    const std::filesystem::path path(name);
    const std::string stem = path.stem().string();
    std::string extension = path.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    for (std::uint64_t i = 2;; ++i) {
        std::string candidate = stem + "-" + std::to_string(i);
        if (!extension.empty())
            candidate += "." + extension;
        if (!usedFolded.contains(foldFileName(candidate)))
            return candidate;
    }
}

BundleMediaCopyResult copyBundleMedia(const std::filesystem::path& bundleFolder,
                                      const std::vector<PinnedExternalSource>& pins,
                                      const BundleMediaCopyOperations& operations, std::stop_token stop)
{
    const std::filesystem::path mediaFolder = bundleMediaFolder(bundleFolder);
    bool mediaFolderMade = false; // made for the first file copied, so never left empty

    BundleMediaCopyResult result;
    std::set<std::string> usedFolded; // every name actually written
    std::set<ItemKey> copied;         // every file actually copied
    for (const PinnedExternalSource& pin : pins) {
        if (stop.stop_requested())
            throw AAFExportError::cancelled();
        // Builds the exception without throwing it, so that each refusal below is a visible throw.
        const auto substituted = [&](const char* detail) { return AAFExportError::bundleMediaSubstituted(pin.url, detail); };

        const FileIdentity::Probe probe = FileIdentity::probePath(pin.url);
        if (!probe.isPresent())
            throw substituted("it is missing or cannot be examined");
        if (probe.identity != pin.identity)
            throw substituted("a different file now has that name");
        if (probe.identity.kind != FileIdentity::Kind::file)
            throw substituted("it is no longer a regular file");

        // From here on everything reads the one descriptor proven to be the pin.
        const UniqueFd source(::open(pin.url.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // O_NOFOLLOW makes open answer ELOOP when a link has taken the name, and O_NONBLOCK keeps
        // a FIFO put there from blocking the call.
        if (!source)
            throw substituted(errno == ELOOP ? "it is no longer a regular file" : "it is missing or cannot be examined");
        // The path may have been given to another file between the first probe and open, so the
        // identity is compared again on what was really opened.
        const auto opened = FileIdentity::probeDescriptor(source.get());
        if (!opened)
            throw substituted("it is missing or cannot be examined");
        if (*opened != pin.identity)
            throw substituted("a different file now has that name");
        std::array<std::uint8_t, headerLength> header {};
        const ssize_t got = ::pread(source.get(), header.data(), header.size(), 0);
        // A short file passes on just the bytes it has, possibly none. Without a recogniser every
        // pin is refused.
        if (got < 0 || !operations.recognisesAudio ||
            !operations.recognisesAudio(std::span<const std::uint8_t>(header.data(), static_cast<std::size_t>(got))))
            throw substituted("it no longer looks like audio this app can read");

        // Keyed by file and not by path, so two hard links to one file give a single copy under
        // the first name. Repeats reach this point only after passing the checks above.
        if (!copied.insert({opened->device, opened->inode}).second)
            continue; // the same file listed again

        std::string name = pin.url.filename().string();
        // Two different files called "take.wav" end up as "take.wav" and "take-2.wav".
        // distinctNames receives the original name, which is the one the user knows.
        if (usedFolded.contains(foldFileName(name))) {
            result.distinctNames.push_back(name);
            name = distinctMediaFileName(name, usedFolded);
        }
        const std::filesystem::path destination = mediaFolder / name;
        if (!mediaFolderMade) {
            std::filesystem::create_directories(mediaFolder); // throws filesystem_error
            mediaFolderMade = true;
        }
        operations.copy(source.get(), destination, stop);
        // Recorded only after the copy returned; an exception leaves the loop before this.
        usedFolded.insert(foldFileName(name));

        std::error_code sizeError;
        const auto size = std::filesystem::file_size(destination, sizeError);
        // The size only feeds the total, so failing to read it does not fail the copy.
        if (!sizeError)
            result.bytesCopied += static_cast<std::int64_t>(size);
    }
    return result;
}

std::string bundleMissingMediaNote(const std::vector<std::string>& skippedNames)
{
    // An empty list gives an empty string, so the caller can tell that there is nothing to report.
    if (skippedNames.empty())
        return {};
    const std::size_t n = skippedNames.size();
    return std::to_string(n) + " media file" + (n == 1 ? "" : "s") + " " +
           "could not be found when this AAF was opened, so " + (n == 1 ? "it was" : "they were") + " " +
           "not copied \u2014 the export will not link those clips until that " + "media is available (" +
           joined(skippedNames, ", ") + ").";
}

std::string bundleUnplayableMediaNote(const std::string& name, const std::string& reason)
{
    return "\u201C" + name + "\u201D was not copied (" + reason
        + ") \u2014 the export will not link its clips until that is mended.";
}

std::string bundleDistinctNameNote(const std::vector<std::string>& distinctNames)
{
    if (distinctNames.empty())
        return {};
    // Counts renamed files, not different names: three files called "take.wav" give 2 and list the
    // name twice.
    const std::size_t m = distinctNames.size();
    return std::to_string(m) + " media file" + (m == 1 ? "" : "s") + " had the same name as another " +
           "but different content (" + joined(distinctNames, ", ") + ") " + "and " + (m == 1 ? "was" : "were") +
           " copied under a distinct name. " + "Relinking matches media identity, not file names.";
}

} // namespace turnvale
