// libFuzzer entry for the reading library: every input goes through each entry
// function in turn. Add a reader by adding a function to kEntries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "Keelson/storage/AUID.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "Keelson/storage/MobID.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/HelperProtocolFuzzEntry.h"
#include "tests/fuzz/ModelFuzzEntry.h"
#include "tests/fuzz/MxfFuzzEntry.h"
#include "tests/fuzz/ParseFuzzEntry.h"
#include "tests/fuzz/PropertyFuzzEntry.h"
#include "tests/fuzz/WalkerFuzzEntry.h"

namespace {

using namespace keelson;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kMaxDepth = 64;

// Reads to the first empty part, which marks the end. The running total is compared after each
// part, so a stream that keeps producing data aborts as soon as it passes its stated size.
void readWhole(CFBStream& stream) {
    std::uint64_t total = 0;
    for (;;) {
        const auto part = stream.read(kReadChunk);
        if (part.empty()) break;
        total += part.size();
        if (total > stream.size()) std::abort(); // a stream never yields more than its size
    }
    // A jump back from the end into the middle, then a short read: a 5000-byte stream continues at
    // 2500, away from any chunk boundary.
    stream.seek(stream.size() / 2);
    (void)stream.read(17);
}

void walk(const CompoundFile& file, const DirEntry& entry, std::unordered_set<std::uint32_t>& visited, int depth) {
    // The root has depth 0, so entries down to depth 64 are still read. insert() reports false for
    // an ID seen before, which ends loops in the directory links.
    if (depth > kMaxDepth || !visited.insert(entry.dirID()).second) return;
    (void)entry.clsid();
    for (const auto& [name, child] : file.children(entry)) {
        if (child.objectType() == CFBObjectType::stream) {
            CFBStream stream(file, child);
            readWhole(stream);
        }
        // Called for streams as well as storages, so children that a damaged file hangs below a
        // stream are visited too.
        walk(file, child, visited, depth + 1);
        (void)file.entry(name);
    }
}

void fuzzContainer(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzInputPath(data, size);
    DiagnosticsSink sink;
    try {
        // Local to the try block, so it is gone before a later entry replaces the bytes behind the
        // shared path.
        CompoundFile file(path, &sink);
        std::unordered_set<std::uint32_t> visited;
        walk(file, file.dirEntries().front(), visited, 0);
        CFBStream root(file, file.dirEntries().front());
        readWhole(root);
        // Runs on the file already open here, which is why the property fuzzer has no place of its
        // own in kEntries.
        fuzzProperties(file);
        (void)file.entry("/Header-2/properties");
        (void)file.entry("//");
    } catch (const CFBError&) {
        // Refused files are an expected outcome.
    }
    if (sink.entries().size() > DiagnosticsSink::maxEntriesWithOverflow) std::abort();
    (void)sink.exportDictionaries();
}

// Identifier parsers and the UTF-16 decoder on raw text.
void fuzzText(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)decodeUTF16LE(bytes);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const AUID auid = AUID::parse(text);
        // Any accepted spelling must survive being written out in the standard form and parsed
        // again. Refused text throws and is ignored.
        if (AUID::parse(auid.description()) != auid) std::abort();
    } catch (const AAFPropertyError&) {
    }
    (void)canonicalMobIDHex(text);
    // first(32) needs at least 32 bytes, so shorter input skips this step.
    if (size >= 32) (void)MobID(bytes.first(32)).description();
}

using Entry = void (*)(const std::uint8_t*, std::size_t);
// The order is the order of the calls. Every function must take any input, including an empty one,
// because none of them can pick its own.
constexpr Entry kEntries[] = {fuzzContainer, fuzzText, fuzzModel, fuzzWalker, fuzzParse, fuzzMxf, fuzzHelperProtocol};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (Entry entry : kEntries) entry(data, size);
    return 0;
}
