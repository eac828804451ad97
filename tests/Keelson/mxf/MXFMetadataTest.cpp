/*
 * Builds small MXF files in memory and checks the summary that MXFMetadata::read makes of them.
 * The reader follows instance identifiers from preface to content storage, then to packages,
 * tracks, segments and descriptors, so every fixture is a graph of local sets tied together by
 * uid() numbers. The tests cover a broken start of that chain, the two sources of the operational
 * pattern, one full file field by field, nested descriptors, and reference graphs that loop or fan
 * out. References that resolve to nothing, or to a set of the wrong class, are left out below the
 * content storage but are an error above it.
 */
#include "Keelson/mxf/MXFFile.h"
#include "Keelson/mxf/MXFMetadata.h"
#include "Keelson/mxf/MXFMetadataError.h"

#include "tests/Keelson/mxf/MXFTestBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace keelson {
namespace {

using namespace mxftest;

// The MXFFile is destroyed on return, so the summary has to own everything the tests read from it
// later.
MXFMetadata summarise(const Bytes& bytes) {
    const auto file = openBytes(bytes);
    return MXFMetadata::read(*file);
}

// Preface (1) -> content storage (2) listing `packages`.
Bytes header(std::initializer_list<Bytes> packages, std::optional<Bytes> prefacePattern = std::nullopt) {
    // The link holds because item 0x3b03 of the preface and item 0x3c0a of the storage set both
    // carry uid(2). Tests that call this helper must keep uid(1) and uid(2) free for it. Without a
    // pattern, item 0x3b09 is absent rather than filled with zeros.
    Bytes preface = prefacePattern ? localSet(0x2f, {{0x3c0a, uid(1)}, {0x3b03, uid(2)}, {0x3b09, *prefacePattern}})
                                   : localSet(0x2f, {{0x3c0a, uid(1)}, {0x3b03, uid(2)}});
    return cat({preface, localSet(0x18, {{0x3c0a, uid(2)}, {0x1901, refBatch(packages)}})});
}

const Bytes soundCompressionLabel{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x02, 0x02, 0x01, 0x7e, 0x00, 0x00, 0x00};

TEST(MXFMetadataTest, MissingHeaderMetadata) {
    struct Row {
        const char* name;
        Bytes bytes;
    };
    // Each row breaks the chain at another link, and all four must end in the same error text. A
    // content storage set on its own does not help, because the search starts at the preface.
    const std::vector<Row> rows = {
        {"no preface", localSet(0x18, {{0x3c0a, uid(2)}})},
        // preface without a content storage reference
        {"no reference", localSet(0x2f, {{0x3c0a, uid(1)}})},
        // the reference names a track
        {"wrong class", cat({localSet(0x2f, {{0x3c0a, uid(1)}, {0x3b03, uid(2)}}), localSet(0x3b, {{0x3c0a, uid(2)}})})},
        // the reference names nothing in the file
        {"dangling", localSet(0x2f, {{0x3c0a, uid(1)}, {0x3b03, uid(9)}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            summarise(row.bytes);
            ADD_FAILURE() << "no error";
        } catch (const MXFMetadataError& error) {
            EXPECT_EQ(error.description(), "no MXF header metadata found (preface/content storage missing)");
        }
    }
}

TEST(MXFMetadataTest, OperationalPatternSources) {
    struct Row {
        const char* name;
        Bytes bytes;
        std::optional<std::string> pattern;
        std::optional<std::string> patternName;
    };
    // The first row stores a different label in each place, so the result shows which one was
    // taken: version byte 01 with OP1a comes from the partition pack, version byte 02 with OPAtom
    // from the preface. That pack also declares 4000 header bytes although far fewer follow, and
    // the sets behind it must still be found.
    const std::vector<Row> rows = {
        {"partition pack wins", cat({partitionPack(1, 4000, 0, op(1, 1)), header({}, opAtomLabel())}),
         "060e2b34-0401-0101-0d01-020101010000", "OP1a"},
        {"preface only", header({}, opAtomLabel()), "060e2b34-0401-0102-0d01-020110000000", "OPAtom"},
        {"neither", header({}), std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto summary = summarise(row.bytes);
        EXPECT_EQ(summary.operationalPattern, row.pattern);
        EXPECT_EQ(summary.operationalPatternName, row.patternName);
        // header({}) writes a batch with a count of 0, which is a valid file without packages and
        // not missing metadata.
        EXPECT_TRUE(summary.packages.empty());
    }
}

TEST(MXFMetadataTest, PackagesTracksAndComponents) {
    // The links in this fixture are: storage to packages 10 and 20; package 10 to tracks 11 and
    // 15; track 11 to sequence 12, which lists 13, 14 and 16; package 20 to track 21 with clip 22,
    // and to descriptor 23 with locators 24 and 25. When adding a set, give it an unused number
    // and name it from its parent, or the summary will not reach it.
    const Bytes bytes = cat({
        partitionPack(1, 100000, 0, opAtomLabel()),
        header({uid(10), uid(20), uid(99)}),
        // material package: a timeline track over a sequence of filler, timecode and clip
        localSet(0x36, {{0x3c0a, uid(10)}, {0x4401, umid(1)}, {0x4402, utf16be("Main")},
                        {0x4405, cat({u32(0x07e80307), u32(0x09050000)})}, {0x4403, refBatch({uid(11), uid(15)})}}),
        localSet(0x3b, {{0x3c0a, uid(11)}, {0x4801, u32(1)}, {0x4802, utf16be("A1")}, {0x4b01, cat({u32(0xffffffff), u32(1)})},
                        {0x4b02, u64(0)}, {0x4803, uid(12)}}),
        localSet(0x0f, {{0x3c0a, uid(12)}, {0x0201, soundDataDef()}, {0x0202, u64(24000)},
                        {0x1001, refBatch({uid(13), uid(14), uid(16)})}}),
        localSet(0x09, {{0x3c0a, uid(13)}, {0x0202, u64(100)}}),
        localSet(0x14, {{0x3c0a, uid(14)}, {0x1501, u64(90000)}, {0x1502, u16(25)}, {0x1503, {0x00}}}),
        localSet(0x11, {{0x3c0a, uid(16)}, {0x0201, soundDataDef()}, {0x0202, u64(23900)}, {0x1201, u64(7)},
                        {0x1101, umid(2)}, {0x1102, u32(3)}}),
        // a static track without a segment
        localSet(0x3a, {{0x3c0a, uid(15)}, {0x4801, u32(2)}}),
        // source package: a track whose segment is a single clip, a sound descriptor
        localSet(0x37, {{0x3c0a, uid(20)}, {0x4401, umid(2)}, {0x4403, refBatch({uid(21)})}, {0x4701, uid(23)}}),
        localSet(0x3b, {{0x3c0a, uid(21)}, {0x4803, uid(22)}, {0x4b01, cat({u32(48000), u32(1)})}}),
        localSet(0x11, {{0x3c0a, uid(22)}, {0x0202, u64(24000)}}),
        localSet(0x42, {{0x3c0a, uid(23)}, {0x3001, cat({u32(48000), u32(1)})}, {0x3002, u64(24000)},
                        {0x3d03, cat({u32(48000), u32(1)})}, {0x3d07, u32(1)}, {0x3d01, u32(24)},
                        {0x3d06, soundCompressionLabel}, {0x2f01, refBatch({uid(24), uid(25)})}}),
        localSet(0x32, {{0x3c0a, uid(24)}, {0x4001, utf16be("file:///media/a.mxf")}}),
        // a locator reference that names a filler is left out
        localSet(0x09, {{0x3c0a, uid(25)}}),
        klv(essenceKey(), Bytes(6, 0)),
    });
    const auto summary = summarise(bytes);
    EXPECT_EQ(summary.kagSize, 1);
    // Both values come from the klv() at the end of the fixture, which holds six bytes. This key
    // is printed as plain hex, without the dashes used for the operational pattern.
    EXPECT_EQ(summary.essenceElementKey, "060e2b34010201010d01030116010101");
    EXPECT_EQ(summary.essenceByteLength, 6);
    ASSERT_EQ(summary.packages.size(), 2u); // uid(99) does not resolve

    const auto& material = summary.packages[0];
    EXPECT_EQ(material.kind, "material");
    EXPECT_EQ(material.name, "Main");
    // 0x07e80307 is year 0x07e8 = 2024, month 3, day 7; 0x09050000 is hour 9, minute 5, second 0.
    EXPECT_EQ(material.creationTime, "2024-03-07T09:05:00Z");
    EXPECT_FALSE(material.modifiedTime.has_value());
    ASSERT_TRUE(material.mobID.has_value());
    // rfind with position 0 can match at index 0 alone, so this is a prefix test on the label half
    // of umid(1). The 32 identifier bytes give 64 hex digits.
    EXPECT_EQ(material.mobID->raw.rfind("urn:smpte:umid:060a2b34.01010105.01010d13.13000000.", 0), 0u);
    EXPECT_EQ(material.mobID->hex.size(), 64u);
    EXPECT_FALSE(material.descriptor.has_value());
    ASSERT_EQ(material.tracks.size(), 2u);

    const auto& audio = material.tracks[0];
    EXPECT_EQ(audio.kind, "timeline");
    EXPECT_EQ(audio.trackID, 1);
    EXPECT_EQ(audio.name, "A1");
    // The stored numerator is 0xffffffff. The summary caps it at the largest signed 32-bit value,
    // where a plain conversion would give -1.
    EXPECT_EQ(audio.editRate, AAFParsedRational(2147483647, 1));
    EXPECT_EQ(audio.origin, 0);
    // The track set holds neither a duration nor a data definition; what appears here belongs to
    // its segment, sequence 12.
    EXPECT_EQ(audio.duration, 24000);
    EXPECT_EQ(audio.dataDefName, "DataDef_Sound");
    EXPECT_EQ(audio.dataDefKind, "Sound");
    // The components keep the order of the sequence's reference batch: 13, 14, 16.
    ASSERT_EQ(audio.components.size(), 3u);
    EXPECT_EQ(audio.components[0].kind, "MXFFiller");
    EXPECT_EQ(audio.components[0].length, 100);
    // Fields that belong to another kind of component stay empty instead of reading as 0, so a
    // caller can tell a missing value from a real zero.
    EXPECT_FALSE(audio.components[0].timecodeStart.has_value());
    EXPECT_EQ(audio.components[1].kind, "MXFTimecode");
    EXPECT_EQ(audio.components[1].timecodeStart, 90000);
    EXPECT_EQ(audio.components[1].timecodeFPS, 25);
    EXPECT_EQ(audio.components[1].timecodeDropFrame, false);
    EXPECT_FALSE(audio.components[1].startTime.has_value());
    const auto& clip = audio.components[2];
    EXPECT_EQ(clip.kind, "MXFSourceClip");
    EXPECT_EQ(clip.startTime, 7);
    EXPECT_EQ(clip.sourceTrackID, 3);
    ASSERT_TRUE(clip.sourcePackageID.has_value());
    // Both sides are umid(2). This equality is what lets a caller trace a clip to the package it
    // takes its material from.
    EXPECT_EQ(clip.sourcePackageID, summary.packages[1].mobID);
    EXPECT_FALSE(clip.timecodeFPS.has_value());

    const auto& staticTrack = material.tracks[1];
    // A track without a segment is still listed, but everything that would come from the segment
    // is empty.
    EXPECT_EQ(staticTrack.kind, "static");
    EXPECT_TRUE(staticTrack.components.empty());
    EXPECT_FALSE(staticTrack.duration.has_value());
    EXPECT_FALSE(staticTrack.dataDefKind.has_value());

    const auto& source = summary.packages[1];
    EXPECT_EQ(source.kind, "source");
    ASSERT_EQ(source.tracks.size(), 1u);
    // The segment here is a lone clip without a sequence around it. It is reported as a list of
    // one, and its length, 24000, becomes the duration of the track.
    ASSERT_EQ(source.tracks[0].components.size(), 1u);
    EXPECT_EQ(source.tracks[0].components[0].kind, "MXFSourceClip");
    EXPECT_EQ(source.tracks[0].duration, 24000);
    ASSERT_TRUE(source.descriptor.has_value());
    const auto& sound = *source.descriptor;
    EXPECT_EQ(sound.className, "MXFSoundDescriptor");
    EXPECT_EQ(sound.sampleRate, AAFParsedRational(48000, 1));
    EXPECT_EQ(sound.audioSamplingRate, AAFParsedRational(48000, 1));
    EXPECT_EQ(sound.length, 24000);
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(sound.quantizationBits, 24);
    // Stored with its halves exchanged: bytes 8-15 first.
    EXPECT_EQ(sound.soundCompression, "04020201-7e00-0000-060e-2b3404010101");
    EXPECT_EQ(sound.locators, std::vector<std::string>{"file:///media/a.mxf"});
    // Absent, which is not the same as an empty list: a multiple descriptor without entries has a
    // list of size 0, as the next test checks.
    EXPECT_FALSE(sound.fileDescriptors.has_value());

    ASSERT_EQ(summary.sourceDescriptors().size(), 1u);
    EXPECT_EQ(summary.sourceDescriptors()[0], sound);
}

TEST(MXFMetadataTest, MultipleDescriptors) {
    // Of the four packages, two contribute to sourceDescriptors(). Package 10 has a descriptor but
    // is a material package, and package 30 is a source package without one, which leaves 20 and
    // 40 in that order.
    const Bytes bytes = cat({
        header({uid(10), uid(20), uid(30), uid(40)}),
        localSet(0x36, {{0x3c0a, uid(10)}, {0x4701, uid(50)}}),
        // source package with a multiple descriptor of two sound descriptors and a locator
        localSet(0x37, {{0x3c0a, uid(20)}, {0x4701, uid(21)}}),
        localSet(0x44, {{0x3c0a, uid(21)}, {0x3f01, refBatch({uid(22), uid(32), uid(23)})}}),
        localSet(0x42, {{0x3c0a, uid(22)}, {0x3d07, u32(2)}}),
        localSet(0x48, {{0x3c0a, uid(23)}, {0x3d07, u32(1)}}),
        localSet(0x32, {{0x3c0a, uid(32)}}),
        // source package without a descriptor
        localSet(0x37, {{0x3c0a, uid(30)}}),
        // source package whose multiple descriptor has no FileDescriptors
        localSet(0x37, {{0x3c0a, uid(40)}, {0x4701, uid(41)}}),
        localSet(0x44, {{0x3c0a, uid(41)}}),
        localSet(0x42, {{0x3c0a, uid(50)}}),
    });
    const auto summary = summarise(bytes);
    const auto sources = summary.sourceDescriptors();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].className, "MXFMultipleDescriptor");
    ASSERT_TRUE(sources[0].fileDescriptors.has_value());
    // The batch names 22, 32 and 23. The locator 32 is no descriptor and drops out, while the
    // other two keep their order.
    ASSERT_EQ(sources[0].fileDescriptors->size(), 2u);
    EXPECT_EQ((*sources[0].fileDescriptors)[0].className, "MXFSoundDescriptor");
    EXPECT_EQ((*sources[0].fileDescriptors)[0].channels, 2);
    EXPECT_EQ((*sources[0].fileDescriptors)[1].className, "MXFPCMDescriptor");
    EXPECT_FALSE((*sources[0].fileDescriptors)[0].fileDescriptors.has_value());
    // Set 41 has no 0x3f01 item, yet the list is present and empty, which still marks the
    // descriptor as a multiple one.
    ASSERT_TRUE(sources[1].fileDescriptors.has_value());
    EXPECT_TRUE(sources[1].fileDescriptors->empty());
}

TEST(MXFMetadataTest, DescriptorCycleEnds) {
    // Two multiple descriptors naming each other, and one naming itself.
    const Bytes bytes = cat({
        header({uid(20), uid(30)}),
        localSet(0x37, {{0x3c0a, uid(20)}, {0x4701, uid(21)}}),
        localSet(0x44, {{0x3c0a, uid(21)}, {0x3f01, refBatch({uid(22)})}}),
        localSet(0x44, {{0x3c0a, uid(22)}, {0x3f01, refBatch({uid(21)})}}),
        localSet(0x37, {{0x3c0a, uid(30)}, {0x4701, uid(31)}}),
        localSet(0x44, {{0x3c0a, uid(31)}, {0x3f01, refBatch({uid(31), uid(31)})}}),
    });
    const auto sources = summarise(bytes).sourceDescriptors();
    ASSERT_EQ(sources.size(), 2u);
    // Descriptor 21 lists 22, and 22 lists 21 again. The way back is cut, so the nesting ends at
    // the second level with an empty list instead of recursing without end.
    ASSERT_EQ(sources[0].fileDescriptors->size(), 1u);
    EXPECT_TRUE((*sources[0].fileDescriptors)[0].fileDescriptors->empty());
    // Descriptor 31 names itself twice, and both entries are dropped.
    EXPECT_TRUE(sources[1].fileDescriptors->empty());
}

TEST(MXFMetadataTest, SharedReferencesStayBounded) {
    // 2000 tracks all naming one sequence of 2000 fillers: a 300 KB file that
    // would otherwise summarise to 4 million components.
    constexpr std::uint32_t count = 2000;
    // Twelve family bytes and a 4-byte index make a 16-byte identifier. uid() varies a single byte
    // and could not tell 2000 sets apart.
    const auto id = [](std::uint8_t family, std::uint32_t i) { return cat({Bytes(12, family), u32(i)}); };
    const auto append = [](Bytes& to, const Bytes& part) { to.insert(to.end(), part.begin(), part.end()); };
    // refBatch() takes a fixed initializer list, so these batches are written by hand: count, item
    // size 16, then the identifiers. Each comes to 8 + 2000 * 16 = 32008 bytes, which fits the
    // 16-bit length that items() writes; 4096 entries would no longer fit.
    Bytes trackIDs = cat({u32(count), u32(16)});
    Bytes componentIDs = cat({u32(count), u32(16)});
    for (std::uint32_t i = 0; i < count; ++i) {
        append(trackIDs, id(0xd0, i));
        append(componentIDs, id(0xc0, i));
    }
    Bytes bytes = cat({header({uid(10)}), localSet(0x36, {{0x3c0a, uid(10)}, {0x4403, trackIDs}}),
                       localSet(0x0f, {{0x3c0a, uid(12)}, {0x1001, componentIDs}})});
    for (std::uint32_t i = 0; i < count; ++i) {
        // Every track names the same sequence, uid(12), so a small file multiplies when each track
        // gets its own copy of the components.
        append(bytes, localSet(0x3b, {{0x3c0a, id(0xd0, i)}, {0x4803, uid(12)}}));
        append(bytes, localSet(0x09, {{0x3c0a, id(0xc0, i)}}));
    }
    const auto summary = summarise(bytes);
    ASSERT_EQ(summary.packages.size(), 1u);
    const auto& tracks = summary.packages[0].tracks;
    ASSERT_FALSE(tracks.empty());
    // The first track must still be complete, so the limit has to act on the running total and not
    // on a single sequence of this size.
    EXPECT_EQ(tracks[0].components.size(), count);
    std::size_t items = tracks.size();
    for (const auto& track : tracks) items += track.components.size();
    // Without a limit the total would be 2000 + 2000 * 2000 = 4002000 items; the bound is 1048576.
    EXPECT_LE(items, std::size_t{1} << 20);
}

} // namespace
} // namespace keelson
