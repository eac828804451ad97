#include "KeelsonWrite/EmbedPlan.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/SubsetWriter.h"

#include "tests/KeelsonWrite/CFBWriteTestSupport.h"
#include "tests/KeelsonWrite/SubsetSourceBuilder.h"
#include "tests/support/EmbeddingRefusalFixtures.h"
#include "tests/support/LinkedSourceTurnover.h"
#include "tests/support/ScratchFolder.h"

#include "Keelson/parse/AAFNativeParser.h"

#include "Keelson/storage/MobID.h"

#include <bit>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using keelsonwrite::EmbedDescriptorKind;
using keelsonwrite::EmbedPlan;
using keelsonwrite::EmbedPlanFailure;
using keelsonwrite::RawProperty;
using keelsonwrite::RawPropertyStream;
using keelsonwrite::SourceStructureFailure;
using keelsonwrite::StrongRefSetIndex;
using keelsonwrite::SubsetPlan;
using keelsonwrite::SubsetSource;
using keelsonwrite::SuppliedWAVInfo;
using namespace subsetsourcetest;

namespace {

const Bytes waveClass{0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x2c, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
const Bytes pcmClass{0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x48, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
const Bytes aifcClass{0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x26, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
const Bytes otherClass{0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x27, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
const Bytes importClass{0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x4a, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
const Bytes multipleClass{
    0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x44, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};

Bytes le(std::uint64_t v, std::size_t n)
{
    Bytes b;
    for (std::size_t i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes id4(const char* s) { return Bytes(s, s + 4); }

// A 16-bit stereo 48 kHz WAV of `frames` frames (header 44 bytes); its first 36 bytes
// serve as a WAVE descriptor's Summary.
Bytes wavBytes(std::uint32_t frames, std::uint16_t tag = 1, std::uint16_t channels = 2, std::uint32_t rate = 48000)
{
    const std::uint32_t data = frames * 4;
    const Bytes fmtBody = cat({le(tag, 2), le(channels, 2), le(rate, 4), le(rate * 4, 4), le(4, 2), le(16, 2)});
    return cat({id4("RIFF"), le(4 + 24 + 8 + data, 4), id4("WAVE"), id4("fmt "), le(16, 4), fmtBody, id4("data"),
                le(data, 4), Bytes(data, 0x11)});
}

Bytes mobKey(std::uint8_t n)
{
    Bytes key(32, 0);
    for (std::size_t i = 0; i < 32; ++i)
        key[i] = static_cast<std::uint8_t>(0x10 + i);
    key[31] = n;
    return key;
}
std::string hexOf(const Bytes& key) { return *keelson::canonicalMobIDHex(keelson::MobID(key).description()); }

// One of a MultipleDescriptor's FileDescriptors; with a URL, it links that file.
struct SubDescriptor {
    Bytes descriptorClass;
    std::optional<std::string> url;
    bool broken = false; // a "properties" stream that does not parse
};

struct Mob {
    std::uint32_t localKey;
    std::uint8_t n;
    Bytes descriptorClass;
    std::vector<RawProperty> descriptorProperties;
    bool withLocator = true;
    bool brokenDescriptor = false; // a "properties" stream that does not parse
    std::vector<SubDescriptor> fileDescriptors = {}; // held in the "Files" vector
    bool brokenFilesCount = false;                   // the "Files" index counts more keys than it holds
};

std::vector<RawProperty> waveDescriptor(std::uint64_t length, const Bytes& summary = wavBytes(0))
{
    return {{0x3D03, 0x82, cat({le(48000, 4), le(1, 4)})},
            {0x2F01, 0x32, keelsonwrite::encodeUTF16String("Loc")},
            {0x3002, 0x82, le(length, 8)},
            {0x3801, 0x82, Bytes(summary.begin(), summary.begin() + 36)}};
}

// Header/Content with a Mobs set (and an EssenceData set when `essenceKeys` is given).
struct Source {
    std::vector<Mob> mobs;
    std::optional<std::vector<std::uint32_t>> essenceKeys; // local keys of existing EssenceData members
    std::uint32_t essenceNextKey = 5;

    void write(const std::filesystem::path& file) const
    {
        SourceBuilder b;
        b.storage("/Header").storage("/Header/Content");
        std::vector<RawProperty> content{{0x1A01, 0x82, {7}}, refProperty(0x1901, 0x3A, "Mobs")};
        if (essenceKeys)
            content.push_back(refProperty(0x1902, 0x3A, "EData"));
        b.properties("/Header/Content", content);
        b.stream("/Header/Content/Mobs index", mobsIndexBytes());
        if (essenceKeys)
            b.stream("/Header/Content/EData index", essenceIndexBytes());
        for (const Mob& m : mobs) {
            const std::string mob = "/Header/Content/" + keelsonwrite::memberStorageName("Mobs", m.localKey);
            b.storage(mob).properties(mob, {refProperty(0x4701, 0x22, "Desc")});
            b.storage(mob + "/Desc", m.descriptorClass);
            if (m.brokenDescriptor)
                b.stream(mob + "/Desc/properties", {0x4C, 0x20, 0x09});
            else
                b.properties(mob + "/Desc", m.descriptorProperties);
            if (m.withLocator) {
                b.stream(mob + "/Desc/Loc index", vectorIndex({0, 1}));
                b.storage(mob + "/Desc/Loc{0}").storage(mob + "/Desc/Loc{1}");
            }
            if (!m.fileDescriptors.empty())
                writeFileDescriptors(b, mob + "/Desc", m.fileDescriptors, m.brokenFilesCount);
        }
        b.write(file);
    }
    static void writeFileDescriptors(
        SourceBuilder& b, const std::string& desc, const std::vector<SubDescriptor>& subs, bool brokenCount)
    {
        std::vector<std::uint32_t> keys;
        for (std::uint32_t k = 0; k < subs.size(); ++k) {
            const std::string sub = desc + "/" + keelsonwrite::memberStorageName("Files", k);
            b.storage(sub, subs[k].descriptorClass);
            std::vector<RawProperty> properties{{0x3002, 0x82, le(10, 8)}};
            if (subs[k].url)
                properties.push_back(refProperty(0x2F01, 0x32, "Loc"));
            if (subs[k].broken)
                b.stream(sub + "/properties", {0x4C, 0x20, 0x09});
            else
                b.properties(sub, properties);
            if (subs[k].url) {
                b.stream(sub + "/Loc index", vectorIndex({0}));
                b.storage(sub + "/Loc{0}")
                    .properties(sub + "/Loc{0}", {{0x4001, 0x82, keelsonwrite::encodeUTF16String(*subs[k].url)}});
            }
            keys.push_back(k);
        }
        Bytes index = vectorIndex(keys);
        if (brokenCount)
            index[0] = static_cast<std::uint8_t>(index[0] + 1);
        b.stream(desc + "/Files index", index);
    }
    Bytes mobsIndexBytes() const { return StrongRefSetIndex::serializeSet(99, 0xFFFFFFFFu, 0x4401, 32, mobsEntries()); }
    std::vector<StrongRefSetIndex::Entry> mobsEntries() const
    {
        std::vector<StrongRefSetIndex::Entry> entries;
        for (const Mob& m : mobs)
            entries.push_back({m.localKey, 1, mobKey(m.n)});
        return entries;
    }
    StrongRefSetIndex essenceIndex() const
    {
        StrongRefSetIndex index{essenceNextKey, 0xFFFFFFFFu, 0x2701, 32, {}};
        for (std::uint32_t k : *essenceKeys)
            index.entries.push_back({k, 1, mobKey(static_cast<std::uint8_t>(0xE0 + k))});
        return index;
    }
    Bytes essenceIndexBytes() const
    {
        const auto index = essenceIndex();
        return StrongRefSetIndex::serializeSet(index.nextFreeKey, index.lastFreeKey, index.keyPID, index.keySize,
                                               index.entries);
    }

    SubsetPlan plan(const std::set<std::uint32_t>& keptMobs) const
    {
        SubsetPlan p;
        p.headerName = "Header";
        p.contentName = "Content";
        p.mobsBase = "Mobs";
        p.mobsIndex = {99, 0xFFFFFFFFu, 0x4401, 32, mobsEntries()};
        p.keptMobLocalKeys = keptMobs;
        if (essenceKeys) {
            p.essenceBase = "EData";
            p.essenceIndex = essenceIndex();
            p.keptEssenceLocalKeys = {essenceKeys->begin(), essenceKeys->end()};
        }
        return p;
    }
};

class EmbedPlanTest : public ::testing::Test {
protected:
    std::filesystem::path wav(const std::string& name, const Bytes& bytes)
    {
        const auto path = dir_.file(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    EmbedPlan build(const Source& s, const std::set<std::uint32_t>& kept,
                    const std::map<std::string, std::filesystem::path>& media, const std::set<std::string>& required = {})
    {
        const auto file = dir_.file("source" + std::to_string(++serial_) + ".aaf");
        s.write(file);
        SubsetSource source(file);
        return keelsonwrite::buildEmbedPlan(source, s.plan(kept), media, required);
    }
    template <typename F>
    EmbedPlanFailure failure(F&& run)
    {
        try {
            run();
        } catch (const EmbedPlanFailure& e) {
            return e;
        }
        ADD_FAILURE() << "no EmbedPlanFailure";
        return EmbedPlanFailure::missingMedia({});
    }

    cfbwritetest::TempDir dir_;
    int serial_ = 0;
};

TEST_F(EmbedPlanTest, WaveEssenceIsEmbeddedWholeIntoACreatedEssenceSet)
{
    const Bytes wavFile = wavBytes(100);
    const auto wavPath = wav("a.wav", wavFile);
    const Bytes pcmWav = wavBytes(50);
    const auto pcmPath = wav("b.wav", pcmWav);
    Source s;
    s.mobs = {{3, 1, waveClass, waveDescriptor(100)},
              {4, 2, pcmClass,
                  {{0x3002, 0x82, le(50, 8)}, {0x3001, 0x82, cat({le(48000, 4), le(1, 4)})},
                      {0x3D07, 0x82, le(2, 4)}, {0x3D01, 0x82, le(16, 4)}, {0x3D0A, 0x82, le(4, 2)}},
                  false}};
    const std::string h1 = hexOf(mobKey(1)), h2 = hexOf(mobKey(2));
    const EmbedPlan plan = build(s, {3, 4}, {{h1, wavPath}, {h2, pcmPath}});

    ASSERT_EQ(plan.injections.size(), 2u);
    const auto& wave = plan.injections[0];
    EXPECT_EQ(wave.mobIDHex, h1);
    EXPECT_EQ(wave.mobKeyBytes, mobKey(1));
    EXPECT_EQ(wave.storageName, "EssenceData-1902{0}");
    EXPECT_EQ(wave.dataStreamName, "Data-2702");
    EXPECT_EQ(wave.streamOffset, 0u);
    EXPECT_EQ(wave.streamByteCount, wavFile.size());
    const auto props = RawPropertyStream::parse(wave.propertiesStream);
    EXPECT_EQ(props.properties[0], (RawProperty{0x2702, 0x42, cat({{0x55}, keelsonwrite::encodeUTF16String("Data-2702")})}));
    EXPECT_EQ(props.properties[1], (RawProperty{0x2701, 0x82, mobKey(1)}));
    // PCM: only the data chunk's payload.
    EXPECT_EQ(plan.injections[1].storageName, "EssenceData-1902{1}");
    EXPECT_EQ(plan.injections[1].streamOffset, 44u);
    EXPECT_EQ(plan.injections[1].streamByteCount, 200u);

    // The ContentStorage gains the set just before Mobs, and its index is created.
    const auto content = RawPropertyStream::parse(plan.streamReplacements.at("/Header/Content/properties"));
    ASSERT_EQ(content.properties.size(), 3u);
    EXPECT_EQ(content.properties[1], refProperty(0x1902, 0x3A, "EssenceData-1902"));
    EXPECT_EQ(content.properties[2].pid, 0x1901);
    ASSERT_TRUE(plan.createEssenceIndex);
    EXPECT_EQ(plan.createEssenceIndex->path, "/Header/Content/EssenceData-1902 index");
    const auto index = StrongRefSetIndex::parseSet(plan.createEssenceIndex->bytes);
    EXPECT_EQ(index, (StrongRefSetIndex{2, 0xFFFFFFFFu, 0x2701, 32, {{0, 1, mobKey(1)}, {1, 1, mobKey(2)}}}));
    EXPECT_EQ(plan.essenceBase, "EssenceData-1902");

    // The WAVE descriptor loses its Locator; its vector's index and members are skipped.
    const std::string desc = "/Header/Content/Mobs{3}/Desc";
    const auto rewritten = RawPropertyStream::parse(plan.streamReplacements.at(desc + "/properties"));
    EXPECT_EQ(rewritten.properties.size(), 3u);
    EXPECT_FALSE(rewritten.property(0x2F01));
    EXPECT_EQ(plan.skipPaths, (std::set<std::string>{desc + "/Loc index", desc + "/Loc{0}", desc + "/Loc{1}"}));
    EXPECT_FALSE(plan.streamReplacements.contains("/Header/Content/Mobs{4}/Desc/properties"));

    const std::uint64_t expectedTotal = wavFile.size() + 200 + wave.propertiesStream.size()
        + plan.injections[1].propertiesStream.size() + plan.createEssenceIndex->bytes.size();
    EXPECT_EQ(plan.totalInjectedBytes, expectedTotal);
}

TEST_F(EmbedPlanTest, ExistingEssenceSetKeepsKeptEntriesAndHandsOutItsNextKeys)
{
    const auto wavPath = wav("a.wav", wavBytes(10));
    Source s;
    s.mobs = {{3, 1, waveClass, waveDescriptor(10)}};
    s.essenceKeys = std::vector<std::uint32_t>{0, 2};
    s.essenceNextKey = 5;
    const auto file = dir_.file("existing.aaf");
    s.write(file);
    SubsetSource source(file);
    SubsetPlan plan = s.plan({3});
    plan.keptEssenceLocalKeys = {2};
    const EmbedPlan result = keelsonwrite::buildEmbedPlan(source, plan, {{hexOf(mobKey(1)), wavPath}}, {});
    ASSERT_EQ(result.injections.size(), 1u);
    EXPECT_EQ(result.injections[0].storageName, "EData{5}");
    EXPECT_EQ(result.essenceBase, "EData");
    EXPECT_FALSE(result.createEssenceIndex);
    EXPECT_FALSE(result.streamReplacements.contains("/Header/Content/properties"));
    const auto index = StrongRefSetIndex::parseSet(result.streamReplacements.at("/Header/Content/EData index"));
    EXPECT_EQ(index.nextFreeKey, 6u);
    ASSERT_EQ(index.entries.size(), 2u);
    EXPECT_EQ(index.entries[0].localKey, 2u);
    EXPECT_EQ(index.entries[1], (StrongRefSetIndex::Entry{5, 1, mobKey(1)}));

    // Spent keys refuse the first injection.
    SubsetPlan spent = s.plan({3});
    spent.essenceIndex->nextFreeKey = 0xFFFFFFFFu;
    try {
        keelsonwrite::buildEmbedPlan(source, spent, {{hexOf(mobKey(1)), wavPath}}, {});
        ADD_FAILURE() << "accepted";
    } catch (const SourceStructureFailure& e) {
        EXPECT_EQ(e.kind(), SourceStructureFailure::Kind::limitExceeded);
        EXPECT_EQ(e.text(), "strong-ref set local keys exhausted (next_free_key == 0xffffffff)");
    }
    // A set without its index would give the ContentStorage the property twice.
    SubsetPlan halfSet = s.plan({3});
    halfSet.essenceIndex.reset();
    EXPECT_THROW(keelsonwrite::buildEmbedPlan(source, halfSet, {{hexOf(mobKey(1)), wavPath}}, {}), SourceStructureFailure);
}

TEST_F(EmbedPlanTest, SuppliedAndRequiredMediaAreAccountedFor)
{
    const auto wavPath = wav("a.wav", wavBytes(10));
    Source s;
    s.mobs = {{1, 1, waveClass, waveDescriptor(10)},  // kept, linked
              {2, 2, waveClass, waveDescriptor(10)},  // not kept
              {3, 3, otherClass, waveDescriptor(10)}, // kept, not a sound descriptor kind
              {4, 4, waveClass, waveDescriptor(10)}}; // kept, linked, nothing supplied
    s.essenceKeys = std::vector<std::uint32_t>{};
    const std::string h1 = hexOf(mobKey(1)), h2 = hexOf(mobKey(2)), h3 = hexOf(mobKey(3)), h4 = hexOf(mobKey(4));

    // Nothing supplied, nothing required: counted as staying linked, default plan.
    const EmbedPlan none = build(s, {1, 3, 4}, {});
    EXPECT_EQ(none.linkedExternalSoundCount, 2);
    EXPECT_TRUE(none.injections.empty());
    EXPECT_EQ(none.essenceBase, "EssenceData-1902");
    EXPECT_TRUE(none.streamReplacements.empty());
    EXPECT_EQ(none.totalInjectedBytes, 0u);

    // Keys of mobs not kept or not embeddable are skipped, not refused.
    const EmbedPlan skipped = build(s, {1, 3, 4}, {{h1, wavPath}, {h2, wavPath}, {h3, wavPath}});
    EXPECT_EQ(skipped.injections.size(), 1u);
    std::vector<std::string> expectedSkipped{h2, h3};
    std::sort(expectedSkipped.begin(), expectedSkipped.end());
    EXPECT_EQ(skipped.skippedNotKeptMediaKeys, expectedSkipped);
    EXPECT_EQ(skipped.linkedExternalSoundCount, 1);

    // A required essence without a WAV fails even though another WAV was supplied.
    const auto missing = failure([&] { build(s, {1, 4}, {{h1, wavPath}}, {h4}); });
    EXPECT_EQ(missing.kind(), EmbedPlanFailure::Kind::missingMedia);
    EXPECT_EQ(missing.texts(), std::vector<std::string>{h4});

    // Already embedded in the source, and a mob ID the source lacks: both listed, sorted.
    Source embedded = s;
    embedded.essenceKeys = std::vector<std::uint32_t>{};
    auto plan = embedded.plan({1});
    const auto file = dir_.file("embedded.aaf");
    embedded.write(file);
    SubsetSource source(file);
    plan.essenceIndex->entries.push_back({0, 1, mobKey(1)});
    const std::string stranger(64, 'f');
    const auto unexpected
        = failure([&] { keelsonwrite::buildEmbedPlan(source, plan, {{h1, wavPath}, {stranger, wavPath}}, {}); });
    EXPECT_EQ(unexpected.kind(), EmbedPlanFailure::Kind::unexpectedMedia);
    std::vector<std::string> texts{h1 + ": already embedded in the source", stranger + ": no mob with this MobID in the source"};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(unexpected.texts(), texts);
}

TEST_F(EmbedPlanTest, UnusableEssencesAndMediaAreRefused)
{
    const auto goodWav = wav("a.wav", wavBytes(10));
    const auto rf64 = wav("r.wav", cat({id4("RF64"), Bytes(40, 0)}));
    Source s;
    s.mobs = {{1, 1, aifcClass, waveDescriptor(10)}, {2, 2, waveClass, waveDescriptor(10)}};
    const std::string h1 = hexOf(mobKey(1)), h2 = hexOf(mobKey(2));

    const auto aifc = failure([&] { build(s, {1}, {{h1, goodWav}}); });
    EXPECT_EQ(aifc.kind(), EmbedPlanFailure::Kind::notEmbeddable);
    EXPECT_EQ(aifc.reason(), "AIFC-linked essence is not supported (none exists in the validated corpus)");

    const auto unreadable = failure([&] { build(s, {2}, {{h2, rf64}}); });
    EXPECT_EQ(unreadable.kind(), EmbedPlanFailure::Kind::unreadableMedia);
    EXPECT_EQ(unreadable.path(), rf64.string());
    EXPECT_EQ(unreadable.reason(), rf64.string() + " is RF64; supply a plain RIFF/WAVE file");

    Source longer;
    longer.mobs = {{2, 2, waveClass, waveDescriptor(11)}};
    const auto length = failure([&] { build(longer, {2}, {{h2, goodWav}}); });
    EXPECT_EQ(length.kind(), EmbedPlanFailure::Kind::lengthMismatch);
    EXPECT_EQ(length.declaredSamples(), 11);
    EXPECT_EQ(length.suppliedFrames(), 10);
}

// What the new file still links: kept sources whose descriptors carry a
// Locator and whose essence neither the source nor an injection holds. A
// source whose descriptor list does not read in full, with no link in what
// did, is listed as one that could not be checked, never passed over.
TEST_F(EmbedPlanTest, SourcesLeftLinkedAreThoseNothingHolds)
{
    const auto wavPath = wav("a.wav", wavBytes(10));
    const std::vector<RawProperty> files{refProperty(0x3F01, 0x32, "Files")};
    Source s;
    s.mobs = {{1, 1, waveClass, waveDescriptor(10)},   // embedded from its WAV
        {2, 2, waveClass, waveDescriptor(10)},         // no WAV: stays linked
        {3, 3, importClass, waveDescriptor(10)},       // a physical source's origin
        {4, 4, otherClass, waveDescriptor(10)},        // a picture: stays linked
        {5, 5, otherClass, waveDescriptor(10)},        // not kept
        {6, 6, otherClass, waveDescriptor(10), false}, // no Locator
        {7, 0xE0, otherClass, waveDescriptor(10)},     // its essence is in the source
        {8, 8, otherClass, {}, true, true},            // unreadable: cannot be checked
        // A MultipleDescriptor whose WAVE sub-descriptor links its file, and
        // one whose sub-descriptor links nothing.
        {9, 9, multipleClass, files, false, false, {{otherClass, std::nullopt}, {waveClass, "file:///media/take.wav"}}},
        {10, 10, multipleClass, files, false, false, {{waveClass, std::nullopt}}},
        // A FileDescriptors vector whose count is damaged.
        {11, 11, multipleClass, files, false, false, {{waveClass, "file:///media/count.wav"}}, true},
        // A sub-descriptor that does not parse beside one that links nothing,
        // and beside one that links.
        {12, 12, multipleClass, files, false, false, {{otherClass, std::nullopt}, {waveClass, std::nullopt, true}}},
        {13, 13, multipleClass, files, false, false,
            {{waveClass, std::nullopt, true}, {waveClass, "file:///media/sibling.wav"}}}};
    s.essenceKeys = std::vector<std::uint32_t>{0};
    const auto file = dir_.file("linked.aaf");
    s.write(file);
    SubsetSource source(file);
    const SubsetPlan plan = s.plan({1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13});
    const EmbedPlan embed = keelsonwrite::buildEmbedPlan(source, plan, {{hexOf(mobKey(1)), wavPath}}, {});
    ASSERT_EQ(embed.injections.size(), 1u);

    // Each listed source as "<mob>: <location>", with "unchecked" or "picture".
    const auto listed = [](const std::vector<keelsonwrite::SourceLeftLinked>& linked) {
        std::vector<std::string> out;
        for (const auto& source : linked)
            out.push_back(source.mobIDHex.substr(62) + ": " + source.location.value_or("-")
                + (source.unchecked ? " unchecked" : "") + (source.pictureOnly ? " picture" : ""));
        return out;
    };
    const std::vector<std::string> expected{"02: -", "04: - picture", "08: - unchecked", "09: file:///media/take.wav",
        "0b: - unchecked", "0c: - unchecked", "0d: file:///media/sibling.wav"};
    EXPECT_EQ(listed(keelsonwrite::findSourcesLeftLinked(source, plan, &embed)), expected);
    // Without the injection the first source is still linked too.
    EXPECT_EQ(keelsonwrite::findSourcesLeftLinked(source, plan, nullptr).size(), expected.size() + 1);
}

TEST(EmbeddedWAVFormat, DescriptorAndSuppliedWAVMustAgree)
{
    const SuppliedWAVInfo wav{1, 2, 48000, 16, 4, 44, 40, 10, 84};
    const auto rate = [](std::uint32_t n, std::uint32_t d) { return RawProperty{0x3D03, 0x82, cat({le(n, 4), le(d, 4)})}; };
    const RawProperty length{0x3002, 0x82, le(10, 8)};
    const auto summary = [](const Bytes& wavFile) { return RawProperty{0x3801, 0x82, Bytes(wavFile.begin(), wavFile.begin() + 36)}; };
    struct Case {
        const char* name;
        std::vector<RawProperty> properties;
        EmbedDescriptorKind kind;
        std::string description; // empty: accepted
    };
    // Whole descriptors of each kind, each case changing one property (a
    // property of no bytes is left out).
    const RawProperty sampleRate{0x3001, 0x82, cat({le(48000, 4), le(1, 4)})};
    const auto with = [](std::vector<RawProperty> properties, const RawProperty& changed) {
        std::erase_if(properties, [&](const RawProperty& p) { return p.pid == changed.pid; });
        if (!changed.data.empty())
            properties.push_back(changed);
        return properties;
    };
    const std::vector<RawProperty> wave = {length, sampleRate, summary(wavBytes(0))};
    const std::vector<RawProperty> pcm = {length, sampleRate, rate(48000, 1), {0x3D07, 0x82, le(2, 4)},
        {0x3D01, 0x82, le(16, 4)}, {0x3D0A, 0x82, le(4, 2)}};
    const std::vector<RawProperty> sound = {length, sampleRate, {0x3D07, 0x82, le(2, 4)}, {0x3D01, 0x82, le(16, 4)}};
    const auto sampleRateOf = [](std::uint32_t n, std::uint32_t d) {
        return RawProperty{0x3001, 0x82, cat({le(n, 4), le(d, 4)})};
    };
    const std::vector<Case> cases = {
        {"wave ok", wave, EmbedDescriptorKind::wave, ""},
        {"rate as fraction passes", with(wave, sampleRateOf(96000, 2)), EmbedDescriptorKind::wave, ""},
        {"extensible summary tag passes", with(wave, summary(wavBytes(0, 0xFFFE))), EmbedDescriptorKind::wave, ""},
        {"no length", with(wave, {0x3002, 0x82, {}}), EmbedDescriptorKind::wave,
            "essence not embeddable: m: descriptor lacks a Length property"},
        {"short length", with(pcm, {0x3002, 0x82, le(10, 4)}), EmbedDescriptorKind::pcm,
            "essence not embeddable: m: descriptor lacks a Length property"},
        {"rate", with(pcm, rate(44100, 1)), EmbedDescriptorKind::pcm,
            "embedded media format mismatch for m: sample rate declared 44100, supplied 48000"},
        {"rate fraction shown", with(pcm, rate(96000, 3)), EmbedDescriptorKind::pcm,
            "embedded media format mismatch for m: sample rate declared 96000/3, supplied 48000"},
        {"sample rate fallback", with(with(pcm, sampleRateOf(44100, 1)), {0x3D03, 0x82, {}}), EmbedDescriptorKind::pcm,
            "embedded media format mismatch for m: sample rate declared 44100, supplied 48000"},
        {"summary channels", with(wave, summary(wavBytes(0, 1, 1))), EmbedDescriptorKind::wave,
            "embedded media format mismatch for m: channels declared 1, supplied 2"},
        {"summary rate", with(wave, summary(wavBytes(0, 1, 2, 44100))), EmbedDescriptorKind::wave,
            "embedded media format mismatch for m: sample rate declared 44100, supplied 48000"},
        {"summary tag", with(wave, summary(wavBytes(0, 3))), EmbedDescriptorKind::wave,
            "embedded media format mismatch for m: sample format declared IEEE float, supplied integer PCM"},
        {"pcm channels", with(pcm, {0x3D07, 0x82, le(1, 4)}), EmbedDescriptorKind::pcm,
            "embedded media format mismatch for m: channels declared 1, supplied 2"},
        {"pcm bits", with(pcm, {0x3D01, 0x82, le(24, 4)}), EmbedDescriptorKind::pcm,
            "embedded media format mismatch for m: bits per sample declared 24, supplied 16"},
        {"pcm block align", with(pcm, {0x3D0A, 0x82, le(6, 2)}), EmbedDescriptorKind::pcm,
            "embedded media format mismatch for m: block align declared 6, supplied 4"},
        {"pcm block align size skips", with(pcm, {0x3D0A, 0x82, le(6, 4)}), EmbedDescriptorKind::pcm, ""},
        {"aifc no further test", {length}, EmbedDescriptorKind::aifc, ""},
        {"sound ok", sound, EmbedDescriptorKind::sound, ""},
        {"sound channels", with(sound, {0x3D07, 0x82, le(1, 4)}), EmbedDescriptorKind::sound,
            "embedded media format mismatch for m: channels declared 1, supplied 2"},
        // A description without a usable format is written from the media:
        // nothing in it is held to the media.
        {"zero denominator", with(pcm, sampleRateOf(1, 0)), EmbedDescriptorKind::pcm, ""},
        {"a negative rate", with(with(pcm, sampleRateOf(0xFFFFFFFFu, 1)), rate(44100, 1)), EmbedDescriptorKind::pcm,
            ""},
        {"a rate beyond what plays", with(wave, sampleRateOf(768001, 1)), EmbedDescriptorKind::wave, ""},
        {"a rate below what plays", with(pcm, sampleRateOf(99, 1)), EmbedDescriptorKind::pcm, ""},
        {"no summary", with(wave, {0x3801, 0x82, {}}), EmbedDescriptorKind::wave, ""},
        {"pcm channels 99", with(pcm, {0x3D07, 0x82, le(99, 4)}), EmbedDescriptorKind::pcm, ""},
        {"sound without bits", with(sound, {0x3D01, 0x82, {}}), EmbedDescriptorKind::sound, ""},
        {"sound with short channels", with(sound, {0x3D07, 0x82, le(2, 2)}), EmbedDescriptorKind::sound, ""},
    };
    for (const Case& c : cases) {
        RawPropertyStream descriptor;
        descriptor.properties = c.properties;
        try {
            keelsonwrite::checkEmbeddedWAVFormat(wav, descriptor, c.kind, "m");
            EXPECT_EQ(c.description, "") << c.name;
        } catch (const EmbedPlanFailure& e) {
            EXPECT_EQ(e.description(), c.description) << c.name;
        }
    }
    EXPECT_EQ(keelsonwrite::wavFormatTagName(1), "integer PCM");
    EXPECT_EQ(keelsonwrite::wavFormatTagName(3), "IEEE float");
    EXPECT_EQ(keelsonwrite::wavFormatTagName(6), "format tag 6");
}

// Bare samples are embedded only where this program and the other readers
// all take them back as they played, 16 and 24-bit integers, packed: at each
// width and coding, under a PCM and a plain sound descriptor, described whole
// and with no usable channel count (written from the media). The rest is
// embedded whole under a WAVE descriptor, its header stating its coding;
// only media neither integer nor float is refused.
TEST(EmbeddedWAVFormat, BareSamplesAreEmbeddedOnlyWhereEveryReaderReadsThemAlike)
{
    struct Row {
        const char* name;
        std::uint16_t tag;
        std::uint16_t bits;
        std::uint16_t bytes; // per (mono) frame
        EmbedDescriptorKind kind;
        std::optional<EmbedDescriptorKind> written; // none: refused
    };
    const std::string format = "embedded media format mismatch for m: ";
    const EmbedDescriptorKind pcm = EmbedDescriptorKind::pcm, sound = EmbedDescriptorKind::sound,
                              wave = EmbedDescriptorKind::wave;
    const std::vector<Row> rows = {
        {"PCM, 8-bit", 1, 8, 1, pcm, wave},
        {"PCM, 16-bit", 1, 16, 2, pcm, pcm},
        {"PCM, 24-bit", 1, 24, 3, pcm, pcm},
        {"PCM, 32-bit integer", 1, 32, 4, pcm, wave},
        {"PCM, 32-bit float", 3, 32, 4, pcm, wave},
        {"PCM, 24 in 32", 1, 24, 4, pcm, wave},
        {"PCM, 20 in 24", 1, 20, 3, pcm, wave},
        {"PCM, 16-bit float", 3, 16, 2, pcm, wave},
        {"PCM, 64-bit float", 3, 64, 8, pcm, wave},
        {"PCM, A-law", 6, 8, 1, pcm, std::nullopt},
        {"sound, 8-bit", 1, 8, 1, sound, wave},
        {"sound, 16-bit", 1, 16, 2, sound, pcm},
        {"sound, 24-bit", 1, 24, 3, sound, pcm},
        {"sound, 32-bit integer", 1, 32, 4, sound, wave},
        {"sound, 32-bit float", 3, 32, 4, sound, wave},
        {"sound, 64-bit float", 3, 64, 8, sound, wave},
        {"sound, 24 in 32", 1, 24, 4, sound, wave},
        {"sound, A-law", 6, 8, 1, sound, std::nullopt},
    };
    for (const Row& row : rows)
        for (const bool whole : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (whole ? ", described whole" : ", no usable channel count"));
            const SuppliedWAVInfo wav{
                row.tag, 1, 48000, row.bits, row.bytes, 44, row.bytes * 10u, 10, 44 + row.bytes * 10u};
            RawPropertyStream descriptor;
            descriptor.properties = {{0x3002, 0x82, le(10, 8)}, {0x3001, 0x82, cat({le(48000, 4), le(1, 4)})},
                {0x3D07, 0x82, le(whole ? 1 : 0, 4)}, {0x3D01, 0x82, le(row.bits, 4)}};
            if (row.kind == pcm)
                descriptor.properties.push_back({0x3D0A, 0x82, le(row.bytes, 2)});
            try {
                keelsonwrite::checkEmbeddedWAVFormat(wav, descriptor, row.kind, "m");
                ASSERT_TRUE(row.written) << "refused nothing";
                EXPECT_EQ(keelsonwrite::embeddedDescriptorKind(wav, "m"), *row.written);
            } catch (const EmbedPlanFailure& e) {
                EXPECT_FALSE(row.written);
                EXPECT_EQ(e.description(), format + "sample format declared integer PCM, supplied format tag 6");
            }
        }
}

} // namespace

namespace {

// A request to write the whole composition of the linked turnover at `aaf`
// into `out`, at a fixed time and identity.
keelsonwrite::SubsetRequest turnoverRequest(const std::filesystem::path& aaf, const std::filesystem::path& out)
{
    keelsonwrite::SubsetRequest request;
    request.sourceURL = aaf;
    request.destinationURL = out;
    request.compositionMobIDHex = testsupport::LinkedSourceTurnover::compositionMobID().canonicalHex();
    request.identification = {"Co", "Product", "1.0", Bytes(16, 1)};
    request.timestamp = {2026, 3, 4, 5, 6, 7, 0};
    request.generationAUIDBytesLE = Bytes(16, 2);
    return request;
}

// The one storage named `name` in the file (a single-source turnover has one
// SourceMob descriptor, "C4701"); none when there is not exactly one.
std::optional<keelson::DirEntry> onlyStorageNamed(const keelson::CompoundFile& cf, const std::string& name)
{
    std::optional<keelson::DirEntry> found;
    for (const keelson::DirEntry& entry : cf.dirEntries()) {
        if (!entry.isStorage() || entry.name() != name)
            continue;
        if (found)
            return std::nullopt;
        found = entry;
    }
    return found;
}

std::uint64_t valueLE(const RawPropertyStream& properties, std::uint16_t pid)
{
    const auto property = properties.property(pid);
    std::uint64_t value = 0;
    if (property)
        for (std::size_t i = property->data.size(); i-- > 0;) value = value << 8 | property->data[i];
    return value;
}

} // namespace

// A linked sound under a plain SoundDescriptor is embedded as its bare samples.
// Readers know raw samples by a PCMDescriptor: the embedded copy is one, with
// the staged file's channels, bits, rates, block align and bytes per second,
// and without the Compression the link's descriptor named. Thirty-two-bit
// integers, which other readers take from no plain sound descriptor and as
// floating point from no PCM one, are embedded whole under a WAVE descriptor
// whose Summary is the file's head, with none of a sound descriptor's
// properties.
TEST(EmbeddedSoundDescription, APlainSoundDescriptorIsWrittenAsThePCMDescriptorOfItsSamples)
{
    using Turnover = testsupport::LinkedSourceTurnover;
    struct Row {
        const char* name;
        std::uint16_t channels;
        std::uint16_t bits;
        bool dataOffset;
        bool describedAsPCM;
    };
    const Row rows[] = {
        {"16-bit mono", 1, 16, false, true},
        {"24-bit stereo with a DataOffset", 2, 24, true, true},
        {"32-bit integers", 1, 32, false, false},
    };
    const Bytes waveClass{
        0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x2c, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Turnover turnover;
        turnover.sources = {
            {"take", Turnover::Descriptor::sound, 4800, row.dataOffset, false, row.channels, row.bits, true}};
        turnover.tracks = {{{{0}, 4800}}};
        cfbwritetest::TempDir dir;
        const auto aaf = dir.file("linked.aaf"), wavPath = dir.file("take.wav"), out = dir.file("out.aaf");
        testsupport::writeBytes(aaf, turnover.build());
        const Bytes wave = turnover.waveFile(0);
        testsupport::writeBytes(wavPath, wave);

        keelsonwrite::SubsetRequest request;
        request.sourceURL = aaf;
        request.destinationURL = out;
        request.compositionMobIDHex = Turnover::compositionMobID().canonicalHex();
        request.identification = {"Co", "Product", "1.0", Bytes(16, 1)};
        request.timestamp = {2026, 3, 4, 5, 6, 7, 0};
        request.generationAUIDBytesLE = Bytes(16, 2);
        request.embeddedMedia =
            std::map<std::string, std::filesystem::path>{{Turnover::sourceMobID(0).canonicalHex(), wavPath}};
        const auto summary = keelsonwrite::writeSubsetFile(request, 1 << 20, {}, {});
        ASSERT_EQ(summary.embeddedEssenceCount, 1);

        // The descriptor as other readers meet it: its class and its properties.
        SubsetSource written(out);
        const auto descriptor = onlyStorageNamed(written.cf, "C4701");
        ASSERT_TRUE(descriptor);
        const auto clsid = descriptor->clsid();
        EXPECT_EQ(Bytes(clsid.begin(), clsid.end()), row.describedAsPCM ? pcmClass : waveClass);
        const auto properties = keelsonwrite::readPropertiesStream(*descriptor, written);
        ASSERT_TRUE(properties);
        EXPECT_FALSE(properties->property(0x3D06)) << "Compression";
        EXPECT_FALSE(properties->property(0x2F01)) << "Locator";
        EXPECT_EQ(valueLE(*properties, 0x3002), 4800u);
        if (row.describedAsPCM) {
            EXPECT_EQ(valueLE(*properties, 0x3D07), row.channels);
            EXPECT_EQ(valueLE(*properties, 0x3D01), row.bits);
        }
        const std::uint64_t blockAlign = row.channels * (row.bits / 8u);
        if (row.describedAsPCM) {
            const Bytes rate = cat({le(48000, 4), le(1, 4)});
            for (const std::uint16_t pid : {std::uint16_t{0x3001}, std::uint16_t{0x3D03}}) {
                ASSERT_TRUE(properties->property(pid)) << pid;
                EXPECT_EQ(properties->property(pid)->data, rate) << pid;
            }
            ASSERT_TRUE(properties->property(0x3D0A));
            EXPECT_EQ(properties->property(0x3D0A)->data, le(blockAlign, 2));
            ASSERT_TRUE(properties->property(0x3D09));
            EXPECT_EQ(properties->property(0x3D09)->data, le(48000 * blockAlign, 4));
        } else {
            for (const RawProperty& property : properties->properties)
                EXPECT_NE(property.pid & 0xFF00, 0x3D00) << property.pid;
            ASSERT_TRUE(properties->property(0x3801));
            EXPECT_EQ(properties->property(0x3801)->data, Bytes(wave.begin(), wave.begin() + Turnover::soundOffset));
        }

        // Our own reader: the samples, as integers, of the staged format.
        keelson::AAFNativeParser parser{keelson::AAFNativeParser::OnCallingThread{}};
        const keelson::AAFNativeParseResult result = parser.parse(out);
        ASSERT_EQ(result.document.essences.size(), 1u);
        const keelson::AAFParsedEssence& essence = result.document.essences[0];
        EXPECT_TRUE(essence.isEmbedded);
        EXPECT_EQ(essence.type, row.describedAsPCM ? "PCM" : "WAVE");
        EXPECT_EQ(essence.channelCount, row.channels);
        EXPECT_EQ(essence.sampleSizeBits, row.bits);
        EXPECT_EQ(essence.sampleRateHz, 48000);
        EXPECT_EQ(essence.lengthSamplesPerChannel, 4800);
        EXPECT_NE(essence.isFloat, std::optional<bool>(true));
        const Bytes samples(wave.begin() + (row.describedAsPCM ? Turnover::soundOffset : 0), wave.end());
        ASSERT_EQ(parser.embeddedEssenceSize(result.documentToken, essence.index), samples.size());
        EXPECT_EQ(parser.readEmbeddedEssence(
                      result.documentToken, essence.index, 0, static_cast<std::uint32_t>(samples.size())),
            samples);
    }
}

// Floating-point media embeds no sample that is not a number: each is
// written as silence, the rest as the media holds it, whatever the pieces it
// is read in (a sample cut between two), under a WAVE descriptor (the whole
// file) and a PCM one alike.
TEST(EmbeddedSoundDescription, FloatMediaEmbedsNoSampleThatIsNotANumber)
{
    using Turnover = testsupport::LinkedSourceTurnover;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> held = {0.5f, nan, -0.25f, inf, -inf, 3.98f, -nan, 0.0f};
    const std::vector<float> embedded = {0.5f, 0.0f, -0.25f, 0.0f, 0.0f, 3.98f, 0.0f, 0.0f};
    const auto bytesOf = [](const std::vector<float>& samples) {
        Bytes out;
        for (const float sample : samples) {
            const Bytes word = le(std::bit_cast<std::uint32_t>(sample), 4);
            out.insert(out.end(), word.begin(), word.end());
        }
        return out;
    };
    const std::pair<const char*, Turnover::Descriptor> kinds[] = {
        {"WAVE", Turnover::Descriptor::wave}, {"PCM", Turnover::Descriptor::pcm}};
    for (const auto& [kindName, kind] : kinds)
        for (const std::size_t chunk : {std::size_t{3}, std::size_t{7}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(kindName) + ", read " + std::to_string(chunk) + " bytes at a time");
            Turnover turnover;
            Turnover::Source take{"take", kind, static_cast<std::int64_t>(held.size())};
            take.bits = 32;
            take.file.floatSamples = true;
            take.samples = bytesOf(held);
            turnover.sources = {take};
            turnover.tracks = {{{{0}, static_cast<std::int64_t>(held.size())}}};
            cfbwritetest::TempDir dir;
            const auto aaf = dir.file("linked.aaf"), wavPath = dir.file("take.wav"), out = dir.file("out.aaf");
            testsupport::writeBytes(aaf, turnover.build());
            const Bytes wave = turnover.waveFile(0);
            testsupport::writeBytes(wavPath, wave);
            keelsonwrite::SubsetRequest request = turnoverRequest(aaf, out);
            request.embeddedMedia =
                std::map<std::string, std::filesystem::path>{{Turnover::sourceMobID(0).canonicalHex(), wavPath}};
            const auto summary = keelsonwrite::writeSubsetFile(request, chunk, {}, {});
            ASSERT_EQ(summary.embeddedEssenceCount, 1);

            keelson::AAFNativeParser parser{keelson::AAFNativeParser::OnCallingThread{}};
            const keelson::AAFNativeParseResult result = parser.parse(out);
            ASSERT_EQ(result.document.essences.size(), 1u);
            const keelson::AAFParsedEssence& essence = result.document.essences[0];
            const auto size = parser.embeddedEssenceSize(result.documentToken, essence.index);
            ASSERT_TRUE(size);
            const Bytes stream =
                parser.readEmbeddedEssence(result.documentToken, essence.index, 0, static_cast<std::uint32_t>(*size));
            Bytes expected = bytesOf(embedded);
            if (stream.size() == wave.size()) { // the whole file, its header its record
                Bytes file(wave.begin(), wave.begin() + Turnover::soundOffset);
                file.insert(file.end(), expected.begin(), expected.end());
                file.insert(file.end(),
                    wave.begin() + Turnover::soundOffset + static_cast<std::ptrdiff_t>(expected.size()), wave.end());
                expected = file;
            }
            EXPECT_EQ(stream, expected);
        }
}

// Sound the opened file already holds is copied under its own record, but
// for its rates: one that plays, in another form than N/1, is written as the
// whole hertz it plays at over 1 (the nearest, a tie going to the even), wherever
// the record gives it, whether or not the export embeds anything more; a
// rate that does not play, and every other property, stays as it is.
TEST(EmbeddedSoundDescription, SoundTheSourceHoldsIsWrittenAtWholeHertzOverOne)
{
    using Turnover = testsupport::LinkedSourceTurnover;
    struct Row {
        const char* name;
        std::int32_t numerator;
        std::int32_t denominator;
        std::optional<std::uint32_t> written; // none: the record as it stands
    };
    const Row rows[] = {
        {"-48000/-1", -48000, -1, 48000},
        {"-44100/-1", -44100, -1, 44100},
        {"88200/2", 88200, 2, 44100},
        {"48000/1", 48000, 1, std::nullopt},
        {"88199/2, a tie between 44099 and 44100", 88199, 2, 44100},
        {"88201/2, a tie between 44100 and 44101", 88201, 2, 44100},
        {"88203/2, a tie between 44101 and 44102", 88203, 2, 44102},
        {"-88199/-2", -88199, -2, 44100},
        {"44100000/1001, nearest 44056", 44100000, 1001, 44056},
        {"79999/10, nearest 8000", 79999, 10, 8000},
        {"15997/2, a tie down to 7998, below what plays", 15997, 2, std::nullopt},
        {"15999/2, a tie up to 8000, the lowest that plays", 15999, 2, 8000},
        {"-1/1", -1, 1, std::nullopt},
        {"16000/-2, negative", 16000, -2, std::nullopt},
        {"48000/0", 48000, 0, std::nullopt},
        {"1536002/2, beyond what plays", 1536002, 2, std::nullopt},
    };
    const std::pair<const char*, Turnover::Descriptor> kinds[] = {{"PCM", Turnover::Descriptor::pcm},
        {"WAVE", Turnover::Descriptor::wave}, {"AIFC", Turnover::Descriptor::aifc},
        {"sound", Turnover::Descriptor::sound}};
    for (const auto& [kindName, kind] : kinds)
        for (const Row& row : rows)
            for (const bool embedding : {false, true}) {
                SCOPED_TRACE(std::string(kindName) + " " + row.name + (embedding ? ", embedding" : ""));
                Turnover turnover;
                Turnover::Source held{"take", kind};
                held.embedded = true;
                held.describedRate = static_cast<std::uint32_t>(row.numerator);
                held.describedRateDenominator = static_cast<std::uint32_t>(row.denominator);
                held.describedRateThroughout = true;
                turnover.sources = {held};
                turnover.tracks = {{{{0}, 4800}}};
                cfbwritetest::TempDir dir;
                const auto aaf = dir.file("held.aaf"), out = dir.file("out.aaf");
                testsupport::writeBytes(aaf, turnover.build());
                keelsonwrite::SubsetRequest request = turnoverRequest(aaf, out);
                if (embedding)
                    request.embeddedMedia = std::map<std::string, std::filesystem::path>{};
                keelsonwrite::writeSubsetFile(request, 1 << 20, {}, {});

                SubsetSource opened(aaf), written(out);
                const auto before = onlyStorageNamed(opened.cf, "C4701");
                const auto after = onlyStorageNamed(written.cf, "C4701");
                ASSERT_TRUE(before && after);
                const auto source = keelsonwrite::readPropertiesStream(*before, opened);
                const auto copy = keelsonwrite::readPropertiesStream(*after, written);
                ASSERT_TRUE(source && copy);
                // Each property as "pid form: value bytes", so that a failure reads.
                const auto told = [](const std::vector<RawProperty>& properties) {
                    std::vector<std::string> lines;
                    for (const RawProperty& p : properties) {
                        std::ostringstream line;
                        line << std::hex << p.pid << ' ' << p.format << ':';
                        for (const std::uint8_t byte : p.data) line << ' ' << int{byte};
                        lines.push_back(line.str());
                    }
                    return lines;
                };
                std::vector<RawProperty> expected = source->properties;
                for (RawProperty& property : expected)
                    if (row.written && (property.pid == 0x3001 || property.pid == 0x3D03))
                        property.data = cat({le(*row.written, 4), le(1, 4)});
                EXPECT_EQ(told(copy->properties), told(expected));
                EXPECT_EQ(copy->byteOrder, source->byteOrder);
                EXPECT_EQ(copy->version, source->version);
            }
}

namespace {

// A linked turnover written with its WAVE files into a scratch folder, every
// source's file supplied for embedding, and a writer's request over it.
struct LinkedTurnoverOnDisk {
    using Turnover = testsupport::LinkedSourceTurnover;

    explicit LinkedTurnoverOnDisk(const Turnover& turnover) : aaf(dir.file("linked.aaf"))
    {
        testsupport::writeBytes(aaf, turnover.build());
        for (std::size_t i = 0; i < turnover.sources.size(); ++i) {
            const auto file = dir.file(turnover.fileName(i));
            testsupport::writeBytes(file, turnover.waveFile(i));
            media[Turnover::sourceMobID(i).canonicalHex()] = file;
        }
    }

    keelsonwrite::SubsetRequest request(const std::string& destination) const
    {
        keelsonwrite::SubsetRequest request;
        request.sourceURL = aaf;
        request.compositionMobIDHex = Turnover::compositionMobID().canonicalHex();
        request.identification = {"Co", "Product", "1.0", Bytes(16, 1)};
        request.timestamp = {2026, 3, 4, 5, 6, 7, 0};
        request.generationAUIDBytesLE = Bytes(16, 2);
        request.destinationURL = dir.file(destination);
        request.embeddedMedia = media;
        return request;
    }

    cfbwritetest::TempDir dir;
    std::filesystem::path aaf;
    std::map<std::string, std::filesystem::path> media;
};

} // namespace

// The refusals an export asks about before it chooses to embed are the
// writer's own: for every refusal the writer has, the routing's question
// names the refused source with the reason in plain words, and the writer,
// given the same media, refuses the same way; the other source of the
// turnover (plain PCM) is refused by neither. A DataOffset alone, and a
// picture's descriptor, are no refusal; only what was asked about is answered.
TEST(EmbeddingRefusals, AreTheWritersOwnChecks)
{
    using Turnover = testsupport::LinkedSourceTurnover;
    using Refusal = EmbedPlanFailure::Refusal;
    std::set<Refusal> covered;
    for (const testsupport::EmbeddingRefusalFixture& row : testsupport::embeddingRefusalFixtures()) {
        SCOPED_TRACE(row.name);
        covered.insert(row.refusal);
        LinkedTurnoverOnDisk disk(row.turnover);
        std::map<std::string, std::filesystem::path>& media = disk.media;
        const std::string dialog = Turnover::sourceMobID(0).canonicalHex();

        SubsetSource source(disk.aaf);
        const auto refusals = keelsonwrite::forecastEmbedding(source, media).refusals;
        ASSERT_EQ(refusals.size(), 1u);
        ASSERT_EQ(refusals.begin()->first, dialog);
        EXPECT_EQ(refusals.begin()->second.refusal(), row.refusal);
        EXPECT_EQ(refusals.begin()->second.plainReason(), row.plainReason);

        // The writer, given the same media, refuses the same source.
        keelsonwrite::SubsetRequest request = disk.request("refused.aaf");
        try {
            (void)keelsonwrite::writeSubsetFile(request, 1 << 20, {}, {});
            ADD_FAILURE() << "the writer embedded what the routing was told it refuses";
        } catch (const EmbedPlanFailure& failure) {
            EXPECT_EQ(failure.refusal(), row.refusal);
            EXPECT_EQ(failure.mobIDHex(), dialog);
        } catch (const SourceStructureFailure&) {
            EXPECT_EQ(row.refusal, Refusal::descriptorUnreadable);
        }
        media.erase(dialog);
        request = disk.request("embedded.aaf");
        EXPECT_EQ(keelsonwrite::writeSubsetFile(request, 1 << 20, {}, {}).embeddedEssenceCount, 1);
        EXPECT_TRUE(keelsonwrite::forecastEmbedding(source, media).refusals.empty());
    }
    for (const Refusal refusal : testsupport::refusalsNoOpenReaches()) covered.insert(refusal);
    for (int r = 1; r < EmbedPlanFailure::refusalCount; ++r)
        EXPECT_TRUE(covered.contains(static_cast<Refusal>(r))) << "no fixture for refusal " << r;

    Turnover turnover;
    turnover.sources = {{"offset", Turnover::Descriptor::pcm, 4800, true}, {"plain", Turnover::Descriptor::wave},
        {"picture", Turnover::Descriptor::sound, 4800, false, true}};
    turnover.tracks = {{{{0}, 4800}}, {{{1}, 4800}}, {{{2}, 4800}}};
    LinkedTurnoverOnDisk disk(turnover);
    disk.media[Turnover::pictureMobID(2).canonicalHex()] = disk.media.begin()->second;
    SubsetSource source(disk.aaf);
    EXPECT_TRUE(keelsonwrite::forecastEmbedding(source, disk.media).refusals.empty());
}

// The writer names the embedded sources it describes from their media, not by
// the source's record of their format, and its forecast names the same ones
// before it writes: a plain sound descriptor over 16-bit samples, which
// becomes their PCM descriptor, and one over 32-bit integers, which becomes
// a WAVE descriptor of the file's own header; not a whole PCM or WAVE
// descriptor over 16-bit samples, which keep the record as it stands.
TEST(EmbeddingForecast, NamesWhatTheWriterDescribesFromTheMedia)
{
    using Turnover = testsupport::LinkedSourceTurnover;
    Turnover turnover;
    turnover.sources = {{"sound", Turnover::Descriptor::sound}, {"pcm", Turnover::Descriptor::pcm},
        {"wave", Turnover::Descriptor::wave}, {"sound32", Turnover::Descriptor::sound, 4800, false, false, 1, 32}};
    turnover.tracks = {{{{0}, 4800}}, {{{1}, 4800}}, {{{2}, 4800}}, {{{3}, 4800}}};
    const LinkedTurnoverOnDisk disk(turnover);
    const std::string sound = Turnover::sourceMobID(0).canonicalHex();
    const std::string sound32 = Turnover::sourceMobID(3).canonicalHex();

    SubsetSource source(disk.aaf);
    const keelsonwrite::EmbeddingForecast forecast = keelsonwrite::forecastEmbedding(source, disk.media);
    EXPECT_TRUE(forecast.refusals.empty());
    EXPECT_EQ(forecast.describedFromMedia, (std::set<std::string>{sound, sound32}));

    const auto summary = keelsonwrite::writeSubsetFile(disk.request("embedded.aaf"), 1 << 20, {}, {});
    EXPECT_EQ(summary.embeddedEssenceCount, 4);
    EXPECT_EQ(summary.describedFromMedia, (std::vector<std::string>{sound, sound32}));
}

// A refusal's plain reason gives a count of one its noun in the singular: a
// mono file under a descriptor of 99 channels, a file of one sample, a frame
// of one byte.
TEST(EmbeddingRefusals, ACountOfOneIsSingular)
{
    const std::pair<EmbedPlanFailure, std::string> rows[] = {
        {EmbedPlanFailure::formatMismatch("m1", "channels", "99", "1"), "its media has 1 channel, but the AAF says 99"},
        {EmbedPlanFailure::formatMismatch("m1", "channels", "1", "2"), "its media has 2 channels, but the AAF says 1"},
        {EmbedPlanFailure::lengthMismatch("m1", 4800, 1), "its media holds 1 sample, but the AAF says 4800"},
        {EmbedPlanFailure::formatMismatch("m1", "block align", "2", "1"),
            "its media stores each sample frame in 1 byte, but the AAF says 2"},
        {EmbedPlanFailure::formatUnrecorded("m1", "block align", "1", "2"),
            "its media stores each sample frame in 2 bytes (its samples are padded), but the AAF does not say how "
            "large a frame is, so its samples would be read packed, 1 byte a frame"},
    };
    for (const auto& [failure, reason] : rows) EXPECT_EQ(failure.plainReason(), reason);
}

// A described rate is told as the file holds it, its halves signed: never a
// negative numerator's bits read as a number of hertz. A usable rate is held
// to the media by its value, so 96000/2 over 48 kHz is no refusal and
// -48000/-1 is 48 kHz; 88200/2 over 48 kHz is refused in the file's words.
TEST(EmbeddingRefusals, ARateIsToldAsTheFileWritesIt)
{
    const auto rational = [](std::int32_t numerator, std::int32_t denominator) {
        std::vector<std::uint8_t> bytes(8);
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(numerator) >> (8 * i));
            bytes[static_cast<std::size_t>(i + 4)] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(denominator) >> (8 * i));
        }
        return bytes;
    };
    EXPECT_EQ(keelsonwrite::rationalAsWritten(rational(-1, 1)), "-1");
    EXPECT_EQ(keelsonwrite::rationalAsWritten(rational(48000, 0)), "48000/0");
    EXPECT_EQ(keelsonwrite::rationalAsWritten(rational(-48000, -1)), "-48000/-1");

    keelsonwrite::SuppliedWAVInfo wav;
    wav.formatTag = 1;
    wav.channelCount = 1;
    wav.sampleRate = 48000;
    wav.bitsPerSample = 16;
    wav.blockAlign = 2;
    wav.frameCount = 4800;
    const auto descriptor = [&](std::int32_t numerator, std::int32_t denominator) {
        keelsonwrite::RawPropertyStream stream;
        std::vector<std::uint8_t> length(8);
        length[0] = 4800 & 0xFF;
        length[1] = 4800 >> 8;
        stream.properties = {{0x3002, 0x82, length}, {0x3001, 0x82, rational(numerator, denominator)},
            {0x3D07, 0x82, {1, 0, 0, 0}}, {0x3D01, 0x82, {16, 0, 0, 0}}};
        return stream;
    };
    using keelsonwrite::EmbedDescriptorKind;
    EXPECT_NO_THROW(keelsonwrite::checkEmbeddedWAVFormat(wav, descriptor(96000, 2), EmbedDescriptorKind::pcm, "m1"));
    EXPECT_NO_THROW(keelsonwrite::checkEmbeddedWAVFormat(wav, descriptor(-48000, -1), EmbedDescriptorKind::pcm, "m1"));
    try {
        keelsonwrite::checkEmbeddedWAVFormat(wav, descriptor(88200, 2), EmbedDescriptorKind::pcm, "m1");
        ADD_FAILURE() << "44.1 kHz described over 48 kHz was embedded";
    } catch (const EmbedPlanFailure& failure) {
        EXPECT_EQ(failure.plainReason(), "its media is at 48000 Hz, but the AAF says 88200/2 Hz");
    }
}
