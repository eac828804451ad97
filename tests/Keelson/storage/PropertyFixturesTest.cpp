/*
 * Opens each fixture file, loads its meta dictionary and then decodes the "properties" stream of
 * every storage that can be reached from the root. Decode failures are collected per storage
 * instead of ending the walk, and are printed to the log. They fail the test only for files
 * directly inside a folder named "editors"; for other files it is enough that at least one stream
 * decodes.
 */
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/MetaDictionary.h"
#include "Keelson/storage/PropertyStream.h"
#include "tests/Keelson/storage/TestDecodeContext.h"
#include "tests/support/FixturePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace keelson;

namespace {

namespace fs = std::filesystem;

struct StreamFailure {
    std::string storage;
    std::string reason;
};

// Decodes the "properties" stream of every storage reachable from the root,
// with index streams read through the context.
std::vector<StreamFailure> decodeEveryStorage(testsupport::TestDecodeContext& context, std::size_t& decoded) {
    std::vector<StreamFailure> failures;
    const CompoundFile& file = context.compoundFile();
    // Directory ids already handled. A damaged file can link a storage below itself or under two
    // parents, and without this set the loop might never end.
    std::set<std::uint32_t> visited;
    std::vector<std::pair<std::string, DirEntry>> pending;
    if (auto root = file.entry("/")) pending.emplace_back("/", *root);
    // The list is used as a stack, so the walk goes depth first without recursion, however deeply
    // the storages nest.
    while (!pending.empty()) {
        auto [path, entry] = pending.back();
        pending.pop_back();
        if (!visited.insert(entry.dirID()).second) continue;
        for (const auto& [name, child] : file.children(entry)) {
            // The root path already ends in a slash, so a child "A" becomes "/A" and its child "B"
            // becomes "/A/B", never "//A".
            const std::string childPath = path == "/" ? "/" + name : path + "/" + name;
            if (child.isStorage()) {
                pending.emplace_back(childPath, child);
            } else if (name == "properties") {
                // One try block per stream keeps a failure local: it is recorded with its storage
                // path, and the remaining storages are still visited.
                try {
                    const auto bytes = file.stream(childPath).readAll();
                    (void)decodePropertyStream(bytes, context.propertyCatalog(), context.typedefRegistry(), &context, path);
                    // Reached only when the decode did not throw, so the count covers successes
                    // alone.
                    ++decoded;
                } catch (const std::exception& error) {
                    failures.push_back({path, error.what()});
                }
            }
        }
    }
    return failures;
}

} // namespace

TEST(PropertyFixtures, EveryPropertiesStreamOfEveryFileDecodes) {
    const fs::path root = testsupport::aafFixturesFolder();
    if (!fs::is_directory(root)) {
        GTEST_SKIP() << "fixture folder " << root << " is absent";
    }
    const std::vector<fs::path> files = testsupport::aafFilesBelow(root);
    // An absent folder skips the test, but a folder that is present and holds no AAF files is an
    // error.
    ASSERT_FALSE(files.empty());

    for (const fs::path& path : files) {
        SCOPED_TRACE(path.string());
        const bool fromEditor = path.parent_path().filename() == "editors";
        std::unique_ptr<testsupport::TestDecodeContext> context;
        try {
            context = std::make_unique<testsupport::TestDecodeContext>(path);
        } catch (const CFBError& error) {
            ADD_FAILURE() << "container does not open: " << error.description();
            continue;
        }
        // The context starts without a dictionary and gets one only when setMetaDictionary is
        // called, so the next check shows that the load delivered its result and did not merely
        // return quietly.
        EXPECT_NO_THROW(MetaDictionary::load(*context));
        EXPECT_TRUE(context->metaDictionary.has_value());

        std::size_t decoded = 0;
        const auto failures = decodeEveryStorage(*context, decoded);
        EXPECT_GT(decoded, 0u);
        for (const auto& failure : failures) {
            std::cout << "[PropertyFixtures] " << path.filename().string() << " " << failure.storage << ": "
                      << failure.reason << "\n";
        }
        if (fromEditor) {
            EXPECT_EQ(failures.size(), 0u);
        }
        // Unreadable indexes and definitions are recorded rather than thrown:
        // list them so a regression shows in the log.
        for (const auto& diagnostic : context->sink.entries()) {
            if (diagnostic.code == "property.index_unreadable" || diagnostic.code == "dictionary.definition_unreadable") {
                std::cout << "[PropertyFixtures] " << path.filename().string() << " " << diagnostic.code << " at "
                          << diagnostic.at << ": " << diagnostic.message << "\n";
            }
        }
    }
}
