/*
 * Writes whole files from scripted steps and verifies them by reading them back in two independent
 * ways. Each case is a list of steps that build carries out on a CFBWriteFile while recording the
 * expected storages and stream contents. After close, the Keelson reader must find the same tree
 * and bytes without diagnostics, the file must end at its last used sector, and the sibling trees
 * must be valid red-black trees. Last, python3-olefile lists the file and its output is compared
 * with the same expectations. The writer object stays alive after close because the order check
 * uses its entries.
 */
#include "Keelson/storage/CompoundFile.h"
#include "KeelsonWrite/CFBSectorValues.h"
#include "KeelsonWrite/CFBWriteDirEntry.h"
#include "KeelsonWrite/CFBWriteFile.h"
#include "KeelsonWrite/CFBWriteStream.h"
#include "tests/KeelsonWrite/CFBWriteTestSupport.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using keelsonwrite::CFBWriteDirEntry;
using keelsonwrite::CFBWriteFile;
using keelsonwrite::CFBWriteStream;

namespace {

// One step of building a file: add a storage, or append bytes to a stream (opened
// on first use and kept open, so writes to several streams interleave).
struct Case;
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as a dump of raw bytes.
void PrintTo(const Case& c, std::ostream* os);

struct Step {
    enum class Kind { storage, append } kind;
    std::string path;
    // Unused for a storage. An append of 0 bytes still counts, since it opens and so creates an
    // empty stream.
    std::size_t bytes = 0;
};

// Each sector size listed makes a separate test. The steps are a function, so the list is built
// when the test runs rather than when the parameters are registered.
struct Case {
    std::string name;
    std::vector<std::int64_t> sectorSizes;
    std::function<std::vector<Step>()> steps;
    // When set, the test insists that the file really gained a DIFAT sector, so a change in layout
    // cannot quietly empty the case of its purpose.
    bool needsDIFAT = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Step storage(std::string path) { return {Step::Kind::storage, std::move(path), 0}; }
Step append(std::string path, std::size_t bytes) { return {Step::Kind::append, std::move(path), bytes}; }

std::vector<Case> cases()
{
    return {
        {"NoEntries", {512, 4096}, [] { return std::vector<Step>{}; }},
        {"EmptyStorages", {512, 4096},
            [] { return std::vector<Step>{storage("A"), storage("A/B"), storage("A/B/C"), storage("D")}; }},
        {"SizesAroundTheCutoff", {512, 4096},
            [] {
                // The sizes sit on both sides of the 64-byte mini sector and the 4096-byte cutoff.
                // "grows" goes from 3000 to 5000 bytes, which moves it out of the mini stream
                // between two writes of "other", and then to 14000.
                return std::vector<Step>{append("zero", 0), append("one", 1), append("m63", 63), append("m64", 64),
                    append("below", 4095), append("at", 4096), append("above", 4097),
                    // grows across the cutoff while other streams take mini sectors in between
                    append("grows", 3000), append("other", 700), append("grows", 2000), append("other", 100),
                    append("grows", 9000)};
            }},
        {"NeedsDIFATSectors", {512},
            [] {
                // 109 FAT sectors of 512 bytes describe 13,952 sectors; one more needs the DIFAT.
                return std::vector<Step>{append("big", 13'952u * 512u), append("after", 100)};
            },
            true},
        {"BulkStreamsGrowInTurns", {512, 4096},
            [] {
                // Each bulk write carries the FAT (and DIFAT) sectors between its data
                // sectors; the other stream's next write changes some of them again.
                return std::vector<Step>{append("a", 3u << 20), append("b", (3u << 20) + 100), append("a", 5u << 20),
                    append("small", 300), append("b", 1u << 20)};
            }},
        {"DeepTree", {512, 4096},
            [] {
                // Forty nested storages, each with a small stream beside the next level. The sizes
                // run from 5 to 39 x 37 + 5 = 1448 bytes, all below the cutoff, so the streams
                // share the mini stream.
                std::vector<Step> steps;
                std::string path;
                for (int level = 0; level < 40; ++level) {
                    path += (level == 0 ? "" : "/") + std::string("L") + std::to_string(level);
                    steps.push_back(storage(path));
                    steps.push_back(append(path + "/properties", static_cast<std::size_t>(level * 37 + 5)));
                }
                return steps;
            }},
        {"WideStorageWithNamesThatSortByTheRule", {512, 4096},
            [] {
                std::vector<Step> steps{storage("W")};
                // Names differing only in case (Data, DATA) are left out: they have equal keys and
                // other readers count them as duplicates.
                const std::vector<std::string> special = {"Data", "\xC3\xA4", "\xC3\x9F", "SS", "S",
                    "\xF0\x9D\x90\x80", "AB", "ZZ", "AAA", "abc", "ABD", "Z", "\xC3\x80", std::string(31, 'x')};
                for (std::size_t i = 0; i < special.size(); ++i)
                    steps.push_back(append("W/" + special[i], 10 + i));
                // A fixed seed gives the same names on each run, so a failure can be repeated.
                // Unsigned arithmetic wraps by definition, which the generator relies on.
                std::uint32_t x = 12345;
                for (int i = 0; i < 300; ++i) {
                    x = x * 1103515245u + 12345u;
                    std::string name;
                    const std::size_t length = 1 + (x >> 8) % 12;
                    for (std::size_t c = 0; c < length; ++c) {
                        x = x * 1103515245u + 12345u;
                        name += static_cast<char>(((x >> 16) % 2 ? 'a' : 'A') + static_cast<char>((x >> 8) % 26));
                    }
                    // The random part holds letters only, so the appended index keeps names
                    // distinct even when case is ignored. At most 12 letters and 3 digits stay
                    // well within the 31-unit limit.
                    name += std::to_string(i);
                    steps.push_back(append("W/" + name, (x >> 4) % 300));
                }
                return steps;
            }},
        {"EveryStreamLeavesTheMiniStream", {512, 4096},
            [] {
                // Both streams start small and end above the cutoff, a at 5100 bytes and b at
                // 4200, so no stream is left in the mini stream and the file must still read back
                // correctly.
                return std::vector<Step>{
                    append("a", 100), append("b", 200), append("a", 5000), append("b", 4000)};
            }},
    };
}

// The tree as written: every path and, for streams, its contents.
struct Expected {
    std::set<std::string> storages;
    std::map<std::string, std::vector<std::uint8_t>> streams;
};

// Steps run in order, and a storage must come before anything inside it, because addEntry refuses
// a path whose parent is missing.
Expected build(CFBWriteFile& file, const std::vector<Step>& steps)
{
    Expected expected;
    std::map<std::string, CFBWriteStream> open;
    std::uint32_t seed = 1;
    for (const Step& step : steps) {
        if (step.kind == Step::Kind::storage) {
            file.addEntry(step.path, CFBWriteDirEntry::ObjectType::storage);
            expected.storages.insert(step.path);
            continue;
        }
        auto it = open.find(step.path);
        if (it == open.end())
            it = open.emplace(step.path, file.openStream(step.path)).first;
        // Each append gets its own seed, so blocks swapped between streams or between two appends
        // to one stream show up as wrong bytes.
        const auto bytes = cfbwritetest::patternBytes(step.bytes, seed++);
        // Copied in chunks of up to 4 MiB, as the export copies source streams.
        for (std::size_t done = 0; done < bytes.size();) {
            // Only the large cases are split: 5 MiB goes out as 4 MiB and then 1 MiB. With 0 bytes
            // the loop does not run at all.
            const std::size_t chunk = std::min<std::size_t>(4u << 20, bytes.size() - done);
            it->second.write(std::span(bytes).subspan(done, chunk));
            done += chunk;
        }
        // The lookup creates the record, so a stream that received no bytes is still expected to
        // exist, with empty contents.
        auto& contents = expected.streams[step.path];
        contents.insert(contents.end(), bytes.begin(), bytes.end());
    }
    return expected;
}

// Computes the same CRC-32 as zlib, so the values can be compared with those the Python script
// prints. The register starts as all ones and is inverted at the end, which gives 0 for an empty
// stream, as zlib does.
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes)
        c = table[(c ^ b) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Every storage and stream reachable from the root, by path.
void collect(const keelson::CompoundFile& file, const keelson::DirEntry& at, const std::string& prefix,
    std::set<std::string>& storages, std::map<std::string, keelson::DirEntry>& streams)
{
    // The root is passed with an empty prefix, so paths come out as "A/B" without a leading slash,
    // the form the steps use.
    for (const auto& [name, child] : file.children(at)) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (child.isStorage()) {
            storages.insert(path);
            collect(file, child, path, storages, streams);
        } else {
            streams.emplace(path, child);
        }
    }
}

std::uint8_t colourOf(const keelson::DirEntry& entry)
{
    // The colour flag is byte 67 of the 128-byte entry, right after the object type; it is read
    // from the stored directory bytes.
    return entry.data()[static_cast<std::size_t>(entry.byteOffset()) + 67];
}

// Checks one sibling tree as stored: no red entry with a red child, the same black
// height on every path, and in-order sequence sorted by the writer's comparison.
// Returns the black height.
int checkSubtree(const keelson::CompoundFile& read, const CFBWriteFile& written, std::uint32_t id,
    std::vector<std::uint32_t>& inOrder, std::string& fault)
{
    // A missing child counts as one black level, so a lone entry has height 2 when black and 1
    // when red.
    if (id == keelsonwrite::NOSTREAM)
        return 1;
    const keelson::DirEntry& entry = read.dirEntries().at(id);
    const bool red = colourOf(entry) == CFBWriteDirEntry::red;
    for (const auto side : {entry.leftID(), entry.rightID()}) {
        // Faults are collected as text instead of asserted here, which lets the walk finish. A
        // later fault replaces an earlier one, so one is reported per tree.
        if (red && side && colourOf(read.dirEntries().at(*side)) == CFBWriteDirEntry::red)
            fault = "red entry " + entry.name() + " has a red child";
    }
    const int leftHeight = checkSubtree(read, written, entry.leftID().value_or(keelsonwrite::NOSTREAM), inOrder, fault);
    // Recording the entry between its two subtrees is what makes the sequence in-order; the
    // caller's sort check depends on it.
    inOrder.push_back(id);
    const int rightHeight = checkSubtree(read, written, entry.rightID().value_or(keelsonwrite::NOSTREAM), inOrder, fault);
    if (leftHeight != rightHeight)
        fault = "black heights differ under " + entry.name();
    // A red entry adds nothing to the height, since only black entries are counted.
    return leftHeight + (red ? 0 : 1);
}

void expectValidSiblingTree(const keelson::CompoundFile& read, const CFBWriteFile& written, const keelson::DirEntry& storage)
{
    const auto root = storage.childID();
    if (!root)
        return;
    SCOPED_TRACE("children of " + storage.name());
    // A red top entry has no parent to clash with, so the recursive check would miss it.
    EXPECT_EQ(colourOf(read.dirEntries().at(*root)), CFBWriteDirEntry::black);
    std::vector<std::uint32_t> inOrder;
    std::string fault;
    checkSubtree(read, written, *root, inOrder, fault);
    EXPECT_EQ(fault, "");
    for (std::size_t i = 1; i < inOrder.size(); ++i) {
        // Entry numbers mean the same in the file read and in the writer, so the stored order can
        // be judged by the writer's own comparison. Testing that the later name does not sort
        // before the earlier one lets equal keys pass.
        const auto* before = written.entryByNumber(inOrder[i - 1]);
        const auto* after = written.entryByNumber(inOrder[i]);
        ASSERT_TRUE(before != nullptr && after != nullptr);
        EXPECT_FALSE(after->sortsBefore(*before)) << before->name() << " then " << after->name();
    }
}

// Lists the file through python3-olefile: "D path" for storages, "S path size crc32"
// for streams, "ISSUE text" for every defect it noticed. nullopt when the module is not installed.
std::optional<std::set<std::string>> listWithOlefile(const std::filesystem::path& file, const cfbwritetest::TempDir& dir)
{
    // A failed import is not a test failure; returning nullopt lets the caller skip this last
    // check.
    if (std::system("/usr/bin/python3 -c 'import olefile' >/dev/null 2>&1") != 0)
        return std::nullopt;
    const auto script = dir.file("list.py");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python is started.
    std::ofstream(script) << R"(import sys, zlib, olefile
ole = olefile.OleFileIO(sys.argv[1])
# AAF files carry their file-kind signature as the header CLSID and, like the files
# editors write, a transaction signature of 1: both on purpose.
expected = {'incorrect CLSID in OLE header', 'incorrect OLE header (transaction_signature_number>0)'}
for kind, message in ole.parsing_issues:
    if message not in expected:
        print('ISSUE', message, sep='\t')
for p in ole.listdir(streams=True, storages=True):
    name = '/'.join(p)
    if ole.get_type(p) == olefile.STGTY_STREAM:
        data = ole.openstream(p).read()
        print('S', name, len(data), zlib.crc32(data), sep='\t')
    else:
        print('D', name, sep='\t')
)";
    // Names outside ASCII are printed to a pipe, so the output encoding is set explicitly to match
    // the UTF-8 paths of the steps. Error output joins the same pipe, so a Python traceback ends
    // up among the lines and breaks the comparison.
    const std::string command =
        "PYTHONIOENCODING=utf-8 /usr/bin/python3 '" + script.string() + "' '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::set<std::string>{"popen failed"};
    // A set makes the order in which the directory is listed irrelevant.
    std::set<std::string> lines;
    std::string line;
    for (int c; (c = fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            lines.insert(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    const int status = pclose(pipe);
    // Keeps a last line that ended without a newline.
    if (!line.empty())
        lines.insert(line);
    // The extra line matches no expected one, so a crashed or failing script cannot pass on
    // partial output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        lines.insert("olefile failed");
    return lines;
}

class CFBWriteRoundTripTest : public ::testing::TestWithParam<std::pair<Case, std::int64_t>> {};

TEST_P(CFBWriteRoundTripTest, OurReaderAndOlefileReadBackWhatWasWritten)
{
    const auto& [testCase, sectorSize] = GetParam();
    cfbwritetest::TempDir dir;
    const auto path = dir.file("roundtrip.aaf");
    auto file = CFBWriteFile::create(path, sectorSize);
    const Expected expected = build(*file, testCase.steps());
    if (testCase.needsDIFAT) {
        ASSERT_GT(file->difatSectorCount(), 0u) << "the case no longer reaches the DIFAT";
    }
    file->close();

    // Our reader: no diagnostics, the same tree, identical bytes.
    keelson::DiagnosticsSink sink;
    keelson::CompoundFile read(path, &sink);
    for (const auto& diagnostic : sink.entries())
        ADD_FAILURE() << diagnostic.code << ": " << diagnostic.message;
    std::set<std::string> storages;
    std::map<std::string, keelson::DirEntry> streams;
    collect(read, *read.entry("/"), "", storages, streams);
    EXPECT_EQ(storages, expected.storages);
    // Equal counts, together with finding every expected path below, rule out surplus streams.
    ASSERT_EQ(streams.size(), expected.streams.size());
    for (const auto& [streamPath, contents] : expected.streams) {
        SCOPED_TRACE(streamPath);
        ASSERT_TRUE(streams.count(streamPath));
        EXPECT_TRUE(keelson::CFBStream(read, streams.at(streamPath)).readAll() == contents);
    }
    // Checked again because reading the stream contents follows their chains and may add
    // diagnostics that opening the file did not.
    EXPECT_TRUE(sink.entries().empty());

    // Trimmed to the last used sector.
    std::size_t lastUsed = 0;
    // Finds the highest sector in use. The file holds sectors 0 to that one plus the header block,
    // hence the + 2: with no entries, sector 1 is the last and the size is 3 x 512 = 1536.
    for (std::size_t i = 0; i < read.fat().size(); ++i) {
        if (read.fat()[i] != keelsonwrite::FREESECT)
            lastUsed = i;
    }
    EXPECT_EQ(std::filesystem::file_size(path), (lastUsed + 2) * static_cast<std::size_t>(sectorSize));

    // Every sibling tree is a valid red-black tree in the format's order.
    expectValidSiblingTree(read, *file, *read.entry("/"));
    // The root was checked separately because collect lists only what lies below it.
    for (const auto& storagePath : storages)
        expectValidSiblingTree(read, *file, *read.entry(storagePath));

    // An independent reader agrees.
    const auto listed = listWithOlefile(path, dir);
    // The skip comes after the other checks, so those still count on a machine without the module.
    if (!listed)
        GTEST_SKIP() << "python3-olefile is not installed for /usr/bin/python3";
    std::set<std::string> wanted;
    for (const auto& storagePath : expected.storages)
        wanted.insert("D\t" + storagePath);
    for (const auto& [streamPath, contents] : expected.streams)
        wanted.insert("S\t" + streamPath + "\t" + std::to_string(contents.size()) + "\t" + std::to_string(crc32(contents)));
    // Exact equality also catches any ISSUE line, since none is ever expected.
    EXPECT_EQ(*listed, wanted);
}

std::vector<std::pair<Case, std::int64_t>> parameters()
{
    std::vector<std::pair<Case, std::int64_t>> all;
    for (const Case& c : cases()) {
        for (const std::int64_t size : c.sectorSizes)
            all.emplace_back(c, size);
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, CFBWriteRoundTripTest, ::testing::ValuesIn(parameters()),
    [](const ::testing::TestParamInfo<std::pair<Case, std::int64_t>>& info) {
        // Gives names such as "DeepTree_4096". GoogleTest requires them to be unique and made of
        // letters, digits and underscores, so case names must follow that too.
        return info.param.first.name + "_" + std::to_string(info.param.second);
    });

} // namespace
