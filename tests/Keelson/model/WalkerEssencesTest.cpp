/*
 * Checks how a Walker builds essence records from masters and their sources, and how it later
 * links clips to them. SourcesFile builds a master whose clips name a source mob by id and slot;
 * walkEssences follows those clips, reads the source's descriptor, and either appends a record to
 * walker.essences or reports to the sink why it could not. Registered essences can be looked up by
 * master id and slot or by source id and slot, and source references are linked through the same
 * keys. The lookups therefore find nothing until essences have been walked or registered. Further
 * tests cover timecode offsets along a source chain and the set of embedded sources.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DictionaryJson.h"

#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerEssences.h"
#include "tests/support/WalkerSourcesFixture.h"
#include "tests/support/PropertyStreamBuilder.h"

namespace keelson {
namespace {

using testsupport::Json;

using namespace walkertest;
using modeltest::mobPath;
using testsupport::testMobID;
using K = AAFClassKind;
using Bytes = std::vector<std::uint8_t>;


// RIFF/WAVE summary: "fmt " for 2 channels at `rate` Hz, 24 bits, then an empty "data".
Bytes waveSummary(std::uint16_t tag, std::uint32_t rate = 48000) {
    Bytes b = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 8 + 16 for the "fmt " chunk and 8
    // for the header of the empty "data" chunk, 36 in all. The whole summary is thus 44 bytes.
    testsupport::appendUInt32LE(b, 36);
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<std::uint8_t>(c));
    testsupport::appendUInt32LE(b, 16);
    testsupport::appendUInt16LE(b, tag);
    testsupport::appendUInt16LE(b, 2);
    testsupport::appendUInt32LE(b, rate);
    // Bytes per second: two channels of 3 bytes make a 6-byte frame, so 48000 Hz gives 288000. The
    // 6 written next is that frame size and has to agree.
    testsupport::appendUInt32LE(b, rate * 6);
    testsupport::appendUInt16LE(b, 6);
    testsupport::appendUInt16LE(b, 24);
    for (char c : std::string("data")) b.push_back(static_cast<std::uint8_t>(c));
    testsupport::appendUInt32LE(b, 0);
    return b;
}

// FORM/AIFC summary with a 24-byte COMM chunk: 1 channel, 32 bits, 44100 Hz.
Bytes aifcSummary(const std::string& compression) {
    // AIFC numbers are big-endian, so they are written byte by byte here and not with the LE
    // helpers. The COMM size of 24 is the 18 bytes of `comm`, the compression code and two closing
    // zeros, which holds only for a code of exactly four characters.
    Bytes b = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'C', 'C', 'O', 'M', 'M', 0, 0, 0, 24};
    const Bytes comm = {0, 1, 0, 0, 0, 0, 0, 32, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), comm.begin(), comm.end());
    for (char c : compression) b.push_back(static_cast<std::uint8_t>(c));
    b.resize(b.size() + 2, 0);
    return b;
}

// The ids tie the mobs together: a clip names its source by carrying the id under which that
// source is added.
const MobID masterID = testMobID(0x11);
const MobID sourceID = testMobID(0x21);
const MobID tapeID = testMobID(0x31);

Obj descriptorOf(K kind, std::vector<ModelProperty> props) { return obj(kind, std::move(props)); }

// A master with one sound slot (id 1) playing slot 1 of the source, which has `descriptor`.
SourcesFile oneEssenceFile(const std::optional<Obj>& descriptor) {
    SourcesFile f;
    Obj master = obj(K::masterMob, {mp::string(0x4402, "dialog")});
    // The clip carries the source's id and slot 1, the link by which walkEssences gets from the
    // master to the descriptor.
    master.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 50, sourceID, 1))});
    f.addMob(K::masterMob, masterID, master);
    Obj source = obj(K::sourceMob, {});
    // A clip without a mob id ends the chain here, so these files have no tape or timecode behind
    // the source.
    source.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 50, std::nullopt, 0), 48000)});
    // Without a descriptor the reference is not written at all, which is the "no descriptor" case.
    if (descriptor) source.ref(0x4701, *descriptor);
    f.addMob(K::sourceMob, sourceID, source);
    return f;
}

TEST(WalkerEssencesTest, CodingRulesByDescriptor) {
    struct Row {
        const char* what;
        std::optional<Obj> descriptor;
        // When false, the loop checks the diagnostic and the empty essence list and then moves on,
        // so the format values of such a row are not compared.
        bool recordMade;
        std::string type;
        bool isFloat;
        std::int64_t rateHz;
        std::int64_t bits;
        std::int64_t channels;
        // Code of the first entry in the sink; nullopt demands that the sink stay empty.
        std::optional<std::string> diagnostic;
        // The format properties the file does not carry ("missing_format").
        std::vector<std::string> missing = {"length"};
    };
    // Expected when no format property could be read. The lists are compared whole, so the order
    // of the names counts too.
    const std::vector<std::string> none = {"sample_rate", "sample_size", "channel_count", "length"};
    Bytes bext = waveSummary(1);
    // Cuts off the 8-byte "data" chunk and leaves the 12-byte RIFF header and the 24-byte "fmt "
    // chunk, so that "bext" follows directly.
    bext.resize(36);
    for (char c : std::string("bext")) bext.push_back(static_cast<std::uint8_t>(c));
    // The zeros fill the chunk's size and its text fields. Its content starts at 36 + 8 = 44, and
    // 338 bytes of text come before TimeReference, which therefore takes bytes 382 to 389, low
    // byte first.
    bext.resize(390, 0);
    bext[382] = 0x10; // TimeReference 0x2710 = 10000 samples
    bext[383] = 0x27;
    Bytes cut = waveSummary(1);
    // The "fmt " chunk ends at byte 36, so this stops one byte before its end.
    cut.resize(35);
    // Rates that are not whole show the rounding: 88201/2 is 44100.5 and 88199/2 is 44099.5, and
    // both go to the even 44100, while 88203/2 is 44101.5 and goes to 44102. What makes a record
    // float depends on the kind: tag 3 for WAVE, 32 bits for PCM, the exact spelling "fl32" for
    // AIFC. A property written as 0 counts as carried, so that row expects an empty missing list,
    // whereas an absent property also reads as 0 but is listed.
    const std::vector<Row> rows = {
        {"WAVE summary completes channels, bits and rate",
            descriptorOf(K::waveDescriptor, {mp::data(0x3801, waveSummary(1))}), true, "WAVE", false, 48000, 24, 2,
            std::nullopt},
        {"WAVE format tag 3 is float", descriptorOf(K::waveDescriptor, {mp::data(0x3801, waveSummary(3))}), true,
            "WAVE", true, 48000, 24, 2, std::nullopt},
        {"WAVE extensible tag is not float", descriptorOf(K::waveDescriptor, {mp::data(0x3801, waveSummary(0xFFFE))}),
            true, "WAVE", false, 48000, 24, 2, std::nullopt},
        {"descriptor rate wins over the summary's",
            descriptorOf(K::waveDescriptor, {mp::rational(0x3001, 48000, 1), mp::data(0x3801, waveSummary(1, 44100))}),
            true, "WAVE", false, 48000, 24, 2, std::nullopt},
        // 35 bytes: too short to be a WAVE summary.
        {"unreadable WAVE summary", descriptorOf(K::waveDescriptor, {mp::data(0x3801, cut)}), true, "WAVE", false, 0, 0,
            0, std::string("source.description_unreadable"), none},
        {"PCM 32 bits at 30000/1001, nearest 30",
            descriptorOf(
                K::pcmDescriptor, {mp::rational(0x3001, 30000, 1001), mp::u32(0x3D01, 32), mp::u32(0x3D07, 1)}),
            true, "PCM", true, 30, 32, 1, std::nullopt},
        {"PCM at 88201/2 plays at the nearest whole hertz, a tie going to the even",
            descriptorOf(K::pcmDescriptor, {mp::rational(0x3001, 88201, 2), mp::u32(0x3D01, 16), mp::u32(0x3D07, 1)}),
            true, "PCM", false, 44100, 16, 1, std::nullopt},
        {"PCM at 88199/2, the same half hertz below",
            descriptorOf(K::pcmDescriptor, {mp::rational(0x3001, 88199, 2), mp::u32(0x3D01, 16), mp::u32(0x3D07, 1)}),
            true, "PCM", false, 44100, 16, 1, std::nullopt},
        {"PCM at 88203/2",
            descriptorOf(K::pcmDescriptor, {mp::rational(0x3001, 88203, 2), mp::u32(0x3D01, 16), mp::u32(0x3D07, 1)}),
            true, "PCM", false, 44102, 16, 1, std::nullopt},
        {"PCM 24 bits", descriptorOf(K::pcmDescriptor, {mp::rational(0x3001, 48000, 1), mp::u32(0x3D01, 24)}), true,
            "PCM", false, 48000, 24, 0, std::nullopt, {"channel_count", "length"}},
        {"PCM whose every value is written 0",
            descriptorOf(K::pcmDescriptor, {mp::rational(0x3001, 0, 1), mp::i64(0x3002, 0), mp::u32(0x3D01, 0),
                                               mp::u32(0x3D07, 0)}),
            true, "PCM", false, 0, 0, 0, std::nullopt, {}},
        {"AIFC fl32 is float", descriptorOf(K::aifcDescriptor, {mp::data(0x3101, aifcSummary("fl32"))}), true, "AIFC",
            true, 44100, 32, 1, std::nullopt},
        {"AIFC Fl32 is not", descriptorOf(K::aifcDescriptor, {mp::data(0x3101, aifcSummary("Fl32"))}), true, "AIFC",
            false, 44100, 32, 1, std::nullopt},
        {"plain sound descriptor", descriptorOf(K::soundDescriptor, {}), true, "UNK", false, 0, 0, 0, std::nullopt,
            none},
        {"picture descriptor makes no essence", descriptorOf(K::cdciDescriptor, {}), false, "", false, 0, 0, 0,
            std::string("source.description_unplayable")},
        {"no descriptor", std::nullopt, false, "", false, 0, 0, 0, std::string("source.description_missing")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SourcesFile f = oneEssenceFile(row.descriptor);
        auto opened = f.open();
        Walker walker(opened.doc());
        // With nullopt no master is filtered out; a set would limit the walk to the masters whose
        // hex ids it holds.
        walker.walkEssences(std::nullopt);
        std::optional<std::string> code;
        if (!opened.sink->entries().empty()) code = opened.sink->entries().front().code;
        EXPECT_EQ(code, row.diagnostic);
        if (code) {
            // The entry points at the source, the second mob added and so index 1, while the
            // master that uses it is named in the detail.
            EXPECT_EQ(opened.sink->entries().front().at, mobPath(1));
            EXPECT_EQ(opened.sink->entries().front().detail.at("master_name"), "dialog");
        }
        ASSERT_EQ(walker.essences.size(), row.recordMade ? 1u : 0u);
        if (!row.recordMade) continue;
        const Json e = Json(walker.essences)[0];
        // A record has 24 keys, and missing_format is added as the 25th only when there is
        // something to list.
        EXPECT_EQ(e.size(), row.missing.empty() ? 24u : 25u);
        EXPECT_EQ(e.contains("missing_format") ? e["missing_format"].get<std::vector<std::string>>()
                                               : std::vector<std::string>{},
            row.missing);
        EXPECT_EQ(e["type"], row.type);
        EXPECT_EQ(e["is_float"], row.isFloat);
        EXPECT_EQ(e["sample_rate_hz"], row.rateHz);
        EXPECT_EQ(e["sample_size_bits"], row.bits);
        EXPECT_EQ(e["channel_count"], row.channels);
        EXPECT_EQ(e["index"], 0);
        EXPECT_EQ(e["is_embedded"], false);
        // This is the rate of the master's slot, built with the default 25/1; the source's own
        // slot was given 48000/1.
        EXPECT_EQ(e["source_mob_slot_edit_rate"], (Json{{"num", 25}, {"den", 1}}));
    }

    // Kept out of the table because it checks two other keys: the start position read from the
    // "bext" chunk and the flag that such a chunk was found.
    SourcesFile f = oneEssenceFile(descriptorOf(K::waveDescriptor, {mp::data(0x3801, bext)}));
    auto opened = f.open();
    Walker walker(opened.doc());
    walker.walkEssences(std::nullopt);
    ASSERT_EQ(walker.essences.size(), 1u);
    EXPECT_EQ(Json(walker.essences)[0]["source_origin_samples"], 10000);
    EXPECT_EQ(Json(walker.essences)[0]["has_bext"], true);
}

// A used source whose descriptor gives no essence is named with what kind of
// description keeps it silent, so that its clips are counted with a reason.
TEST(WalkerEssencesTest, SourcesWithoutAnEssenceSayWhy)
{
    // This descriptor makes an essence when it stands alone, so in the rows below it is the
    // multiple descriptor around it that prevents one.
    const Obj wave = descriptorOf(K::waveDescriptor, {mp::data(0x3801, waveSummary(1))});
    const auto multiple = [&wave](ListDamage damage) {
        Obj out = descriptorOf(K::multipleDescriptor, {});
        out.damagedList(0x3F01, {wave}, damage);
        return out;
    };
    struct Row {
        const char* what;
        Obj descriptor;
        std::string description;
    };
    // A multiple descriptor is called "multiple" only if its list and members can be read; damage
    // to either turns the answer into "unreadable", since what it holds is then unknown.
    const std::vector<Row> rows = {
        {"picture descriptor", descriptorOf(K::cdciDescriptor, {}), "not_sound"},
        {"WAVE inside a multiple descriptor", multiple(ListDamage::none), "multiple"},
        {"multiple descriptor whose list does not read", multiple(ListDamage::indexCut), "unreadable"},
        {"multiple descriptor whose member does not read", multiple(ListDamage::elementsAbsent), "unreadable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SourcesFile f = oneEssenceFile(row.descriptor);
        auto opened = f.open();
        Walker walker(opened.doc());
        walker.walkEssences(std::nullopt);
        EXPECT_TRUE(walker.essences.empty());
        // The sink may hold entries with other codes, which the loop passes over. The flag makes
        // the test fail when the expected code does not turn up, as the checks inside the loop
        // would then not run.
        bool found = false;
        for (const auto& entry : opened.sink->entries()) {
            if (entry.code != "source.description_unplayable")
                continue;
            found = true;
            EXPECT_EQ(entry.detail.at("description"), row.description);
            EXPECT_EQ(entry.detail.at("master_name"), "dialog");
            EXPECT_FALSE(entry.detail.at("source_mob_id").empty());
        }
        EXPECT_TRUE(found);
    }
}

// What of a sound source's description does not read is said, so that a clip
// whose linked media cannot be found through it is not taken for one whose
// media is offline: the descriptor's properties (its stream cut short, one of
// its properties the wrong size) for any source; the locator (its list cut
// short or naming one the file does not hold, its stream cut short, its URL
// cut short or absent) for a linked one. A whole description, one without a locator, and
// an embedded source's locator say nothing. The essence is made all the same.
TEST(WalkerEssencesTest, ADescriptionThatDoesNotReadIsSaid)
{
    const auto wave = [](std::vector<Obj> locators, ListDamage damage = ListDamage::none) {
        // The rate has to stay the first property, because the wrong-size case below replaces
        // props.front().
        Obj descriptor = descriptorOf(K::waveDescriptor, {mp::rational(0x3001, 48000, 1), mp::i64(0x3002, 50)});
        if (!locators.empty() || damage != ListDamage::none)
            descriptor.damagedList(0x2F01, std::move(locators), damage);
        return descriptor;
    };
    const auto locator = [](ModelProperty url) { return obj(K::networkLocator, {std::move(url)}); };
    const ModelProperty url = mp::string(0x4001, "file:///Media/dialog.wav");
    // The URL's UTF-16 text stopped after "file:///Med", without its NUL.
    const ModelProperty cutURL{0x4001, mp::formatData, Bytes(url.bytes.begin(), url.bytes.begin() + 22)};
    // Drops half of the last two-byte UTF-16 unit, leaving an odd number of bytes.
    const ModelProperty oddURL{0x4001, mp::formatData, Bytes(url.bytes.begin(), url.bytes.end() - 1)};
    Obj cutDescriptor = wave({locator(url)});
    // This cuts the descriptor's property stream itself, unlike cutURL, where the stream is whole
    // and a single value is short.
    cutDescriptor.streamCut = 5;
    Obj cutLocator = locator(url);
    cutLocator.streamCut = 5;
    Obj wrongSize = wave({locator(url)});
    // Puts 3 bytes where the sample rate was, while a rational takes 8: two 32-bit numbers.
    wrongSize.props.front() = ModelProperty{0x3001, mp::formatData, {0x80, 0xBB, 0x00}};
    struct Row {
        const char* what;
        Obj descriptor;
        // When true, the source is listed in the file's essence data. Its locator then no longer
        // matters, but damage to its descriptor is still reported.
        bool embedded;
        std::optional<std::string> code;
    };
    const std::vector<Row> rows = {
        {"whole", wave({locator(url)}), false, std::nullopt},
        {"no locator", wave({}), false, std::nullopt},
        {"descriptor cut short", cutDescriptor, false, "source.description_unreadable"},
        {"a property of the wrong size", wrongSize, false, "source.description_unreadable"},
        {"locator list cut short", wave({locator(url)}, ListDamage::indexCut), false, "source.location_unreadable"},
        {"locator not in the file", wave({locator(url)}, ListDamage::elementsAbsent), false,
            "source.location_unreadable"},
        {"locator cut short", wave({cutLocator}), false, "source.location_unreadable"},
        {"URL cut short", wave({locator(cutURL)}), false, "source.location_unreadable"},
        {"URL of an odd length", wave({locator(oddURL)}), false, "source.location_unreadable"},
        {"locator without a URL", wave({obj(K::networkLocator, {})}), false, "source.location_unreadable"},
        {"embedded, locator cut short", wave({cutLocator}), true, std::nullopt},
        {"embedded, descriptor cut short", cutDescriptor, true, "source.description_unreadable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SourcesFile f = oneEssenceFile(row.descriptor);
        if (row.embedded)
            f.setEssenceData({sourceID});
        auto opened = f.open();
        Walker walker(opened.doc());
        walker.walkEssences(std::nullopt);
        ASSERT_EQ(walker.essences.size(), 1u);
        EXPECT_EQ(Json(walker.essences)[0]["is_embedded"], row.embedded);
        std::vector<std::string> said;
        for (const auto& entry : opened.sink->entries()) {
            // Only the codes about sources are judged here; whatever else the damage leaves in the
            // sink is passed over.
            if (!entry.code.starts_with("source."))
                continue;
            said.push_back(entry.code);
            EXPECT_EQ(entry.at, mobPath(1));
            EXPECT_EQ(entry.detail.at("master_name"), "dialog");
            EXPECT_FALSE(entry.detail.at("source_mob_id").empty());
        }
        // Comparing the whole list also catches a second report: one damaged description has to
        // give exactly one entry.
        EXPECT_EQ(said, row.code ? std::vector<std::string>{*row.code} : std::vector<std::string>{});
    }
}

// A master whose source mob does not read (its MobID is cut short) names
// that source under the master, whose id its clips' references still carry;
// a source the file does not hold at all is not called unreadable.
TEST(WalkerEssencesTest, ASourceMobThatDoesNotReadIsNamedUnderItsMaster)
{
    // The master is the same in both runs and its clip names sourceID each time; only the presence
    // of the source mob changes.
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held but unreadable" : "not held");
        SourcesFile f;
        Obj master = obj(K::masterMob, {mp::string(0x4402, "dialog")});
        master.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 50, sourceID, 1))});
        f.addMob(K::masterMob, masterID, master);
        if (held) {
            // A MobID takes 32 bytes, so these 3 cannot be read as one.
            Obj source = obj(K::sourceMob, {{0x4401, mp::formatData, {1, 2, 3}}});
            source.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 50, std::nullopt, 0), 48000)});
            // The final false keeps addMob from writing the whole id, so the cut one above is the
            // only id the mob has.
            f.addMob(K::sourceMob, sourceID, source, false);
        }
        auto opened = f.open();
        Walker walker(opened.doc());
        walker.walkEssences(std::nullopt);
        EXPECT_TRUE(walker.essences.empty());
        std::vector<std::map<std::string, std::string>> named;
        for (const auto& entry : opened.sink->entries())
            if (entry.code == "source.mob_unreadable")
                named.push_back(entry.detail);
        ASSERT_EQ(named.size(), held ? 1u : 0u);
        if (!held)
            continue;
        EXPECT_EQ(named[0].at("master_name"), "dialog");
        EXPECT_FALSE(named[0].at("master_mob_id").empty());
        EXPECT_FALSE(named[0].at("source_mob_id").empty());
        // Both ids are reported and must differ, which shows that the source's id is the one from
        // the master's clip and not the master's own repeated.
        EXPECT_NE(named[0].at("master_mob_id"), named[0].at("source_mob_id"));
    }
}

// Two sound slots and a picture slot of one master, a second unused master,
// the source embedded.
TEST(WalkerEssencesTest, SlotSelectionAndRegistration) {
    SourcesFile f;
    Obj master = obj(K::masterMob, {mp::string(0x4402, "music")});
    // Slot 2 is skipped because it is a picture slot. Slot 3 reaches its clip through a Sequence
    // and plays source slot 2, so the two essences differ in both master slot and source slot.
    master.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 50, sourceID, 1)),
                         timelineSlot(2, sourceClip(f.picture(), 50, sourceID, 1)),
                         timelineSlot(3, sequence(f.sound(), {sourceClip(f.sound(), 50, sourceID, 2)}))});
    f.addMob(K::masterMob, masterID, master);
    // This master plays the same source but is not in the set given to walkEssences, so it must
    // add no third essence.
    Obj other = obj(K::masterMob, {});
    other.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 50, sourceID, 1))});
    f.addMob(K::masterMob, testMobID(0x12), other);
    // The source is given no slots: its descriptor and the ids in the master's clip are enough to
    // make both essences.
    Obj source = obj(K::sourceMob, {});
    source.ref(0x4701, obj(K::pcmDescriptor, {mp::rational(0x3001, 48000, 1)}));
    f.addMob(K::sourceMob, sourceID, source);
    f.setEssenceData({sourceID});
    auto opened = f.open();
    Walker walker(opened.doc());
    // The filter and both lookup maps use this canonical hex form of the id, so the test converts
    // its ids the same way.
    const std::string masterHex = *canonicalMobIDHex(masterID.description());
    walker.walkEssences(std::set<std::string>{masterHex});

    ASSERT_EQ(walker.essences.size(), 2u);
    EXPECT_EQ(Json(walker.essences)[0]["master_mob_slot_id"], 1);
    EXPECT_EQ(Json(walker.essences)[1]["master_mob_slot_id"], 3);
    EXPECT_EQ(Json(walker.essences)[1]["source_mob_slot_id"], 2);
    // The index is the position in the essence list, not a slot id: master slot 3 is the second
    // essence and gets 1.
    EXPECT_EQ(Json(walker.essences)[1]["index"], 1);
    EXPECT_EQ(Json(walker.essences)[0]["is_embedded"], true);
    EXPECT_EQ(Json(walker.essences)[0]["name"], "music");
    EXPECT_EQ(Json(walker.essences)[0]["unique_name"], "music");
    EXPECT_EQ(walker.essenceIndexByMaster.at({masterHex, 3}), 1);
    const std::string sourceHex = *canonicalMobIDHex(sourceID.description());
    EXPECT_EQ(walker.essenceIndexBySource.at({sourceHex, 2}), 1);
    // Lookups: by the caller's id among masters, then by the mob's own id
    // among masters and sources.
    Mob* sourceMob = opened.doc().mob(sourceID);
    ASSERT_NE(sourceMob, nullptr);
    // Without a mob only the masters are searched with the given id. That is why sourceID finds
    // nothing below until sourceMob is passed along with it.
    EXPECT_EQ(walker.essenceIndex(nullptr, masterID, 3), 1);
    EXPECT_EQ(walker.essenceIndex(nullptr, masterID, 1), 0);
    EXPECT_EQ(walker.essenceIndex(nullptr, masterID, 9), std::nullopt);
    EXPECT_EQ(walker.essenceIndex(nullptr, sourceID, 2), std::nullopt);
    EXPECT_EQ(walker.essenceIndex(sourceMob, sourceID, 2), 1);
    EXPECT_EQ(walker.essenceIndex(sourceMob, std::nullopt, 2), 1);
    // Master slot 2 was the picture slot and has no entry, so the lookup goes on to the mob's own
    // id, where source slot 2 is essence 1.
    EXPECT_EQ(walker.essenceIndex(sourceMob, masterID, 2), 1);
    EXPECT_EQ(walker.essenceIndex(sourceMob, sourceID, 1), 0);
    EXPECT_EQ(walker.essenceIndex(sourceMob, sourceID, 7), std::nullopt);

    // The lookups belong to a Walker and not to the document, so a new one finds nothing before
    // its own walk.
    Walker none(opened.doc());
    EXPECT_EQ(none.essenceIndex(sourceMob, sourceID, 2), std::nullopt);
    // An empty set selects no master at all, the opposite of nullopt.
    none.walkEssences(std::set<std::string>{});
    EXPECT_TRUE(none.essences.empty());
}

// File SourceMob (clip at `start` in 48000/1) -> tape SourceMob whose Timecode
// slot runs at 25/1; optionally a second file mob of the same tape.
TEST(WalkerEssencesTest, SourceChainTimecodeAndPhysicalSource) {
    struct Row {
        const char* what;
        std::int64_t start;
        bool embedded;
        bool tapeHasTimecode;
        std::int64_t expectedOffset;
    };
    // The offset is converted from the file mob's 48000/1 to the tape's 25/1: 96000 * 25 / 48000 =
    // 50 frames, while 100 samples come to about 0.05 of a frame and give 0.
    const std::vector<Row> rows = {
        {"100 samples are 0 frames", 100, false, true, 0},
        {"96000 samples are 50 frames", 96000, false, true, 50},
        {"embedded: timecode but no physical source", 96000, true, true, 50},
        {"no timecode: the chain loops back to the file mob and stops", 96000, false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SourcesFile f;
        Obj master = obj(K::masterMob, {});
        // The two slots play two different file mobs that both lead to the same tape, so the last
        // checks can show that the tape is described once.
        master.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 50, sourceID, 1)),
                             timelineSlot(2, sourceClip(f.sound(), 50, testMobID(0x22), 1))});
        f.addMob(K::masterMob, masterID, master);
        for (const MobID& id : {sourceID, testMobID(0x22)}) {
            Obj file = obj(K::sourceMob, {});
            file.ref(0x4701, obj(K::pcmDescriptor, {}));
            file.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 10, tapeID, 1, row.start), 48000)});
            f.addMob(K::sourceMob, id, file);
        }
        Obj tape = obj(K::sourceMob, {mp::string(0x4402, "TAPE 1")});
        tape.ref(0x4701, obj(K::tapeDescriptor, {}));
        // Slot 1 points back at the file mob: only the visited set ends a chain
        // that finds no timecode.
        std::vector<Obj> tapeSlots = {timelineSlot(1, sourceClip(f.sound(), 10, sourceID, 1))};
        if (row.tapeHasTimecode) {
            tapeSlots.push_back(timelineSlot(2, obj(K::timecode, {mp::i64(0x1501, 90000), mp::u16(0x1502, 25),
                                                                 mp::boolean(0x1503, false)})));
        }
        tape.list(0x4403, tapeSlots);
        f.addMob(K::sourceMob, tapeID, tape);
        if (row.embedded) f.setEssenceData({sourceID, testMobID(0x22)});
        auto opened = f.open();
        Walker walker(opened.doc());
        walker.walkEssences(std::nullopt);
        ASSERT_EQ(walker.essences.size(), 2u);
        const Json tc = Json(walker.essences)[0]["source_timecode"];
        // If the chain ends without a timecode, the value is not an object and there are no fields
        // to compare.
        ASSERT_EQ(tc.is_object(), row.tapeHasTimecode);
        if (row.tapeHasTimecode) {
        EXPECT_EQ(tc["start_edit_units"], 90000);
        EXPECT_EQ(tc["fps"], 25);
        EXPECT_EQ(tc["edit_rate"], (Json{{"num", 25}, {"den", 1}}));
        // The clip's start is reported beside the timecode and not added to it, which is why
        // start_edit_units stays 90000 in each row.
        EXPECT_EQ(tc["source_offset_edit_units"], row.expectedOffset);
        }
        const Json physical = Json(walker.essences)[0]["physical_source"];
        // An embedded source reports no physical source although the chain behind it reaches the
        // same tape, so the tape checks below do not apply.
        if (row.embedded) {
            EXPECT_TRUE(physical.is_null());
            continue;
        }
        ASSERT_TRUE(physical.is_object());
        EXPECT_EQ(physical["name"], "TAPE 1");
        EXPECT_EQ(physical["descriptor"], "TapeDescriptor");
        EXPECT_EQ(Json(walker.essences)[1]["physical_source"], physical);
        // Both file mobs end at one tape, so the map, keyed by mob id, holds a single entry that
        // both essences share.
        EXPECT_EQ(walker.physicalSourceByMobID.size(), 1u);
    }
}

TEST(WalkerEssencesTest, ChainOffsetConversion) {
    const AAFRational samples{48000, 1};
    const AAFRational frames{25, 1};
    struct Row {
        const char* what;
        std::vector<ChainOffset> offsets;
        std::optional<AAFRational> target;
        std::int64_t expected;
    };
    // Each start is multiplied by the target rate and divided by its own: 960 * 25 / 48000 is
    // exactly 0.5 and becomes 1, while 959 gives just under 0.5 and becomes 0. In the row with two
    // hops, 96000 samples make 50 frames and the 10 frames already at 25/1 bring the sum to 60. If
    // either rate is unknown, or the hop's rate has a zero term, the start is added as it stands.
    const std::vector<Row> rows = {
        {"half a frame rounds up", {{960, samples}}, frames, 1},
        {"just under half rounds down", {{959, samples}}, frames, 0},
        {"negative halves round away from zero", {{-960, samples}}, frames, -1},
        {"hops add up", {{96000, samples}, {10, frames}}, frames, 60},
        {"unknown hop rate adds unchanged", {{7, std::nullopt}}, frames, 7},
        {"zero rate term adds unchanged", {{7, AAFRational{0, 1}}}, frames, 7},
        {"no target rate adds unchanged", {{96000, samples}}, std::nullopt, 96000},
        {"starts of 0 add nothing", {{0, samples}}, frames, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(convertChainOffsets(row.offsets, row.target), row.expected) << row.what;
    }
}

// "raw" is the same for each id, so it is the hex text alone that tells mobs apart when references
// are linked.
Json mobRef(const std::string& hex) { return {{"raw", "x"}, {"hex", hex}}; }

// essence_index starts as null and keeps that value when no essence matches, which is how an
// unlinked reference is recognised.
Json reference(const Json& master, std::int64_t masterSlot, const Json& source,
                             std::int64_t sourceSlot) {
    return {{"master_mob_id", master},
            {"master_mob_slot_id", masterSlot},
            {"source_mob_id", source},
            {"source_mob_slot_id", sourceSlot},
            {"essence_index", nullptr}};
}

TEST(WalkerEssencesTest, LinkingSourceReferences) {
    SourcesFile f;
    auto opened = f.open();
    Walker walker(opened.doc());
    // Essences 0 and 1 share master M slot 1 (the later wins); 2 is source S slot 4;
    // 3 and 4 are the rendered media.
    walker.registerEssence(testsupport::toDictValue(Json{{"master_mob_id", mobRef("M")}, {"master_mob_slot_id", 1}}));
    walker.registerEssence(testsupport::toDictValue(Json{{"master_mob_id", mobRef("M")}, {"master_mob_slot_id", 1}}));
    // With a null master this essence can be found only by its source id and slot, as the fallback
    // rows below need.
    walker.registerEssence(testsupport::toDictValue(Json{{"master_mob_id", nullptr}, {"source_mob_id", mobRef("S")}, {"source_mob_slot_id", 4}}));
    walker.registerEssence(testsupport::toDictValue(Json{{"master_mob_id", mobRef("R1")}, {"master_mob_slot_id", 1}}));
    walker.registerEssence(testsupport::toDictValue(Json{{"master_mob_id", mobRef("R2")}, {"master_mob_slot_id", 1}}));
    // registerEssence adds the index itself, from the essence's place in the list; the
    // dictionaries passed in have none.
    EXPECT_EQ(Json(walker.essences)[1]["index"], 1);

    struct Row {
        const char* what;
        Json reference;
        Json expectedIndex;
    };
    // The master's id and slot are tried first, then the source's. In the last row both mobs are
    // known, but slot 2 of M and slot 5 of S are not registered, so the index stays null.
    const std::vector<Row> rows = {
        {"master and slot: the later registration", reference(mobRef("M"), 1, mobRef("S"), 4), 1},
        {"unknown master falls back to the source", reference(mobRef("X"), 1, mobRef("S"), 4), 2},
        {"null master, matching source", reference(nullptr, 1, mobRef("S"), 4), 2},
        {"wrong slot links nothing", reference(mobRef("M"), 2, mobRef("S"), 5), nullptr},
    };
    for (const Row& row : rows) {
        Json ref = row.reference;
        ref = testsupport::edited(ref, [&](DictValue& value) { walker.linkSourceReference(value); });
        EXPECT_EQ(ref["essence_index"], row.expectedIndex) << row.what;
    }

    auto rendered = [&](std::vector<Json> refs) {
        return Json{{"kind", "render"}, {"source_references", refs}};
    };
    Json clipList = Json::array();
    Json whole = Json::object();
    whole["rendered_effect"] = rendered({reference(mobRef("R1"), 1, nullptr, 0), reference(mobRef("R2"), 1, nullptr, 0)});
    clipList.push_back(whole);
    Json half = Json::object();
    // R1 can be linked and X cannot. One unlinked reference is enough for the whole rendered
    // effect to be removed from the clip.
    half["rendered_effect"] = rendered({reference(mobRef("R1"), 1, nullptr, 0), reference(mobRef("X"), 1, nullptr, 0)});
    clipList.push_back(half);
    Json empty = Json::object();
    // An effect with no references at all is removed as well, as nothing in it leads to rendered
    // media.
    empty["rendered_effect"] = rendered({});
    clipList.push_back(empty);
    Json own = Json::object();
    own["source_references"] = Json::array();
    own["source_references"].push_back(reference(mobRef("M"), 1, nullptr, 0));
    clipList.push_back(own);
    Json tracks = Json::array();
    Json track = Json::object();
    track["clips"] = clipList;
    tracks.push_back(track);
    // A track without a clip list must come through linking with an empty one added.
    Json bare = Json::object();
    bare["name"] = "no clip list";
    tracks.push_back(bare);
    tracks = testsupport::edited(tracks, [&](DictValue& value) { walker.linkSourceReferences(value); });
    const Json& clips = tracks[0]["clips"];
    const Json& kept = clips[0]["rendered_effect"]["source_references"];
    EXPECT_EQ(kept[0]["essence_index"], 3);
    EXPECT_EQ(kept[1]["essence_index"], 4);
    EXPECT_FALSE(clips[1].contains("rendered_effect"));
    EXPECT_FALSE(clips[2].contains("rendered_effect"));
    // This clip was given no source_references of its own; linking adds the empty list so that
    // later readers find the key.
    EXPECT_EQ(clips[0]["source_references"], Json::array());
    EXPECT_EQ(clips[3]["source_references"][0]["essence_index"], 1);
    EXPECT_EQ(tracks[1]["clips"], Json::array());

    // Collected after linking, so X is absent: it went with the removed effect. R1 and R2 remain
    // through the first clip's effect, and M through the last clip's own reference.
    const std::set<std::string> used = Walker::usedMasterMobHexes(testsupport::toDictValue(tracks));
    EXPECT_EQ(used, (std::set<std::string>{"M", "R1", "R2"}));
}

TEST(WalkerEssencesTest, EmbeddedSourceMobIDsReadOnce) {
    SourcesFile f;
    auto opened = f.open();
    Walker walker(opened.doc());
    EXPECT_TRUE(walker.embeddedSourceMobIDs().empty());
    // Comparing addresses shows that both calls return the same stored set and not one built anew
    // each time.
    EXPECT_EQ(&walker.embeddedSourceMobIDs(), &walker.embeddedSourceMobIDs());
}

} // namespace
} // namespace keelson
