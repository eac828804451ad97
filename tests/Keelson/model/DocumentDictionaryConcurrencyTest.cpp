#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Keelson/model/DocumentDictionary.h"

namespace keelson {
namespace {

// Every thread shares half of its keys with the others.
std::string keyText(int thread, int i) {
    return i % 2 == 0 ? "shared_" + std::to_string(i) : "own_" + std::to_string(thread) + "_" + std::to_string(i);
}

// Parses run on threads of their own: each builds its dictionary in its own
// arena while all of them add keys to the one process-wide key table.
TEST(DocumentDictionaryConcurrencyTest, ThreadsBuildDictionariesAndKeysTogether) {
    constexpr int threads = 4;
    constexpr int keysPerThread = 300;
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &failures] {
            DocumentDictionary dictionary;
            const DictionaryArena::Scope scope(&dictionary.arena());
            DictValue& root = dictionary.root();
            for (int i = 0; i < keysPerThread; ++i) {
                root[DictKey::fromText(keyText(t, i))] = i;
                root["clip_index"_key] = t;
            }
            for (const DictValue::Entry& entry : root.entries()) {
                if (entry.key() == "clip_index"_key) continue;
                const std::string expected = keyText(t, static_cast<int>(entry.value.asInt()));
                if (entry.key().text() != expected) failures[static_cast<std::size_t>(t)] += expected + " ";
            }
            if (root.size() != keysPerThread + 1) failures[static_cast<std::size_t>(t)] += "size ";
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

} // namespace
} // namespace keelson
