#include "KeelsonWrite/SubsetCopyPasses.h"

#include "KeelsonWrite/CFBWriteFile.h"
#include "KeelsonWrite/CFBWriteStream.h"
#include "tests/KeelsonWrite/CFBWriteTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using keelsonwrite::CFBWriteDirEntry;

} // namespace

// A rule names the entry its path leads to exactly as the source resolves that
// path (leading, doubled and trailing slashes, pieces that lead nowhere or
// through a stream), however many rules share its parent pieces.
TEST(KeptTreeRules, ARuleNamesTheEntryItsPathResolvesTo)
{
    cfbwritetest::TempDir dir;
    const auto path = dir.file("rules.aaf");
    {
        auto file = keelsonwrite::CFBWriteFile::create(path, 512);
        for (const char* storage : {"A", "A/B", "A/C", "D"})
            file->addEntry(storage, CFBWriteDirEntry::ObjectType::storage);
        for (const char* stream : {"A/B/s", "A/C/s", "A/t", "D/s"})
            file->openStream(stream).write(cfbwritetest::patternBytes(10, 1));
        file->close();
    }
    const keelson::CompoundFile source(path);
    const std::vector<std::string> paths = {"/A/B/s", "A/B/s", "//A/B/s", "/A//B/s", "/A/B/s/", "/A/C/s", "/A/C", "/A",
        "/D/s", "/A/t", "/A/t/x", "/A/X/s", "/X/B/s", "/", ""};
    keelsonwrite::SkipSet skip(paths.begin(), paths.end());
    const keelsonwrite::FillerMap fillers;
    const keelsonwrite::ReplacementMap replacements;
    const keelsonwrite::StorageClassMap classes;
    const keelsonwrite::KeptTreeRules rules(source, skip, fillers, replacements, classes);
    for (const auto& rulePath : paths) {
        SCOPED_TRACE(rulePath);
        const auto expected = source.entryID(rulePath);
        for (std::uint32_t id = 0; id < source.dirEntries().size(); ++id)
            EXPECT_EQ(rules.skipped(id, rulePath), expected && *expected == id) << id;
    }
}
