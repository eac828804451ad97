/*
 * Reads the class and property definitions stored under MetaDictionary-1 into a MetaDictModel and
 * refuses a source whose records contradict each other. readMetaDictionary loads the table of
 * referenced property paths, walks the ClassDefinitions set index and, for each class, checks
 * identity and parent before readClassProperties does the same for its property definitions. Index
 * keys, storage names and stored Identifications must all agree. Problems found by these checks go
 * through refuse() as malformed-source failures that mostly name the storage path, while an absent
 * dictionary just gives an empty model.
 */
#include "KeelsonWrite/SourceMetaDictionary.h"

#include "KeelsonWrite/SourceStructureFailure.h"

#include "Keelson/storage/ByteReaders.h"
#include "KeelsonWrite/StoredForms.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

namespace keelsonwrite {

namespace {

constexpr std::uint16_t pidClassDefinitions = 0x0003;
constexpr std::uint16_t pidIdentification = 0x0005;
constexpr std::uint16_t pidMetaName = 0x0006;
constexpr std::uint16_t pidParentClass = 0x0008;
constexpr std::uint16_t pidProperties = 0x0009;
constexpr std::uint16_t pidLocalIdentification = 0x000D;

constexpr std::uint16_t formWeakObjectRef = 0x02;

// A 2-byte tag, a 2-byte key pid, a 1-byte key size and a 16-byte key: 2 + 2 + 1 + 16 = 21.
constexpr std::size_t weakRefSize = 21;

// Marked noreturn because callers go on to dereference the value they have just tested, with no
// else branch.
[[noreturn]] void refuse(std::string text)
{
    throw SourceStructureFailure::malformed(std::move(text));
}

// Finds a child by name only. Whether it is a storage or a stream is not looked at, so each caller
// tests that itself.
std::optional<keelson::DirEntry> childOf(SubsetSource& source, const keelson::DirEntry& parent, const std::string& name)
{
    const auto& children = source.cf.children(parent);
    const auto found = children.find(name);
    if (found == children.end())
        return std::nullopt;
    return found->second;
}

// An absent property and one of another length both give none, which lets callers report them with
// one message.
std::optional<StoredAUID> sixteenBytes(const std::optional<RawProperty>& property)
{
    if (!property || property->data.size() != 16)
        return std::nullopt;
    StoredAUID id{};
    std::copy(property->data.begin(), property->data.end(), id.begin());
    return id;
}

std::string pathText(const std::vector<std::uint16_t>& pids)
{
    return fmt::format("[{}]", fmt::join(pids, ", "));
}

void readClassProperties(SubsetSource& source, const keelson::DirEntry& classStorage, const std::string& classPath,
                         const RawPropertyStream& classProperties, const StoredAUID& classID, MetaDictModel& model)
{
    const auto properties = classProperties.property(pidProperties);
    // A class without its own properties is valid and adds nothing to the model.
    if (!properties)
        return;
    if (properties->format != formStrongRefSet)
        refuse(fmt::format("ClassDefinition {} Properties has stored form 0x{:x}, expected a strong-ref set", classPath,
                           properties->format));
    const std::string setName = decodeUTF16String(properties->data);
    const StrongRefSetIndex index = readMetaDictionarySetIndex(setName, classStorage, classPath, "Properties", source);

    // Both sets live for one class only, so repeats are refused within a class, not across
    // classes. A repeated insertion key would lead to the same member storage twice; a repeated
    // member key would define the same property twice.
    std::set<std::uint32_t> seenKeys;
    std::set<std::vector<std::uint8_t>> seenIDs;
    for (const auto& entry : index.entries) {
        const std::string member = memberStorageName(setName, entry.localKey);
        const std::string memberPath = classPath + "/" + member;
        if (!seenKeys.insert(entry.localKey).second)
            refuse(fmt::format("Properties set index of {} has a duplicate insertion key {}", classPath, entry.localKey));
        if (!seenIDs.insert(entry.keyBytes).second)
            refuse(fmt::format("Properties set index of {} has a duplicate member key {}", classPath,
                               identifierHex(entry.keyBytes)));
        const auto storage = childOf(source, classStorage, member);
        if (!storage || !storage->isStorage())
            refuse(fmt::format("Properties set index of {} names a missing member storage {}", classPath, memberPath));
        const RawPropertyStream definition = readMetaDictionaryProperties(*storage, memberPath, source);
        const auto identification = sixteenBytes(definition.property(pidIdentification));
        if (!identification)
            refuse(fmt::format("PropertyDefinition {} lacks a 16-byte Identification", memberPath));
        // The identity is stored twice, as the index key and inside the member. If they differ,
        // the index leads to the wrong storage and neither can be relied on.
        if (!std::equal(identification->begin(), identification->end(), entry.keyBytes.begin(), entry.keyBytes.end()))
            refuse(fmt::format("PropertyDefinition {} Identification {} differs from its set index key {} "
                               "(storage/key mismatch)",
                               memberPath, identifierHex(*identification), identifierHex(entry.keyBytes)));
        const auto local = definition.property(pidLocalIdentification);
        if (!local || local->data.size() != 2)
            refuse(fmt::format("PropertyDefinition {} lacks a 2-byte LocalIdentification", memberPath));
        const auto name = definition.property(pidMetaName);
        // A missing name is tolerated and stored as an empty string, unlike the two
        // identifications, which are required.
        model.propertyDefs.push_back({keelson::readUInt16LE(local->data, 0), *identification, classID,
                                      name ? decodeUTF16String(name->data) : std::string(), memberPath});
    }
}

} // namespace

std::string identifierHex(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(2 * bytes.size());
    for (std::uint8_t b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

RawPropertyStream readMetaDictionaryProperties(const keelson::DirEntry& entry, const std::string& path,
                                               SubsetSource& source)
{
    std::optional<RawPropertyStream> properties;
    try {
        // Failures while reading are given the dictionary path, which the original message may
        // lack. The test for an absent stream stays outside the try block so that its own message
        // is not wrapped a second time.
        properties = readPropertiesStream(entry, source);
    } catch (const std::exception& e) {
        refuse("MetaDictionary unreadable at " + path + "/properties: " + e.what());
    }
    if (!properties)
        refuse("MetaDictionary storage " + path + " has no properties stream");
    return std::move(*properties);
}

StrongRefSetIndex readMetaDictionarySetIndex(const std::string& setName, const keelson::DirEntry& storage,
                                             const std::string& storagePath, const std::string& label,
                                             SubsetSource& source)
{
    // The index of a set is a stream beside its members, named after the set with " index" added.
    const std::string streamName = setName + " index";
    const std::string streamPath = storagePath + "/" + streamName;
    const auto stream = childOf(source, storage, streamName);
    if (!stream || stream->objectType() != keelson::CFBObjectType::stream)
        refuse(label + " set index stream missing at " + streamPath);
    StrongRefSetIndex index;
    try {
        index = StrongRefSetIndex::parseSet(readWholeStream(*stream, source));
    } catch (const std::exception& e) {
        refuse(label + " set index unreadable at " + streamPath + ": " + e.what());
    }
    // Callers copy and compare keys as 16-byte identifications, so an index keyed by another pid
    // or size is turned away here.
    if (index.keyPID != pidIdentification || index.keySize != 16)
        refuse(fmt::format("{} set index at {} is keyed by pid 0x{:x} / {} bytes; expected MetaDefinition::Identification "
                           "(0x5) / 16",
                           label, streamPath, index.keyPID, index.keySize));
    return index;
}

// Decodes a 7-byte header (byte order, 2-byte path count, 4-byte pid count) followed by 2-byte
// pids, where a zero ends each path. The pids 1, 3, 0, 1, 2, 0 give the paths [1, 3] and [1, 2],
// with a path count of 2, a pid count of 6 and 19 bytes in all. The position of a path in the
// result is the tag that weak references use.
std::vector<std::vector<std::uint16_t>> readReferencedProperties(SubsetSource& source, const keelson::DirEntry& root)
{
    const auto stream = childOf(source, root, "referenced properties");
    // An absent stream gives an empty table. That is not an error in itself, but every tag looked
    // up in it is then out of range.
    if (!stream || stream->isStorage())
        return {};
    const std::vector<std::uint8_t> bytes = readWholeStream(*stream, source);
    const std::size_t n = bytes.size();
    // The length is tested first, so bytes[0] is not touched in an empty stream. Seven bytes, a
    // header with no pids, is enough.
    if (n <= 6 || bytes[0] != 0x4C)
        refuse(fmt::format("/referenced properties is malformed ({} bytes, byte order 0x{})", n,
                           n == 0 ? std::string("-") : fmt::format("{:x}", bytes[0])));
    const std::uint16_t pathCount = keelson::readUInt16LE(bytes, 1);
    const std::uint32_t pidCount = keelson::readUInt32LEBytes(bytes, 3);
    // Computed in 64 bits because doubling a large declared count could wrap in 32 bits and appear
    // to match. The declared count includes the terminating zeros.
    if (std::uint64_t{n} != 7 + 2 * std::uint64_t{pidCount})
        refuse(fmt::format("/referenced properties declares {} pids but holds {} bytes", pidCount, n - 7));

    std::vector<std::vector<std::uint16_t>> paths;
    std::vector<std::uint16_t> current;
    bool open = false;
    for (std::size_t i = 0; i < pidCount; ++i) {
        const std::uint16_t pid = keelson::readUInt16LE(bytes, 7 + 2 * i);
        if (pid == 0) {
            // Two zeros in a row store an empty path, which keeps the tags of later paths in step.
            // The clear() puts the moved-from vector into a known state before it is filled again.
            paths.push_back(std::move(current));
            current.clear();
            open = false;
        } else {
            current.push_back(pid);
            open = true;
        }
    }
    // `open` catches a last path that lacks its terminating zero, which the count alone would not
    // tell apart from a wrong header.
    if (open || paths.size() != pathCount)
        refuse(fmt::format("/referenced properties declares {} paths but encodes {}", pathCount, paths.size()));
    return paths;
}

MetaDictModel readMetaDictionary(SubsetSource& source, const keelson::DirEntry& root)
{
    MetaDictModel model;
    const auto metaDictionary = childOf(source, root, "MetaDictionary-1");
    if (!metaDictionary)
        return model;
    if (!metaDictionary->isStorage())
        refuse("MetaDictionary-1 is not a storage");
    const std::string metaPath = "/MetaDictionary-1";
    const RawPropertyStream metaProperties = readMetaDictionaryProperties(*metaDictionary, metaPath, source);
    const auto classDefinitions = metaProperties.property(pidClassDefinitions);
    if (!classDefinitions)
        return model;
    if (classDefinitions->format != formStrongRefSet)
        refuse(fmt::format("MetaDictionary::ClassDefinitions has stored form 0x{:x}, expected a strong-ref set",
                           classDefinitions->format));
    // Read only once ClassDefinitions is known to exist, as the table serves only to check the
    // ParentClass tags below.
    const auto referenced = readReferencedProperties(source, root);
    const std::string setName = decodeUTF16String(classDefinitions->data);
    const StrongRefSetIndex index = readMetaDictionarySetIndex(setName, *metaDictionary, metaPath, "ClassDefinitions", source);

    // The property path every ParentClass must point into: pid 1 on the root, then pid 3, the
    // class definitions set itself.
    const std::vector<std::uint16_t> classDefinitionsPath{1, 3};
    std::set<std::uint32_t> seenKeys;
    for (const auto& entry : index.entries) {
        const std::string member = memberStorageName(setName, entry.localKey);
        const std::string classPath = metaPath + "/" + member;
        if (!seenKeys.insert(entry.localKey).second)
            refuse(fmt::format("ClassDefinitions set index has a duplicate insertion key {} ({})", entry.localKey, member));
        StoredAUID key{};
        std::copy(entry.keyBytes.begin(), entry.keyBytes.end(), key.begin()); // 16 bytes: checked by the index reader
        // pathByClass also serves as the record of identities already seen, since each class that
        // passes its checks is entered before the next one is read. The name is optional, so the
        // message falls back to the hex form of the key.
        if (const auto earlier = model.pathByClass.find(key); earlier != model.pathByClass.end()) {
            const auto name = model.nameByClass.find(key);
            refuse(fmt::format("ClassDefinitions set index has a duplicate member key (class identity {}) at {} and {}",
                               name != model.nameByClass.end() ? name->second : identifierHex(key), member,
                               earlier->second));
        }
        const auto storage = childOf(source, *metaDictionary, member);
        if (!storage || !storage->isStorage())
            refuse("ClassDefinitions set index names a missing member storage " + classPath);
        const RawPropertyStream classProperties = readMetaDictionaryProperties(*storage, classPath, source);

        const auto identification = sixteenBytes(classProperties.property(pidIdentification));
        if (!identification)
            refuse("ClassDefinition " + classPath + " lacks a 16-byte Identification");
        // Checked before anything is stored, so the maps are keyed only by identities that the
        // index and the record agree on.
        if (*identification != key)
            refuse(fmt::format("ClassDefinition {} Identification {} differs from its set index key {} (storage/key mismatch)",
                               classPath, identifierHex(*identification), identifierHex(key)));
        const auto parent = classProperties.property(pidParentClass);
        if (!parent)
            refuse("ClassDefinition " + classPath + " lacks ParentClass (MS-01 \u00a727.2: required)");
        if (parent->format != formWeakObjectRef)
            refuse(fmt::format("ClassDefinition {} ParentClass has stored form 0x{:x}, expected a weak object reference",
                               classPath, parent->format));
        const auto& value = parent->data;
        // The exact size is required and tested before value[4] is read. For values under 5 bytes
        // the message gives the key size as -1, because that byte does not exist.
        if (value.size() != weakRefSize || value[4] != 16)
            refuse(fmt::format("ClassDefinition {} ParentClass is not a 16-byte weak reference ({} bytes, key size {})",
                               classPath, value.size(), value.size() < 5 ? -1 : int{value[4]}));
        const std::uint16_t keyPID = keelson::readUInt16LE(value, 2);
        if (keyPID != pidIdentification)
            refuse(fmt::format("ClassDefinition {} ParentClass is keyed by pid 0x{:x}, expected Identification (0x5)",
                               classPath, keyPID));
        const std::uint16_t tag = keelson::readUInt16LE(value, 0);
        // The range test guards the lookup beside it. A tag that selects another path would mean
        // the key belongs to some other set, not to a class.
        if (tag >= referenced.size() || referenced[tag] != classDefinitionsPath)
            refuse(fmt::format("ClassDefinition {} ParentClass referenced-property tag {} does not name "
                               "Root::MetaDictionary \u2192 ClassDefinitions ({})",
                               classPath, tag,
                               tag < referenced.size() ? "path " + pathText(referenced[tag])
                                                       : fmt::format("out of range, {} paths", referenced.size())));

        StoredAUID parentKey{};
        std::copy(value.begin() + 5, value.end(), parentKey.begin());
        // Only the key of the parent is recorded. It is not looked up here, so a class may come
        // before its parent in the index, and code that follows parents has to handle a key with
        // no entry.
        model.parentByClass[key] = parentKey;
        model.pathByClass[key] = classPath;
        if (const auto name = classProperties.property(pidMetaName))
            model.nameByClass[key] = decodeUTF16String(name->data);

        // Appends to the shared model, so propertyDefs ends up grouped by class in index order,
        // each entry carrying the identity of its class.
        readClassProperties(source, *storage, classPath, classProperties, key, model);
    }
    return model;
}

} // namespace keelsonwrite
