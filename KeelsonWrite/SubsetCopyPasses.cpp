/*
 * Copies the kept part of a compound file's storage tree into a new file, in two walks that follow
 * the same rules. KeptTreeRules first resolves the rules' paths to directory ids, so that the
 * walks can ask about an entry by its id. measureKeptTree adds up the stream bytes to be written;
 * copyKeptTree writes them and reports progress against a planned total supplied by its caller.
 * Both walks test for a skip, a filler and a replacement before they turn to the source's own
 * bytes, and a change to one needs its match in the other, or the two totals drift apart. They
 * extend and cut back one shared path string through PathStep.
 */
#include "KeelsonWrite/SubsetCopyPasses.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/CFBSectorValues.h"
#include "KeelsonWrite/CFBWriteFile.h"
#include "KeelsonWrite/CFBWriteStream.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/SubsetSource.h"

#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/CFBStream.h"

#include <fmt/format.h>

#include <algorithm>

namespace keelsonwrite {

namespace {

// The callback is optional. The copy calls this after raising its running total, so `written`
// already includes the piece just written.
void report(const ByteProgress& progress, std::uint64_t written, std::uint64_t total)
{
    if (progress)
        progress(written, total);
}

} // namespace

// Sums are refused rather than allowed to wrap, since a wrapped total would make the planned size
// and the progress figures meaningless. `place` serves only the message.
std::uint64_t addByteTotal(std::uint64_t total, std::uint64_t amount, const std::string& place)
{
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(total, amount, &sum))
        throw SourceStructureFailure::limitExceeded(
            fmt::format("byte total overflow adding {} to {} at {}", amount, total, place));
    return sum;
}

// The probe is optional. The copy asks it once for each child it keeps and again before each piece
// of a source stream, so a long stream can be abandoned partway.
void throwIfCancelled(const CancellationProbe& isCancelled)
{
    if (isCancelled && isCancelled())
        throw CFBWriteError::cancelled();
}

// The times sit at bytes 100 and 108 of the 128-byte directory record, low byte first. Shifting
// makes this independent of the host's byte order: a `created` of 0x0102 puts 0x02 at byte 100 and
// 0x01 at byte 101.
void putEntryFileTimes(CFBWriteDirEntry& entry, std::uint64_t created, std::uint64_t modified)
{
    auto image = entry.data();
    for (std::size_t i = 0; i < 8; ++i) {
        image[100 + i] = static_cast<std::uint8_t>(created >> (8 * i));
        image[108 + i] = static_cast<std::uint8_t>(modified >> (8 * i));
    }
}

// Reads a time straight from the record in the source file; `offset` counts from the start of the
// record, 100 for creation and 108 for modification. An entry without a place in the file, or
// whose field would run past the file's end, gives 0, which the format uses for a time not
// recorded.
std::uint64_t entryFileTime(const keelson::DirEntry& entry, std::size_t offset)
{
    if (entry.byteOffset() < 0)
        return 0;
    const auto file = entry.data();
    const auto at = static_cast<std::size_t>(entry.byteOffset()) + offset;
    if (at + 8 > file.size())
        return 0;
    return keelson::readUInt64LE(file, at);
}

namespace {

// source.entryID(path), with the answers for parent paths remembered: the
// rules' paths (thousands of dropped clips under a few slots) share most of
// their pieces.
class PathResolver {
public:
    explicit PathResolver(const keelson::CompoundFile& source) : source_(source) {}

    // Splits off the last piece, resolves the rest by recursion and looks the piece up among the
    // parent's children. "/a/b/c" resolves "/a/b" first, which in turn resolves "/a"; a later
    // "/a/b/d" then costs a single child lookup.
    std::optional<std::uint32_t> entryID(std::string_view path)
    {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string_view::npos || path.find_first_not_of('/') > slash)
            return source_.entryID(path); // one piece, or none
        auto parent = parents_.find(path.substr(0, slash));
        // The recursive call may itself insert into parents_, but it finishes before emplace
        // begins, and the old iterator is replaced by the result. A parent that was not found is
        // remembered too, so its other children fail without a new search.
        if (parent == parents_.end())
            parent = parents_.emplace(path.substr(0, slash), entryID(path.substr(0, slash))).first;
        if (!parent->second)
            return std::nullopt;
        return source_.childID(source_.dirEntries()[*parent->second], path.substr(slash + 1));
    }

private:
    const keelson::CompoundFile& source_;
    // The keys are views into the caller's path strings, not copies, so those strings must outlive
    // the resolver.
    std::unordered_map<std::string_view, std::optional<std::uint32_t>> parents_;
};

} // namespace

// The tables hold addresses of the elements of the four containers passed in, so those containers
// must outlive this object and keep their elements where they are.
KeptTreeRules::KeptTreeRules(const keelson::CompoundFile& source, const SkipSet& skip, const FillerMap& fillers,
    const ReplacementMap& replacements, const StorageClassMap& storageClasses)
{
    // One flag for each directory record. It must be sized before the first rule is entered,
    // because name() ignores an id beyond its end.
    named_.assign(source.dirEntries().size(), false);
    PathResolver resolver(source);
    // A path that leads nowhere in the source names nothing the walks meet.
    for (const auto& path : skip)
        if (const auto id = resolver.entryID(path)) {
            // A skip rule has no value, so its path stands in both halves of the pair, giving it
            // the same shape as the other rules.
            skip_.emplace(*id, std::make_pair(&path, &path));
            name(*id);
        }
    for (const auto& [path, filler] : fillers)
        if (const auto id = resolver.entryID(path)) {
            fillers_.emplace(*id, std::make_pair(&path, &filler));
            name(*id);
        }
    for (const auto& [path, bytes] : replacements)
        if (const auto id = resolver.entryID(path)) {
            replacements_.emplace(*id, std::make_pair(&path, &bytes));
            name(*id);
        }
    for (const auto& [path, clsid] : storageClasses)
        if (const auto id = resolver.entryID(path)) {
            storageClasses_.emplace(*id, std::make_pair(&path, &clsid));
            name(*id);
        }
}

// Marks the record as the subject of at least one rule, whichever kind it is.
void KeptTreeRules::name(std::uint32_t dirID)
{
    if (dirID < named_.size())
        named_[dirID] = true;
}

namespace {

// The walks meet most directory records once, each at a place of its own in
// a directory of megabytes: the records of the siblings a few after the k-th
// are asked for from memory while it is handled (at the first, those too).
void prefetchSiblings(const keelson::CompoundFile& source, const std::vector<std::uint32_t>& children, std::size_t k)
{
    constexpr std::size_t ahead = 2;
    const std::size_t to = std::min(children.size(), k + ahead + 1);
    // With ten children, k = 0 asks for records 0, 1 and 2, k = 1 for record 3 and k = 2 for
    // record 4, so no record is asked for twice in one pass.
    for (std::size_t i = k == 0 ? 0 : k + ahead; i < to; ++i) {
        const keelson::DirEntry& entry = source.dirEntries()[children[i]];
        const auto file = entry.data();
        // Only a hint is lost by passing over such an entry, while a pointer outside the file's
        // bytes must not be formed.
        if (entry.byteOffset() < 0 || static_cast<std::size_t>(entry.byteOffset()) + 128 > file.size())
            continue;
        const std::uint8_t* record = file.data() + entry.byteOffset();
        // A record is 128 bytes long, so its second half is asked for separately, as it usually
        // lies on another cache line.
        __builtin_prefetch(record);
        __builtin_prefetch(record + 64);
    }
}

// Appends "/" + name to `path` for the life of the object.
class PathStep {
public:
    // The length is taken before the append, so it marks where the parent's path ends.
    PathStep(std::string& path, std::string_view name) : path_(path), length_(path.size())
    {
        path_.append(1, '/').append(name);
    }
    // Runs on `continue` and on a throw as well, so the shared path is restored however the step
    // ends. Steps on one path must end in the reverse order of their creation, which nested scopes
    // ensure.
    ~PathStep() { path_.resize(length_); }
    PathStep(const PathStep&) = delete;
    PathStep& operator=(const PathStep&) = delete;

private:
    std::string& path_;
    std::size_t length_;
};

} // namespace

// Gives the stream bytes kept below `storage`; storages themselves add nothing. `path` must hold
// the storage's own path on entry, and holds it again on return.
std::uint64_t measureKeptTree(const keelson::DirEntry& storage, std::string& path, int depth,
    DirectoryVisitGuard& guard, SubsetSource& subset, const KeptTreeRules& rules)
{
    const keelson::CompoundFile& source = subset.cf;
    std::uint64_t total = 0;
    const std::vector<std::uint32_t>& children = subset.childIDs(storage);
    for (std::size_t k = 0; k < children.size(); ++k) {
        prefetchSiblings(source, children, k);
        const std::uint32_t id = children[k];
        const keelson::DirEntry& child = source.dirEntries()[id];
        const PathStep step(path, subset.checkedName(id));
        // Tested before the visit guard and before any descent, so a skipped storage's whole
        // subtree goes unvisited.
        if (rules.skipped(id, path))
            continue;
        checkDirectoryVisit(id, depth + 1, guard);
        std::uint64_t contribution = 0;
        if (child.isStorage()) {
            // A filler stands for the whole subtree: its one properties stream is counted and the
            // source's children are not walked, just as copyKeptTree writes it.
            if (const auto* filler = rules.filler(id, path))
                contribution = filler->propertiesStream.size();
            else
                contribution = measureKeptTree(child, path, depth + 1, guard, subset, rules);
        } else if (const auto* replacement = rules.replacement(id, path)) {
            contribution = replacement->size();
        } else if (const auto inPlace = source.streamBytesInPlace(child)) {
            // The size a reader would give, without walking out its chain.
            contribution = inPlace->size();
        } else {
            contribution = keelson::CFBStream(source, child).size();
        }
        total = addByteTotal(total, contribution, path);
    }
    return total;
}

namespace {

// The bytes of the source stream `child` (at `childPath`) into `stream`.
void copyStreamBytes(
    const keelson::DirEntry& child, CFBWriteStream& stream, const std::string& childPath, const KeptTreeCopy& copy)
{
    const keelson::CompoundFile& source = copy.source.cf;
    CopyTotals& totals = copy.totals;
    const std::size_t chunkSize = copy.chunkSize;
    const auto& isCancelled = copy.isCancelled;
    const auto& progress = copy.progress;
    const std::uint64_t plannedTotal = copy.plannedTotal;
    const auto& essencePrefix = copy.essencePrefix;
    auto& output = copy.output;

    // Version 3 readers ignore the size field's upper half.
    const std::uint64_t declared = source.sectorSize() == 512 ? (child.byteSize() & 0xFFFFFFFFu) : child.byteSize();
    // Without a prefix no stream counts as essence. One that does is added to both totals, so
    // essenceStreamBytes is a part of streamBytesCopied and not an addition to it.
    const bool isEssence = essencePrefix && childPath.starts_with(*essencePrefix);
    std::uint64_t remaining = 0;
    // Must be called once after each write with the exact count written: `remaining` both ends the
    // loops and gives the position of the next piece.
    const auto account = [&](std::size_t count) {
        remaining -= count;
        totals.streamBytesCopied = addByteTotal(totals.streamBytesCopied, count, childPath);
        if (isEssence)
            totals.essenceStreamBytes = addByteTotal(totals.essenceStreamBytes, count, childPath);
        report(progress, totals.streamBytesCopied, plannedTotal);
    };
    // Turns a shortfall into a refusal instead of a silently shortened copy: 100 bytes out of a
    // declared 120 are reported as 20 missing.
    const auto checkYielded = [&](std::uint64_t yielded) {
        if (yielded < declared)
            throw SourceStructureFailure::malformed(
                fmt::format("source stream {} yielded {} of its {} bytes: {} bytes missing", childPath, yielded,
                    declared, declared - yielded));
    };

    // A mini stream lying back to back in the file is written from the
    // file's own bytes, as a reader would yield them, in the same pieces.
    if (child.byteSize() < std::uint64_t{source.miniStreamCutoff()}) {
        if (const auto inPlace = source.streamBytesInPlace(child)) {
            remaining = inPlace->size();
            while (remaining > 0) {
                throwIfCancelled(isCancelled);
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkSize));
                // The offset is what has been written so far. Ten bytes in chunks of four go out
                // from offsets 0, 4 and 8, with counts 4, 4 and 2.
                stream.write(inPlace->subspan(inPlace->size() - remaining, count));
                account(count);
            }
            checkYielded(inPlace->size());
            return;
        }
    }

    keelson::CFBStream reader(source, child);
    const std::uint64_t size = reader.size();
    // Tested before the first byte is written, so an oversized stream fails at once and not after
    // gigabytes of copying.
    if (output.majorVersion() == 3 && size > version3StreamLimit)
        throw CFBWriteError::limitExceeded(
            fmt::format("stream size {} exceeds the 2 GiB limit of version 3 files", size));
    remaining = size;
    // Regular-sector streams are read a run of consecutive sectors at a time
    // and written as they are; the reader takes over where a run would leave
    // the file. The runs are read from the file into one buffer, as a copy
    // does: writing straight from the mapping made the kernel fault in and
    // walk every 4 KiB page of it, which cost twice the copy.
    if (!reader.isMiniStream()) {
        const auto file = source.data();
        std::vector<std::uint8_t> buffer;
        const auto sectorBytes = static_cast<std::uint64_t>(source.sectorSize());
        const auto& chain = reader.chain();
        std::size_t index = 0;
        while (remaining > 0 && index < chain.size()) {
            // Grows the run while sector numbers follow one another and the run still fits in a
            // chunk. For the chain 5, 6, 7, 20 with 512-byte sectors and a chunkSize of 1024, the
            // runs are 5 and 6, then 7, then 20.
            std::size_t run = 1;
            while (index + run < chain.size() && chain[index + run] == chain[index] + run
                && (run + 1) * sectorBytes <= chunkSize)
                ++run;
            // The header takes the place of one sector ahead of sector 0, hence the + 1: with
            // 512-byte sectors, sector 5 starts at byte 3072.
            const std::uint64_t offset = (std::uint64_t{chain[index]} + 1) * sectorBytes;
            // The last sector may be only partly used, so the length stops at the stream's end.
            const std::uint64_t length = std::min<std::uint64_t>(run * sectorBytes, remaining);
            // Written as a subtraction because offset + length could wrap; the first test keeps
            // the subtraction from going below zero.
            if (offset > file.size() || length > file.size() - offset)
                break;
            throwIfCancelled(isCancelled);
            if (buffer.size() < length)
                buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkSize)));
            const std::size_t got = source.buffer()->readAt(offset, buffer.data(), static_cast<std::size_t>(length));
            // Nothing of a short run has been written or accounted for yet, so the reader below
            // can begin again at the run's first byte.
            if (got < length)
                break;
            stream.write(std::span<const std::uint8_t>(buffer.data(), got));
            index += run;
            account(static_cast<std::size_t>(length));
        }
        // Places the reader at the first byte not yet written. When the runs covered the whole
        // stream nothing remains and the loop below does not start.
        reader.seek(size - remaining);
    }
    while (remaining > 0) {
        throwIfCancelled(isCancelled);
        const auto piece = reader.read(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkSize)));
        // An empty piece means the reader has no more to give; without this the loop would never
        // end. The check after the loop then decides whether what arrived is enough.
        if (piece.empty())
            break;
        stream.write(piece);
        account(piece.size());
    }
    checkYielded(size - remaining);
}

} // namespace

// `into` is the output entry already made for `storage`; this adds the children below it and
// leaves its own class and times to the caller. `path` and `depth` are those of `storage`, as in
// measureKeptTree.
void copyKeptTree(
    const keelson::DirEntry& storage, CFBWriteDirEntry& into, std::string& path, int depth, const KeptTreeCopy& copy)
{
    const keelson::CompoundFile& source = copy.source.cf;
    CopyTotals& totals = copy.totals;
    // Plain code-unit order of the names (the children table's own order);
    // every name is checked before any child is copied.
    const std::vector<std::uint32_t>& children = copy.source.childIDs(storage);
    std::vector<std::string_view> names;
    names.reserve(children.size());
    for (const std::uint32_t id : children) names.push_back(copy.source.checkedName(id));

    for (std::size_t k = 0; k < children.size(); ++k) {
        prefetchSiblings(source, children, k);
        const std::uint32_t id = children[k];
        const keelson::DirEntry& child = source.dirEntries()[id];
        const std::string_view name = names[k];
        const PathStep step(path, name);
        if (copy.rules.skipped(id, path))
            continue;
        throwIfCancelled(copy.isCancelled);
        checkDirectoryVisit(id, depth + 1, copy.guard);

        if (child.isStorage()) {
            if (const auto* filler = copy.rules.filler(id, path)) {
                // The storage takes its class and times from the filler, and nothing of the source
                // entry but its name and place.
                auto& entry = copy.output.addChildEntry(into, name, path, CFBWriteDirEntry::ObjectType::storage,
                    std::span<const std::uint8_t, 16>(filler->classID));
                putEntryFileTimes(entry, filler->createTime, filler->modifyTime);
                {
                    // The block ends the stream and cuts the path back before the total is raised,
                    // so an overflow is reported at the storage's own path.
                    const PathStep properties(path, "properties");
                    auto stream = copy.output.openChildStream(entry, "properties", path);
                    stream.write(filler->propertiesStream);
                }
                totals.streamBytesCopied =
                    addByteTotal(totals.streamBytesCopied, filler->propertiesStream.size(), path);
                report(copy.progress, totals.streamBytesCopied, copy.plannedTotal);
                continue;
            }
            // This rule changes the class alone; the times and the children still come from the
            // source.
            const auto* otherClass = copy.rules.storageClass(id, path);
            const auto clsid = otherClass ? *otherClass : child.clsid();
            auto& entry = copy.output.addChildEntry(
                into, name, path, CFBWriteDirEntry::ObjectType::storage, std::span<const std::uint8_t, 16>(clsid));
            putEntryFileTimes(entry, entryFileTime(child, 100), entryFileTime(child, 108));
            copyKeptTree(child, entry, path, depth + 1, copy);
            continue;
        }

        auto stream = copy.output.openChildStream(into, name, path);
        const auto clsid = child.clsid();
        // An all-zero class is not copied, so setCLSID is called only when the source stream
        // really carries one.
        if (std::any_of(clsid.begin(), clsid.end(), [](std::uint8_t b) { return b != 0; }))
            stream.entry().setCLSID(std::span<const std::uint8_t, 16>(clsid));
        putEntryFileTimes(stream.entry(), entryFileTime(child, 100), entryFileTime(child, 108));

        // Looked up after the entry is set up, so a replaced stream keeps the source's name, class
        // and times and differs only in its bytes. They go out in one write, with one progress
        // report.
        if (const auto* replacement = copy.rules.replacement(id, path)) {
            stream.write(*replacement);
            totals.streamBytesCopied = addByteTotal(totals.streamBytesCopied, replacement->size(), path);
            report(copy.progress, totals.streamBytesCopied, copy.plannedTotal);
            continue;
        }
        copyStreamBytes(child, stream, path, copy);
    }
}

} // namespace keelsonwrite
