/*
 * Feeds the property, index and identifier decoders from two sources: the streams of an opened
 * container, found by walking its directory tree, and a single raw buffer. Both decode property
 * streams through a context that pairs a container with a catalog of property definitions and the
 * built-in typedefs. The container walk loads the meta-dictionary before it decodes any stream,
 * and guards its reads and decodes separately, so one damaged stream or storage does not end the
 * walk.
 */
#include "tests/fuzz/PropertyFuzzEntry.h"

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/IndexStream.h"
#include "Keelson/storage/MobID.h"
#include "Keelson/storage/MetaDictionary.h"
#include "Keelson/storage/PropertyDecodeContext.h"
#include "Keelson/storage/PropertyStream.h"
#include "tests/support/CFBBuilder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace keelson;

// A document without an object model: no cached objects, no sink.
class FuzzDecodeContext final : public PropertyDecodeContext {
public:
    // The built-in definitions are registered up front, so the catalog is usable even when no
    // meta-dictionary is loaded, as in fuzzPropertyBytes.
    explicit FuzzDecodeContext(const CompoundFile& file) : file_(file) { catalog_.registerBuiltins(); }

    const CompoundFile& compoundFile() const override { return file_; }
    const PropertyCatalog& propertyCatalog() const override { return catalog_; }
    PropertyCatalog& mutablePropertyCatalog() override { return catalog_; }
    const TypedefRegistry& typedefRegistry() const override { return registry_; }
    DiagnosticsSink* diagnostics() override { return nullptr; }
    bool sequenceWalkActive() const override { return false; }
    std::optional<CachedObject> cachedObject(const std::string&) const override { return std::nullopt; }
    void setSlotsIndexUnreadable(const std::string&) override {}
    void setMetaDictionary(MetaDictionaryData) override {}

private:
    // Held by reference, so the container must outlive the context.
    const CompoundFile& file_;
    const TypedefRegistry& registry_ = TypedefRegistry::builtins();
    PropertyCatalog catalog_;
};

// A throwing call leaves no result behind, so callers that need one assign to a variable outside
// the lambda and look at it afterwards.
template <class Call>
void expectingDecodeErrors(Call call) {
    try {
        call();
    } catch (const AAFPropertyError&) {
    } catch (const CFBError&) {
    }
}

// The three index layouts; which one a stream holds is known only from its name.
void parseAsIndex(std::span<const std::uint8_t> bytes) {
    expectingDecodeErrors([&] { (void)IndexStream::parseVectorIndex(bytes); });
    expectingDecodeErrors([&] { (void)IndexStream::parseSetIndex(bytes); });
    expectingDecodeErrors([&] { (void)IndexStream::parseWeakRefArrayIndex(bytes); });
}

// Identifier parsers and the UTF-16 decoder on raw text.
void parseAsText(std::span<const std::uint8_t> bytes) {
    (void)decodeUTF16LE(bytes);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    try {
        const AUID auid = AUID::parse(text);
        // The printed form of a parsed AUID must parse back to an equal value; a mismatch aborts,
        // which no handler here can swallow.
        if (AUID::parse(auid.description()) != auid) std::abort();
    } catch (const AAFPropertyError&) {
    }
    (void)canonicalMobIDHex(text);
    if (bytes.size() >= 32) (void)MobID(bytes.first(32)).description();
}

// The decoders need a document to stand in; an empty, valid container is
// opened once per process from a memory-backed file of its own.
const CompoundFile& emptyContainer() {
    // CompoundFile takes a path, so the memory file is reached through its /proc/self/fd name. A
    // failed or short write aborts, since the container would be incomplete.
    static const std::unique_ptr<CompoundFile> file = [] {
        const auto bytes = testsupport::CFBBuilder().build().bytes;
        const int fd = ::memfd_create("property_fuzz", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        return std::make_unique<CompoundFile>("/proc/self/fd/" + std::to_string(fd));
    }();
    return *file;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The length test comes first because the subtraction would wrap for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

void fuzzProperties(const keelson::CompoundFile& file) {
    FuzzDecodeContext context(file);
    expectingDecodeErrors([&] { MetaDictionary::load(context); });

    const auto root = file.entry("/");
    if (!root) {
        return;
    }
    // Damaged links can lead from a storage back to one already seen. Expanding each directory ID
    // once makes the loop end, and the explicit stack keeps deep nesting off the call stack.
    std::set<std::uint32_t> visited;
    std::vector<std::pair<std::string, DirEntry>> pending{{"/", *root}};
    while (!pending.empty()) {
        const std::string path = std::move(pending.back().first);
        const DirEntry entry = std::move(pending.back().second);
        pending.pop_back();
        if (!visited.insert(entry.dirID()).second) {
            continue;
        }
        // Stays null when children() throws, and that storage is then skipped.
        const std::map<std::string, DirEntry>* children = nullptr;
        expectingDecodeErrors([&] { children = &file.children(entry); });
        if (!children) {
            continue;
        }
        for (const auto& [name, child] : *children) {
            // The root path already ends in a slash: this gives /Header-2, then
            // /Header-2/properties below it.
            const std::string childPath = path == "/" ? "/" + name : path + "/" + name;
            if (child.isStorage()) {
                pending.emplace_back(childPath, child);
                continue;
            }
            if (name == "properties") {
                expectingDecodeErrors([&] {
                    // The stream is read by its own path but decoded under its storage's path,
                    // /Header-2 for /Header-2/properties.
                    const auto bytes = file.stream(childPath).readAll();
                    (void)decodePropertyStream(bytes, context.propertyCatalog(), context.typedefRegistry(), &context, path);
                });
            } else if (endsWith(name, " index")) {
                // The index format is not known from the name: try all three.
                std::vector<std::uint8_t> bytes;
                expectingDecodeErrors([&] { bytes = file.stream(childPath).readAll(); });
                parseAsIndex(bytes);
            }
        }
    }
}

void fuzzPropertyBytes(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    static FuzzDecodeContext context(emptyContainer());
    expectingDecodeErrors([&] {
        (void)decodePropertyStream(bytes, context.propertyCatalog(), context.typedefRegistry(), &context, "/Header-2");
    });
    parseAsIndex(bytes);
    parseAsText(bytes);
}
