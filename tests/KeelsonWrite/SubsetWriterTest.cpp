/*
 * Runs subset exports on small composed sources and checks the output file, the summary, the
 * progress reports and the errors thrown. A test builds the shared fixture, may damage its bytes
 * or nodes, writes it to a temporary directory, fills a request and calls runSubsetExport(). It
 * then reads the output back, or checks the caught error and that no output is left behind.
 * Sources too large to hold in memory are made by appending new allocation tables and extending
 * the file. The expected numbers come from the fixture's mobs, clip lengths and essence sizes, so
 * a change there shifts them.
 */
#include "KeelsonWrite/SubsetWriter.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/StrongRefSetIndex.h"
#include "KeelsonWrite/SubsetPlanFailure.h"
#include "KeelsonWrite/SubsetPlan.h"

#include "CFBWriteTestSupport.h"
#include "SubsetFixture.h"

#include "Keelson/storage/CFBStream.h"
#include "Keelson/storage/CompoundFile.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace keelsonwrite;
using namespace subsettest;
namespace fs = std::filesystem;

const std::string content = "/Header-2/Content-3b03";

// Composition (mob 1): slot 1 with clips on mobs 2, 3, 4 and slot 2 with a clip on
// mob 5; mob 3 references mob 6 in turn; essence for mobs 2, 3 and 5.
SubsetFixture twoSlotFixture()
{
    // Slots, mobs and essence begin with their local key, the number in braces in the storage
    // name. Mob n sits under key n - 1, with the composition at key 0, so mob 3 is Mobs-1901{2}. A
    // clip is a length and the mob it refers to: {100, 2} has length 100 and names mob 2. An
    // essence entry goes on with its mob and its bytes.
    return SubsetFixture(
        {
            {0, 1, timelineMobSlotClassID, 1, soundKey, {{100, 2}, {50, 3}, {70, 4}}, {}, false},
            {1, 2, timelineMobSlotClassID, 2, soundKey, {{40, 5}}, {}, false},
        },
        {{1, 2, {}}, {2, 3, {6}}, {3, 4, {}}, {4, 5, {}}, {5, 6, {}}},
        {{0, 2, cfbwritetest::patternBytes(5000, 2)}, {1, 3, cfbwritetest::patternBytes(300, 3)},
            {2, 5, cfbwritetest::patternBytes(700, 5)}});
}

// Keeps the paths of one export together with the temporary directory they lie in, so that the
// directory object lives as long as the paths are in use.
struct Written {
    cfbwritetest::TempDir dir;
    fs::path source;
    fs::path output;
};

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the caller opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Leaves the keep set, the dropped clips and the slot order at their defaults, which exports the
// whole composition; a test then sets what it wants to vary.
SubsetRequest requestFor(const fs::path& source, const fs::path& output)
{
    SubsetRequest request;
    request.sourceURL = source;
    request.destinationURL = output;
    request.compositionMobIDHex = mobIDHex(1);
    request.identification = {"Co", "Product", "1.0", std::vector<std::uint8_t>(16, 1)};
    request.timestamp = {2026, 3, 4, 5, 6, 7, 0};
    request.generationAUIDBytesLE = std::vector<std::uint8_t>(16, 2);
    request.platform = "Keelson (Linux 6.1)";
    return request;
}

std::vector<std::uint8_t> streamAt(const keelson::CompoundFile& cf, const std::string& path)
{
    // The entry is dereferenced unchecked, so the path has to exist in the file. Where that is in
    // doubt, a test asserts the entry first.
    return keelson::CFBStream(cf, *cf.entry(path)).readAll();
}

// Runs the action and returns a copy of the caught Error, so that the caller can check its kind
// and text. Another std::exception is recorded as a failure and rethrown. If nothing is thrown
// there is no Error to return, so this records a failure and throws as well, which ends the test.
template <typename Error, typename Action>
Error expectThrows(Action&& action)
{
    try {
        action();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::runtime_error("nothing thrown");
}

// Drops one clip and one whole slot in a single export, then reads the output back to check what
// was carried over, what was cut and what was added.
TEST(SubsetWriter, KeepsTheRequestedSlotsDropsClipsAndTheirMobsAndAppendsAnIdentification)
{
    auto fixture = twoSlotFixture();
    auto built = fixture.builder.build();
    // Header CLSID, transaction signature and the root entry's class and times.
    for (std::size_t i = 8; i < 24; ++i)
        built.bytes[i] = static_cast<std::uint8_t>(i);
    built.setUInt32(52, 0xA1B2C3D4u);
    const std::size_t rootRecord = built.dirEntryOffset(0);
    // Within a directory record the class ID starts at byte 80, the creation time at 100 and the
    // modification time at 108.
    for (std::size_t i = 0; i < 16; ++i)
        built.bytes[rootRecord + 80 + i] = static_cast<std::uint8_t>(0xC0 + i);
    built.setUInt64(rootRecord + 100, 0x0102030405060708ull);
    built.setUInt64(rootRecord + 108, 0x1112131415161718ull);

    Written w;
    w.source = w.dir.file("source.aaf");
    w.output = w.dir.file("out.aaf");
    writeBytes(w.source, built.bytes);
    auto request = requestFor(w.source, w.output);
    request.keepSlotIDs = std::set<std::uint32_t>{1};
    request.droppedClips = {{1, {{0}}}}; // the clip on mob 2
    request.clipAddressed = true;

    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    const auto summary = runSubsetExport(request, 256, {}, [&](std::uint64_t done, std::uint64_t total) {
        reports.emplace_back(done, total);
    });

    // Mob 2 is referenced only by the dropped clip, mob 5 only by the dropped slot;
    // mob 6 is kept through mob 3.
    EXPECT_EQ(summary.keptMobs, 4); // composition, 3, 4, 6
    EXPECT_EQ(summary.totalMobs, 6);
    EXPECT_EQ(summary.keptEssence, 1); // mob 3's
    EXPECT_EQ(summary.totalEssence, 3);
    EXPECT_EQ(summary.keptSlotIDs, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(summary.droppedSlotIDs, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(summary.droppedClipCount, 1);
    // The kept essence is mob 3's 300 data bytes plus its properties stream, whose size is read
    // from the source so that the test does not depend on a fixed encoded length.
    EXPECT_EQ(summary.essenceStreamBytes, 300u + streamAt(keelson::CompoundFile(w.source), content + "/EssenceData-1902{1}/properties").size());
    EXPECT_EQ(summary.outputFileBytes, fs::file_size(w.output));

    // Progress: from (0, total) up to (total, total), never decreasing.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().first, 0u);
    EXPECT_EQ(reports.back().first, reports.back().second);
    // The total announced in the first report, when nothing is copied yet, has to equal the bytes
    // copied in the end.
    EXPECT_EQ(summary.streamBytesCopied, reports.front().second);
    // Pairs compare by their first member first, so a sorted list means that the bytes done do not
    // fall from one report to the next.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

    keelson::CompoundFile out(w.output);
    const auto bytes = cfbwritetest::readFile(w.output);
    EXPECT_TRUE(std::equal(bytes.begin() + 8, bytes.begin() + 24, built.bytes.begin() + 8));
    EXPECT_EQ(cfbwritetest::u32At(bytes, 52), 0xA1B2C3D4u);
    const auto root = *out.entry("/");
    EXPECT_EQ(root.clsid()[0], 0xC0);
    // One half of each time is compared: the low half of the creation time at 100 and, as the
    // values are little-endian, the high half of the modification time at 108 + 4.
    EXPECT_EQ(cfbwritetest::u32At(bytes, static_cast<std::size_t>(root.byteOffset()) + 100), 0x05060708u);
    EXPECT_EQ(cfbwritetest::u32At(bytes, static_cast<std::size_t>(root.byteOffset()) + 112), 0x11121314u);

    // Sets cut to the kept members.
    const auto mobs = StrongRefSetIndex::parseSet(streamAt(out, content + "/Mobs-1901 index"));
    std::set<std::uint32_t> mobKeys;
    for (const auto& entry : mobs.entries)
        mobKeys.insert(entry.localKey);
    // Kept members retain their old keys and are not renumbered: mobs 1, 3, 4 and 6 stay at 0, 2,
    // 3 and 5.
    EXPECT_EQ(mobKeys, (std::set<std::uint32_t>{0, 2, 3, 5}));
    EXPECT_FALSE(out.entry(content + "/Mobs-1901{1}"));
    EXPECT_FALSE(out.entry(content + "/Mobs-1901{4}"));
    EXPECT_TRUE(out.entry(content + "/Mobs-1901{5}"));
    EXPECT_EQ(StrongRefSetIndex::parseSet(streamAt(out, content + "/EssenceData-1902 index")).entries.size(), 1u);
    EXPECT_EQ(streamAt(out, content + "/EssenceData-1902{1}/Data-2702"), cfbwritetest::patternBytes(300, 3));
    EXPECT_FALSE(out.entry(content + "/EssenceData-1902{0}"));

    // The dropped slot is gone from the vector and the storage.
    const std::string composition = fixture.compositionPath();
    EXPECT_EQ(StrongRefSetIndex::parseVector(streamAt(out, composition + "/Slots-4403 index")).localKeys,
        (std::vector<std::uint32_t>{0}));
    EXPECT_FALSE(out.entry(composition + "/Slots-4403{1}"));

    // The dropped clip is a Filler: class, one "properties" stream of the Sequence's
    // DataDefinition and the clip's Length.
    const std::string fillerPath = composition + "/Slots-4403{0}/Segment-4803/Components-1001{0}";
    const auto filler = out.entry(fillerPath);
    // This check is fatal because the lines below dereference the entry.
    ASSERT_TRUE(filler);
    EXPECT_EQ(filler->clsid(), fillerClassID);
    EXPECT_EQ(out.children(*filler).size(), 1u);
    const auto fillerProps = RawPropertyStream::parse(streamAt(out, fillerPath + "/properties"));
    ASSERT_EQ(fillerProps.properties.size(), 2u);
    EXPECT_EQ(fillerProps.properties[0].pid, 0x0201);
    EXPECT_EQ(fillerProps.properties[0].data, dataDefinitionRef(soundKey));
    EXPECT_EQ(fillerProps.properties[1].pid, 0x0202);
    // The length is that of the dropped clip, {100, 2} in the fixture; with another length the
    // clips after it would move in time.
    EXPECT_EQ(fillerProps.properties[1].data, u64le(100));

    // The new Identification takes the list's next free key.
    EXPECT_EQ(StrongRefSetIndex::parseVector(streamAt(out, "/Header-2/IdentificationList-3b06 index")).localKeys,
        (std::vector<std::uint32_t>{0, 1}));
    const auto ident = out.entry("/Header-2/IdentificationList-3b06{1}");
    ASSERT_TRUE(ident);
    EXPECT_EQ(ident->clsid(), identificationClassID);
    const auto identProps = RawPropertyStream::parse(streamAt(out, "/Header-2/IdentificationList-3b06{1}/properties"));
    // The text is the second identification field set in requestFor().
    EXPECT_EQ(decodeUTF16String(identProps.property(0x3C02)->data), "Product");
}

// Exports the whole composition and compares the total given to the progress callback with the
// bytes copied. The callback overwrites the planned total on each report, so the last one counts.
// With nothing dropped, the six mobs remain and no clip is replaced.
TEST(SubsetWriter, SizingTotalMatchesWhatTheCopyWrites)
{
    auto fixture = twoSlotFixture();
    Written w;
    w.source = w.dir.file("source.aaf");
    w.output = w.dir.file("out.aaf");
    writeBytes(w.source, fixture.builder.build().bytes);
    std::uint64_t planned = 0;
    const auto summary = runSubsetExport(requestFor(w.source, w.output), 1000, {},
        [&](std::uint64_t, std::uint64_t total) { planned = total; });
    EXPECT_EQ(summary.streamBytesCopied, planned);
    EXPECT_EQ(summary.keptMobs, 6);
    EXPECT_EQ(summary.droppedClipCount, 0);
}

// Runs several failing exports that share one output path, so what one step leaves there matters
// to the next. The three-byte file is put in place after the cancelled run, has to survive two
// failures, and is removed before the slot order case.
TEST(SubsetWriter, FailuresRemoveThePartialFileButNeverAFileItDidNotCreate)
{
    auto fixture = twoSlotFixture();
    Written w;
    w.source = w.dir.file("source.aaf");
    w.output = w.dir.file("out.aaf");
    writeBytes(w.source, fixture.builder.build().bytes);

    // Cancelled from the start: nothing copied, the partial file removed.
    const auto cancelled = expectThrows<CFBWriteError>(
        [&] { runSubsetExport(requestFor(w.source, w.output), 4096, [] { return true; }); });
    EXPECT_EQ(cancelled.kind(), CFBWriteError::Kind::cancelled);
    EXPECT_FALSE(fs::exists(w.output));

    // Something already at the destination is left exactly as it was.
    writeBytes(w.output, {1, 2, 3});
    const auto exists = expectThrows<CFBWriteError>([&] { runSubsetExport(requestFor(w.source, w.output), 4096); });
    EXPECT_EQ(exists.kind(), CFBWriteError::Kind::createFailed);
    EXPECT_EQ(cfbwritetest::readFile(w.output), (std::vector<std::uint8_t>{1, 2, 3}));
    // Nor does a failure before the output is created remove it.
    auto unknown = requestFor(w.source, w.output);
    unknown.compositionMobIDHex = mobIDHex(42);
    // Mob 42 is not in the fixture, so planning fails. The destination is still occupied here, and
    // getting the plan failure instead of createFailed shows that planning comes before the output
    // is created.
    expectThrows<SubsetPlanFailure>([&] { runSubsetExport(unknown, 4096); });
    EXPECT_EQ(cfbwritetest::readFile(w.output), (std::vector<std::uint8_t>{1, 2, 3}));
    // Cleared so that the absence checks below tell something about the export and not about this
    // file.
    fs::remove(w.output);

    // A slot order that the plan does not know.
    auto request = requestFor(w.source, w.output);
    // Both IDs exist in the source; the order is refused because keepSlotIDs is unset.
    request.slotOrder = std::vector<std::uint32_t>{2, 1};
    const auto withoutKeepSet = expectThrows<CFBWriteError>([&] { runSubsetExport(request, 4096); });
    EXPECT_EQ(withoutKeepSet.text(), "slot order given without a keep set");
    EXPECT_FALSE(fs::exists(w.output));

    // A source that is no compound file.
    writeBytes(w.dir.file("junk.aaf"), std::vector<std::uint8_t>(600, 0x42));
    // At 600 bytes the junk file is longer than a 512-byte header, so it is not merely too short
    // to hold one.
    expectThrows<SubsetSourceError>([&] { runSubsetExport(requestFor(w.dir.file("junk.aaf"), w.output), 4096); });
    EXPECT_FALSE(fs::exists(w.output));
}

TEST(SubsetWriter, ShortSourceStreamFailsNamingTheStreamAndTheMissingBytes)
{
    auto fixture = twoSlotFixture();
    auto built = fixture.builder.build();
    // Mob 2's essence (5000 bytes, 10 sectors) claims 6000 bytes: its chain holds 5120.
    int dataNode = -1;
    // The loop has no upper bound and relies on the fixture holding a stream of this name. The
    // first one met belongs to essence key 0, which is mob 2's. The node number serves as the
    // directory entry number below.
    for (int i = 0;; ++i)
        if (fixture.builder.node(i).name == "Data-2702") {
            dataNode = i;
            break;
        }
    // Byte 120 of the record holds the stream size. Only the size is raised while the chain keeps
    // its 10 sectors of 512 bytes, so 6000 - 5120 = 880 bytes cannot be read.
    built.setUInt64(built.dirEntryOffset(static_cast<std::uint32_t>(dataNode)) + 120, 6000);
    Written w;
    w.source = w.dir.file("source.aaf");
    w.output = w.dir.file("out.aaf");
    writeBytes(w.source, built.bytes);
    const auto failure
        = expectThrows<SourceStructureFailure>([&] { runSubsetExport(requestFor(w.source, w.output), 4096); });
    EXPECT_EQ(failure.kind(), SourceStructureFailure::Kind::malformed);
    EXPECT_EQ(failure.text(),
        "source stream " + content + "/EssenceData-1902{0}/Data-2702 yielded 5120 of its 6000 bytes: 880 bytes missing");
    EXPECT_FALSE(fs::exists(w.output));
}

// Damages a fresh fixture for each row, so that one row's change does not reach the next, and
// checks how the error text begins. Entries are addressed by slash-separated paths, so a slash
// within a name would make such a path ambiguous.
TEST(SubsetWriter, NamesHoldingSlashOrNulAreRefusedBeforeUse)
{
    struct Row {
        const char* what;
        std::function<void(SubsetFixture&)> damage;
        std::string textStart;
    };
    // The NUL row passes the length 15 to std::string, because the literal alone would end after
    // the 13 characters before the NUL.
    const std::vector<Row> rows{
        {"directory name with a slash",
            [](SubsetFixture& f) { f.builder.addStorage(f.composition, "Slots-4403{0}/x"); },
            "directory entry "},
        {"directory name with an inner NUL",
            [](SubsetFixture& f) { f.builder.addStorage(f.composition, std::string("Slots-4403{7}\0x", 15)); },
            "directory entry "},
        {"reference value with a slash",
            [](SubsetFixture& f) {
                // Replaces the whole property stream of the header. Only the value of 0x3B03 is
                // bad; 0x3B06 keeps its ordinary name, so the error can be tied to the one
                // property.
                f.builder.node(f.header + 1).data = PropertyStreamBuilder()
                                                        .add(0x3B03, 0x22, name16("Content-3b03/../x"))
                                                        .add(0x3B06, 0x32, name16("IdentificationList-3b06"))
                                                        .build();
            },
            "stored name of property 0x3b03"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto fixture = twoSlotFixture();
        row.damage(fixture);
        Written w;
        w.source = w.dir.file("source.aaf");
        w.output = w.dir.file("out.aaf");
        writeBytes(w.source, fixture.builder.build().bytes);
        const auto failure
            = expectThrows<SourceStructureFailure>([&] { runSubsetExport(requestFor(w.source, w.output), 4096); });
        EXPECT_EQ(failure.kind(), SourceStructureFailure::Kind::malformed);
        EXPECT_TRUE(failure.text().starts_with(row.textStart)) << failure.text();
        EXPECT_FALSE(fs::exists(w.output));
    }
}

TEST(SubsetWriter, DeepNestingIsRefusedBeforeAnythingIsWritten)
{
    auto fixture = twoSlotFixture();
    int parent = fixture.composition;
    // The 66 nested storages exceed the 64 levels even when counted from the composition, so the
    // depth of the composition itself does not matter.
    for (int depth = 0; depth < 66; ++depth)
        parent = fixture.builder.addStorage(parent, "N");
    Written w;
    w.source = w.dir.file("source.aaf");
    w.output = w.dir.file("out.aaf");
    writeBytes(w.source, fixture.builder.build().bytes);
    const auto failure
        = expectThrows<SourceStructureFailure>([&] { runSubsetExport(requestFor(w.source, w.output), 4096); });
    EXPECT_EQ(failure.kind(), SourceStructureFailure::Kind::limitExceeded);
    EXPECT_EQ(failure.text(), "mob reference scan: storage nesting exceeds 64 levels");
    EXPECT_FALSE(fs::exists(w.output));
}

// Rewrites a built 512-byte-sector file so that the stream `node` spans `hugeSize`
// bytes (2 GiB + 512 unless given) of sectors at the end of the file, which stays
// sparse: a fresh FAT after the old sectors (the old FAT sectors become free), DIFAT
// sectors for the FAT sectors beyond the header's 109.
void growToSparseHugeStream(CFBBuilder::Result built, int node, const fs::path& path,
    std::uint64_t hugeSize = 0x80000000ull + 512)
{
    constexpr std::uint32_t freeSect = 0xFFFFFFFFu, endOfChain = 0xFFFFFFFEu, fatSect = 0xFFFFFFFDu,
                            difSect = 0xFFFFFFFCu;
    // The header takes the first 512 bytes and is not a sector. New sectors are appended right
    // behind the built bytes, so these must end on a sector boundary. In the same way hugeSize has
    // to be a multiple of 512, since the division below drops a remainder.
    const auto oldSectors = static_cast<std::uint32_t>((built.bytes.size() - 512) / 512);
    const auto dataSectors = static_cast<std::uint32_t>(hugeSize / 512);
    std::uint32_t fatCount = 1, difatCount = 0;
    // FAT and DIFAT sectors need FAT entries themselves, so the counts are recomputed until they
    // no longer change. A FAT sector holds 128 entries; a DIFAT sector holds 127 FAT sector
    // numbers and a link. With 50 old sectors and 4194305 data sectors, the FAT count goes 1,
    // 32769, 33027, 33029 and the DIFAT count 0, 258, 260, 260; the next round confirms both.
    for (;;) {
        const std::uint32_t total = oldSectors + fatCount + difatCount + dataSectors;
        const std::uint32_t needFat = (total + 127) / 128;
        const std::uint32_t needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == fatCount && needDifat == difatCount)
            break;
        fatCount = needFat;
        difatCount = needDifat;
    }
    // The sectors are laid out as old sectors, FAT, DIFAT, data. The data comes last so that it
    // can be left unwritten at the end of the file.
    const std::uint32_t firstFat = oldSectors, firstDifat = oldSectors + fatCount, firstData = firstDifat + difatCount;
    std::vector<std::uint32_t> fat(static_cast<std::size_t>(fatCount) * 128, freeSect);
    // The old sectors keep their numbers, so their entries are copied unchanged and the existing
    // chains stay valid.
    for (std::uint32_t i = 0; i < oldSectors; ++i)
        fat[i] = cfbwritetest::u32At(built.bytes, built.fatEntryOffset(i));
    for (const auto old : built.fatSectors)
        fat[old] = freeSect;
    for (std::uint32_t i = 0; i < fatCount; ++i)
        fat[firstFat + i] = fatSect;
    for (std::uint32_t i = 0; i < difatCount; ++i)
        fat[firstDifat + i] = difSect;
    for (std::uint32_t i = 0; i < dataSectors; ++i)
        fat[firstData + i] = i + 1 < dataSectors ? firstData + i + 1 : endOfChain;

    // Points the directory record at the new chain: its first sector is stored at byte 116 and its
    // size at byte 120.
    const std::size_t record = built.dirEntryOffset(static_cast<std::uint32_t>(node));
    built.setUInt32(record + 116, firstData);
    built.setUInt64(record + 120, hugeSize);
    // The header holds the FAT sector count at 44, the first DIFAT sector at 68, the DIFAT sector
    // count at 72 and the first 109 FAT sector numbers from 76 on.
    built.setUInt32(44, fatCount);
    built.setUInt32(68, difatCount > 0 ? firstDifat : endOfChain);
    built.setUInt32(72, difatCount);
    for (std::uint32_t i = 0; i < 109; ++i)
        built.setUInt32(76 + 4 * i, i < fatCount ? firstFat + i : freeSect);
    std::vector<std::uint32_t> difat(static_cast<std::size_t>(difatCount) * 128, freeSect);
    // Each DIFAT sector takes 127 FAT sector numbers, and its last slot is left for the link set
    // below. FAT sector 235 lands at index 126, the last before the link at 127, and 236 at index
    // 128, the start of the next sector.
    for (std::uint32_t i = 109; i < fatCount; ++i)
        difat[((i - 109) / 127) * 128 + (i - 109) % 127] = firstFat + i;
    for (std::uint32_t d = 0; d < difatCount; ++d)
        difat[d * 128 + 127] = d + 1 < difatCount ? firstDifat + d + 1 : endOfChain;

    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
    // The tables are written as they lie in memory, which gives the little-endian values of the
    // format on a little-endian host.
    out.write(reinterpret_cast<const char*>(fat.data()), static_cast<std::streamsize>(fat.size() * 4));
    out.write(reinterpret_cast<const char*>(difat.data()), static_cast<std::streamsize>(difat.size() * 4));
    out.close();
    // The stream has to be closed before this, so that its buffered bytes are in the file when it
    // is extended. The added data sectors read as zeros, and the + 1 accounts for the header.
    fs::resize_file(path, (std::uint64_t{firstData} + dataSectors + 1) * 512);
}

// A two-slot source whose stream "Zhuge" spans `hugeSize` sparse bytes.
void writeHugeStreamSource(Written& w, std::uint64_t hugeSize)
{
    auto fixture = twoSlotFixture();
    // The single byte is a placeholder: the record of this node later gets a new start sector and
    // size, for which the returned node number is needed.
    const int huge = fixture.builder.addStream(0, "Zhuge", {1});
    w.source = w.dir.file("source.aaf");
    w.output = w.dir.file("out.aaf");
    growToSparseHugeStream(fixture.builder.build(), huge, w.source, hugeSize);
}

// The huge stream alone is 512 bytes past 2 GiB here.
TEST(SubsetWriter, StreamBeyondTheVersion3LimitFailsWithTheWritersLimitError)
{
    Written w;
    writeHugeStreamSource(w, 0x80000000ull + 512);

    const auto failure = expectThrows<CFBWriteError>([&] { runSubsetExport(requestFor(w.source, w.output), 0x400000); });
    EXPECT_EQ(failure.kind(), CFBWriteError::Kind::limitExceeded);
    // Caught by the whole file's total, before the copy reaches the stream.
    EXPECT_TRUE(failure.text().ends_with("bytes, past the 2 GiB limit of version 3 files")) << failure.text();
    EXPECT_FALSE(fs::exists(w.output));
}

// Every stream below the limit, the whole file above it: refused before a byte
// of the copy is written.
TEST(SubsetWriter, AFileBeyondTheVersion3LimitIsRefusedBeforeCopying)
{
    Written w;
    // The stream stays 512 bytes below 2 GiB, but the essence alone adds 5000 + 300 + 700 = 6000
    // bytes, which takes the whole file over the limit.
    writeHugeStreamSource(w, 0x80000000ull - 512);

    std::uint64_t mostWritten = 0;
    const auto failure = expectThrows<CFBWriteError>([&] {
        runSubsetExport(requestFor(w.source, w.output), 0x400000, {},
            [&](std::uint64_t done, std::uint64_t) { mostWritten = std::max(mostWritten, done); });
    });
    EXPECT_EQ(failure.kind(), CFBWriteError::Kind::limitExceeded);
    EXPECT_TRUE(failure.text().starts_with("the streams would hold ")) << failure.text();
    EXPECT_TRUE(failure.text().ends_with(" bytes, past the 2 GiB limit of version 3 files")) << failure.text();
    // This holds both when no report came and when the reports gave zero bytes done.
    EXPECT_EQ(mostWritten, 0u);
    EXPECT_FALSE(fs::exists(w.output));
}

} // namespace
