/*
 * Reads property streams and names out of the source compound file, and refuses names that would
 * be ambiguous in a slash-joined path. The property readers share one lookup, which parses bytes
 * in place where it can and otherwise copies the whole stream; they differ in the result type and
 * in which failures they let through. Entry names are tested both as decoded text and as raw
 * record bytes, because a NUL is looked for in the stored units. SubsetSource remembers the
 * directory IDs that passed, so repeated lookups skip the test.
 */
#include "KeelsonWrite/SubsetSource.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/SourceStructureFailure.h"

#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/CFBStream.h"

#include <fmt/format.h>

namespace keelsonwrite {

namespace {

// In a 128-byte directory record the name field takes the first 64 bytes, and its length, counted
// in bytes, follows directly.
constexpr std::size_t nameLengthOffset = 64;
constexpr std::size_t maxNameBytes = 64;

// True when a zero UTF-16 unit stands before the end, once trailing zero units are
// dropped.
bool hasInteriorNul(std::span<const std::uint8_t> bytes)
{
    // Clears the low bit so that only whole UTF-16 units are compared: 5 bytes count as 4.
    std::size_t length = bytes.size() & ~std::size_t{1};
    while (length >= 2 && bytes[length - 1] == 0 && bytes[length - 2] == 0)
        length -= 2;
    // Steps by whole units, so zero bytes from two neighbouring units never pass for a NUL. 41 00
    // 00 00 42 00 gives true at i = 2; 41 00 00 00 was already cut to 41 00 and gives false.
    for (std::size_t i = 0; i + 1 < length; i += 2)
        if (bytes[i] == 0 && bytes[i + 1] == 0)
            return true;
    return false;
}

} // namespace

namespace {

// parse(bytes) or parse(bytes, owned copy) of the storage's "properties"
// stream; none when it has none (or the child of that name is a storage).
template <class Parse>
auto parsePropertiesStream(const keelson::DirEntry& storage, SubsetSource& source, Parse&& parse)
    -> std::optional<decltype(parse(std::span<const std::uint8_t>{}, std::vector<std::uint8_t>{}))>
{
    const auto found = source.cf.findChild(storage, "properties");
    if (!found || found->isStorage())
        return std::nullopt;
    // Most lie back to back in the file: parsed where they are.
    if (const auto inPlace = source.cf.streamBytesInPlace(*found))
        return parse(*inPlace, {});
    auto bytes = readWholeStream(*found, source);
    const std::span<const std::uint8_t> view(bytes);
    return parse(view, std::move(bytes));
}

} // namespace

std::optional<RawPropertyStream> readPropertiesStream(const keelson::DirEntry& storage, SubsetSource& source)
{
    return parsePropertiesStream(storage, source,
        [](std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>) { return RawPropertyStream::parse(bytes); });
}

std::optional<PropertyStreamView> readPropertiesView(const keelson::DirEntry& storage, SubsetSource& source)
{
    return parsePropertiesStream(
        storage, source, [](std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> owned) {
            // For a stream parsed in place `owned` is empty and the bytes belong to source.cf, so
            // the view must not outlive the source. Otherwise the copy travels with the view;
            // moving a vector keeps its buffer, so `bytes` still points into it.
            return PropertyStreamView::parse(bytes, std::move(owned));
        });
}

std::optional<RawPropertyStream> readPropertiesLenient(const keelson::DirEntry& storage, SubsetSource& source)
{
    try {
        return readPropertiesStream(storage, source);
    } catch (const SourceStructureFailure&) {
        // Handlers are tried in order, so this one has to come before the general one, which could
        // otherwise turn a structure failure into none.
        throw;
    } catch (const std::exception&) {
        // Failures while finding or reading the stream end here too, so none does not prove that
        // the stream is absent.
        return std::nullopt;
    }
}

std::vector<std::vector<std::uint16_t>> readReferencedProperties(SubsetSource& source)
{
    const auto root = sourceRootEntry(source);
    std::vector<std::vector<std::uint16_t>> paths;
    const auto& children = source.cf.children(root);
    const auto found = children.find("referenced properties");
    if (found == children.end() || found->second.objectType() != keelson::CFBObjectType::stream)
        return paths;
    const auto bytes = readWholeStream(found->second, source);
    if (bytes.size() <= 6 || bytes[0] != 0x4C)
        return paths;
    // The count takes bytes 3 to 6, which is why at least 7 bytes were required above.
    const std::uint32_t count = keelson::readUInt32LE(bytes, 3);
    std::vector<std::uint16_t> current;
    std::uint64_t read = 0;
    // The count covers 16-bit units, terminators included, not paths: a count of 3 with units 5,
    // 6, 0 yields the single path {5, 6}. A count larger than the stream stops at its last whole
    // unit.
    for (std::size_t offset = 7; offset + 2 <= bytes.size() && read < count; offset += 2, ++read) {
        const std::uint16_t pid = keelson::readUInt16LE(bytes, offset);
        if (pid == 0) {
            paths.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(pid);
        }
    }
    // A path still waiting for its zero terminator is left out.
    return paths;
}

std::vector<std::uint8_t> readWholeStream(const keelson::DirEntry& stream, SubsetSource& source)
{
    keelson::CFBStream reader(source.cf, stream);
    return reader.readAll();
}

std::string_view SubsetSource::checkedName(std::uint32_t id)
{
    if (id < nameChecked_.size() && nameChecked_[id])
        return cf.entryName(id);
    const std::string_view name = checkedEntryName(cf, cf.dirEntries().at(id));
    if (nameChecked_.empty())
        nameChecked_.assign(cf.dirEntries().size(), false);
    // Marked only after the check has returned, so a refused name stays unmarked and is refused
    // again on the next call.
    if (id < nameChecked_.size())
        nameChecked_[id] = true;
    return name;
}

std::string checkedEntryName(const keelson::DirEntry& entry)
{
    std::string name = entry.name();
    checkEntryName(entry, name);
    return name;
}

std::string_view checkedEntryName(const keelson::CompoundFile& file, const keelson::DirEntry& entry)
{
    const std::string_view name = file.entryName(entry.dirID());
    checkEntryName(entry, name);
    return name;
}

void checkEntryName(const keelson::DirEntry& entry, std::string_view name)
{
    const auto file = entry.data();
    bool nul = false;
    if (entry.byteOffset() >= 0 && static_cast<std::size_t>(entry.byteOffset()) + 128 <= file.size()) {
        const auto record = file.subspan(static_cast<std::size_t>(entry.byteOffset()), 128);
        const std::size_t length = keelson::readUInt16LE(record, nameLengthOffset);
        // The length may include the terminator, as in 4 bytes for "A"; hasInteriorNul drops it
        // before looking.
        if (length >= 1 && length <= maxNameBytes)
            nul = hasInteriorNul(record.first(length));
    }
    if (nul || name.find('/') != std::string::npos)
        throw SourceStructureFailure::malformed(
            fmt::format("directory entry {} has a name holding \"/\" or NUL: {}", entry.dirID(), name));
}

std::string checkedReferenceName(const std::vector<std::uint8_t>& value, std::uint16_t pid)
{
    std::string name = keelson::decodeUTF16LE(value);
    if (hasInteriorNul(value) || name.find('/') != std::string::npos)
        throw SourceStructureFailure::malformed(
            fmt::format("stored name of property 0x{:x} holds \"/\" or NUL: {}", pid, name));
    return name;
}

keelson::DirEntry sourceRootEntry(SubsetSource& source)
{
    auto root = source.cf.entry("/");
    if (!root)
        throw CFBWriteError::notFound("source root entry");
    return *root;
}

std::optional<keelson::DirEntry> childNamed(SubsetSource& source, const keelson::DirEntry& parent, const std::string& name)
{
    return source.cf.child(parent, name);
}

} // namespace keelsonwrite
