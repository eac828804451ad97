/*
 * Writes a turnover file in three steps: an identification naming the company and product, a
 * source and master mob for each of the two sounds, then a composition whose one track plays them.
 * Clips refer to mobs by ID, composition to master and master to source, so the IDs must match
 * along that chain.
 */
#include "tests/support/FadeClipTurnover.h"

#include "tests/support/WalkerSourcesFixture.h"

namespace testsupport {

std::vector<std::uint8_t> FadeClipTurnover::build() const
{
    using namespace keelson::walkertest;
    using K = keelson::AAFClassKind;
    SourcesFile f;
    keelson::modeltest::AAFTestFile& file = f.file;
    file.headerProperties.push_back(mp::strongRefVector(0x3B06, "IdentificationList"));
    // The list needs its property, this object and the index entry below; the {0} in the name is
    // the key the index lists.
    file.b.addObject(file.header, "IdentificationList{0}", classID(K::identification),
                     {mp::string(0x3C01, company), mp::string(0x3C02, product)});
    file.b.addVectorIndex(file.header, "IdentificationList", {0});

    const keelson::MobID dialogSource = testMobID(0x21), dialogMaster = testMobID(0x11);
    const keelson::MobID fadeSource = testMobID(0x22), fadeMaster = testMobID(0x12);
    // The source mob's own clip names no further mob and so ends the chain. The descriptor states
    // the same length as both clips.
    const auto addMedia = [&](const keelson::MobID& sourceID, const keelson::MobID& masterID,
                              const std::string& name, std::int64_t length) {
        Obj source = obj(K::sourceMob, {});
        source.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), length, std::nullopt, 0), 48000)});
        source.ref(0x4701, obj(K::pcmDescriptor, {mp::rational(0x3001, 48000, 1), mp::i64(0x3002, length),
                                                  mp::u32(0x3D01, 16), mp::u32(0x3D07, 1)}));
        f.addMob(K::sourceMob, sourceID, source);
        Obj master = obj(K::masterMob, {mp::string(0x4402, name)});
        master.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), length, sourceID, 1), 48000)});
        f.addMob(K::masterMob, masterID, master);
    };
    // The dialog source spans all three stretches, 14400 frames by default. Clip B starts at cut +
    // fade, 9600, and so ends exactly where the source does.
    addMedia(dialogSource, dialogMaster, "dialog", cut + fade + tail);
    addMedia(fadeSource, fadeMaster, fadeName, fade);

    Obj composition = obj(K::compositionMob, {mp::string(0x4402, "Reel 1")});
    composition.list(0x4403, {timelineSlot(1,
                                           sequence(f.sound(), {sourceClip(f.sound(), cut, dialogMaster, 1, 0),
                                                                sourceClip(f.sound(), fade, fadeMaster, 1, 0),
                                                                sourceClip(f.sound(), tail, dialogMaster, 1,
                                                                           cut + fade)}),
                                           48000)});
    f.addMob(K::compositionMob, testMobID(0x01), composition);
    return file.build();
}

} // namespace testsupport
