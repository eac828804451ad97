/*
 * Drives the compound file reader from the raw bytes to the last stream. The input becomes a file
 * path, the directory tree is walked from its first entry with every stream read on the way, and
 * the property decoder then runs on the same open file. An abort marks a broken promise of the
 * reader, while a CFBError just ends the attempt.
 */
#include "tests/fuzz/ContainerFuzzEntry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/PropertyFuzzEntry.h"

namespace {

using namespace keelson;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kMaxDepth = 64;

void readWhole(CFBStream& stream) {
    std::uint64_t total = 0;
    for (;;) {
        const auto part = stream.read(kReadChunk);
        if (part.empty()) break;
        total += part.size();
        // Checked after each part, so a stream that never ends aborts here and does not hang the
        // run.
        if (total > stream.size()) std::abort(); // a stream never yields more than its size
    }
    stream.seek(stream.size() / 2);
    (void)stream.read(17);
}

void walk(const CompoundFile& file, const DirEntry& entry, std::unordered_set<std::uint32_t>& visited, int depth) {
    // The set of IDs stops sibling or child links that loop back; the depth limit protects the
    // call stack on long chains of distinct entries.
    if (depth > kMaxDepth || !visited.insert(entry.dirID()).second) return;
    (void)entry.clsid();
    for (const auto& [name, child] : file.children(entry)) {
        if (child.objectType() == CFBObjectType::stream) {
            CFBStream stream(file, child);
            readWhole(stream);
        }
        walk(file, child, visited, depth + 1);
        (void)file.entry(name);
    }
}

} // namespace

void fuzzContainer(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzInputPath(data, size);
    // Lives outside the try block so that the entries of a refused file are counted too.
    DiagnosticsSink sink;
    try {
        CompoundFile file(path, &sink);
        std::unordered_set<std::uint32_t> visited;
        walk(file, file.dirEntries().front(), visited, 0);
        CFBStream root(file, file.dirEntries().front());
        readWhole(root);
        fuzzProperties(file);
        (void)file.entry("/Header-2/properties");
        (void)file.entry("//");
    } catch (const CFBError&) {
        // Refused files are an expected outcome.
    }
    if (sink.entries().size() > DiagnosticsSink::maxEntriesWithOverflow) std::abort();
    (void)sink.exportDictionaries();
}
