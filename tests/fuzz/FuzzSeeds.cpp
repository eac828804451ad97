// Writes the fuzzers' seed inputs: tiny, valid examples of every layer's
// format, made by the same builders the tests use, one folder per fuzzer.
// Usage: fuzz_seeds OUTPUT_FOLDER
#include "Turnvale/playback/HelperCommand.h"
#include "Turnvale/playback/HelperEvent.h"
#include "Turnvale/staging/WaveFileHeader.h"
#include "tests/Keelson/mxf/MXFTestBytes.h"
#include "tests/support/CFBBuilder.h"
#include "tests/support/ModelFileBuilder.h"
#include "tests/support/PropertyStreamBuilder.h"
#include "tests/support/WalkerSourcesFixture.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Set once by main before any seed is written; write() puts every path below it.
fs::path outputRoot;

// Creates the fuzzer's folder when needed and replaces a seed of the same name, so the program can
// be run again on the same folder. A file that cannot be opened also ends in the throw, because
// the stream is then already in a failed state.
void write(const std::string& fuzzer, const std::string& name, const Bytes& bytes) {
    const fs::path folder = outputRoot / fuzzer;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

void write(const std::string& fuzzer, const std::string& name, const std::string& text) {
    write(fuzzer, name, Bytes(text.begin(), text.end()));
}

// Filler bytes that show their position: each is seven more than the last, modulo 256. Index 36
// holds 252 and index 37 holds 3 (259 - 256). As 7 is odd, all 256 values appear before the
// pattern repeats.
Bytes ramp(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

void containerSeeds() {
    // The two sector sizes of the format: 512 bytes in version 3 files and 4096 in version 4.
    for (const std::uint32_t sectorSize : {512u, 4096u}) {
        testsupport::CFBBuilder builder(sectorSize);
        const int storage = builder.addStorage(0, "Header-2");
        builder.addStream(storage, "properties", ramp(100));
        // The format keeps streams under 4096 bytes in the mini stream, so 700 bytes takes that
        // path and the 5000 below takes regular sectors. Together the two streams lead the reader
        // through both allocation tables.
        builder.addStream(0, "mini", ramp(700));
        builder.addStream(0, "regular", ramp(5000));
        write("container", "cfb" + std::to_string(sectorSize), builder.build().bytes);
    }
}

void propertySeeds() {
    using testsupport::PropertyStreamBuilder;
    namespace mp = testsupport::modelprop;
    // One property of each kind the builder helpers offer here, so that a mutation can start from
    // a valid example of every value layout used.
    write("property", "properties",
          testsupport::encodePropertyStream({mp::string(0x4402, "Reel 1"), mp::i64(0x0202, 1000),
                                             mp::rational(0x4B01, 25, 1), mp::boolean(0x1503, true),
                                             mp::mobID(0x4401, testsupport::testMobID(1)),
                                             mp::auid(0x1B01, testsupport::testAUID(2)),
                                             mp::strongRefVector(0x4403, "Slots"),
                                             mp::weakRef(0x0201, 0, 0x1B01, testsupport::testAUID(3)),
                                             mp::indirect(0x4D01, testsupport::testAUID(4), {1, 0, 0, 0})}));
    write("property", "vector-index", PropertyStreamBuilder::vectorIndex({0, 1, 2}));
    // The leading 16 is the key size and has to match the 16-byte keys that follow; the weak
    // reference index below repeats the pattern.
    write("property", "set-index", PropertyStreamBuilder::setIndex(16, {{0, Bytes(16, 0x11)}, {1, Bytes(16, 0x22)}}));
    write("property", "weakref-index",
          PropertyStreamBuilder::weakRefArrayIndex(1, 0x1B01, 16, {Bytes(16, 0x33), Bytes(16, 0x44)}));
    write("property", "referenced-properties", testsupport::encodeReferencedProperties({{0x0002, 0x3B04, 0x2605}}));
    // Identifier seeds are plain text, written without a terminating zero.
    write("property", "auid", std::string("060e2b34-0401-0101-0d01-020101010000"));
    write("property", "mobid", std::string("urn:smpte:umid:060a2b34.01010105.01010d13.13000000.11111111.11111111.11111111.11111101"));
}

// A turnover in miniature: a composition whose sound sequence uses two clips
// of one master, the master's source with a WAVE descriptor, embedded.
Bytes turnoverSeed() {
    using namespace keelson::walkertest;
    using K = keelson::AAFClassKind;
    // Fixed IDs make the links below resolve and keep the seed the same from run to run.
    const keelson::MobID compositionID = testsupport::testMobID(1);
    const keelson::MobID masterID = testsupport::testMobID(2);
    const keelson::MobID sourceID = testsupport::testMobID(3);
    turnvale::WaveFileHeader wav;
    wav.channelCount = 1;
    wav.sampleRate = 48000;
    wav.bitsPerSample = 24;

    SourcesFile f;
    Obj composition = obj(K::compositionMob, {mp::string(0x4402, "Reel 1")});
    // A filler and then two clips that name the same master and slot but different positions, so a
    // reader has to resolve one master twice.
    composition.list(0x4403, {timelineSlot(1, sequence(f.sound(), {obj(K::filler, {f.sound(), mp::i64(0x0202, 25)}),
                                                                   sourceClip(f.sound(), 50, masterID, 1, 10),
                                                                   sourceClip(f.sound(), 25, masterID, 1, 100)}))});
    f.addMob(K::compositionMob, compositionID, composition);
    Obj master = obj(K::masterMob, {mp::string(0x4402, "dialog")});
    // The second link of the chain: the master's only clip names the source mob.
    master.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 200, sourceID, 1))});
    f.addMob(K::masterMob, masterID, master);
    Obj source = obj(K::sourceMob, {});
    // The descriptor repeats what the embedded WAVE header says, 48000 samples a second, and
    // carries that header's bytes as a data property.
    source.ref(0x4701, obj(K::waveDescriptor, {mp::rational(0x3001, 48000, 1), mp::i64(0x3002, 9600),
                                               mp::data(0x3801, wav.bytes())}));
    // No mob ID and slot 0 end the chain here: composition, master, source, nothing further.
    source.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 9600, std::nullopt, 0), 48000)});
    f.addMob(K::sourceMob, sourceID, source);
    // Uses the source mob's ID, so the essence entry and the mob that describes it can be matched.
    f.setEssenceData({sourceID});
    return f.file.build();
}

void documentSeeds() {
    const Bytes turnover = turnoverSeed();
    // Nothing is added to this file before it is built, which gives the smallest document next to
    // the full turnover.
    keelson::modeltest::AAFTestFile empty;
    const Bytes header = empty.build();
    // Both fuzzers read whole documents, so they share the same two seeds.
    for (const char* fuzzer : {"walker", "parse"}) {
        write(fuzzer, "turnover", turnover);
        write(fuzzer, "header-only", header);
    }
}

void mxfSeeds() {
    using namespace keelson::mxftest;
    // In these sets 0x3c0a holds the set's own ID and other sets refer to it by that value. The
    // preface points to storage 2, and storage 2 to packages 10 and 20. Change a number in one
    // place and its references have to follow.
    const Bytes preface = localSet(0x2f, {{0x3c0a, uid(1)}, {0x3b03, uid(2)}, {0x3b09, opAtomLabel()}});
    const Bytes storage = localSet(0x18, {{0x3c0a, uid(2)}, {0x1901, refBatch({uid(10), uid(20)})}});
    // Package 10 leads to track 11 and clip 12. The clip names umid(2), which is the ID of the
    // source package below, so the two packages are joined by that value and not by a set
    // reference.
    const Bytes material = cat({
        localSet(0x36, {{0x3c0a, uid(10)}, {0x4401, umid(1)}, {0x4402, utf16be("Main")}, {0x4403, refBatch({uid(11)})}}),
        localSet(0x3b, {{0x3c0a, uid(11)}, {0x4801, u32(1)}, {0x4b01, cat({u32(48000), u32(1)})}, {0x4803, uid(12)}}),
        localSet(0x11, {{0x3c0a, uid(12)}, {0x0201, soundDataDef()}, {0x0202, u64(240)}, {0x1101, umid(2)},
                        {0x1102, u32(1)}}),
    });
    // Package 20 leads to track 21 and clip 22, and separately to descriptor 23 with locator 24.
    // Clip 22 names no further package, so the chain ends there.
    const Bytes source = cat({
        localSet(0x37, {{0x3c0a, uid(20)}, {0x4401, umid(2)}, {0x4403, refBatch({uid(21)})}, {0x4701, uid(23)}}),
        localSet(0x3b, {{0x3c0a, uid(21)}, {0x4801, u32(1)}, {0x4b01, cat({u32(48000), u32(1)})}, {0x4803, uid(22)}}),
        localSet(0x11, {{0x3c0a, uid(22)}, {0x0202, u64(240)}}),
        localSet(0x42, {{0x3c0a, uid(23)}, {0x3001, cat({u32(48000), u32(1)})}, {0x3002, u64(240)},
                        {0x3d03, cat({u32(48000), u32(1)})}, {0x3d07, u32(1)}, {0x3d01, u32(24)},
                        {0x2f01, refBatch({uid(24)})}}),
        localSet(0x32, {{0x3c0a, uid(24)}, {0x4001, utf16be("file:///media/a.mxf")}}),
    });
    const Bytes metadata = cat({preface, storage, material, source});
    // The 720 bytes of essence agree with the metadata: 240 samples of 24 bits in one channel are
    // 240 * 3 = 720.
    write("mxf", "op-atom",
          cat({partitionPack(1, metadata.size() + 40, 0, opAtomLabel(), 0x04, 1),
               primer({{0x3c0a, Bytes(16, 0x01)}}), metadata, klv(essenceKey(), Bytes(720, 0))}));
    // Only preface and storage follow the partition pack, so the references to packages 10 and 20
    // lead nowhere. The seed starts the fuzzer on unresolved links.
    write("mxf", "op1a-header", cat({partitionPack(1, 0, 0, op(1, 1), 0x01), preface, storage}));
}

void helperProtocolSeeds() {
    using turnvale::HelperCommand;
    using turnvale::HelperEvent;
    // Seek appears with and without its timecode text, and once with a negative position and rate,
    // so both line shapes and the signs are seeded.
    const std::vector<HelperCommand> commands = {
        HelperCommand::load("/media/reference picture.mov"), HelperCommand::seek(1234, 1.0, "01:00:00:00"),
        HelperCommand::seek(-5, -1.0), HelperCommand::tcstyle("bottom large"), HelperCommand::setVisible(true),
        HelperCommand::setSize("fit"), HelperCommand::ping(), HelperCommand::quit()};
    // Names come from the list position, so inserting a command in the middle renames the seeds
    // after it. The added newline gives each seed the form of a full line.
    for (std::size_t i = 0; i < commands.size(); ++i)
        write("helper_protocol", "command" + std::to_string(i), commands[i].line() + "\n");
    // The rate 23.976 and the duration 3600.5 seed fractional numbers, which the round-trip check
    // in the fuzz entry depends on most.
    const std::vector<HelperEvent> events = {
        HelperEvent::ready(4242), HelperEvent::loaded(1920, 1080, 23.976, 3600.5), HelperEvent::loadFail("no video"),
        HelperEvent::fullScreen(true), HelperEvent::pong(7), HelperEvent::err("unknown frob"), HelperEvent::bye()};
    for (std::size_t i = 0; i < events.size(); ++i)
        write("helper_protocol", "event" + std::to_string(i), events[i].line() + "\n");
}

Bytes wave(std::uint16_t formatTag, std::uint16_t channels, std::uint16_t bits, std::size_t frames) {
    turnvale::WaveFileHeader header;
    header.formatTag = formatTag;
    header.channelCount = channels;
    header.sampleRate = 48000;
    header.bitsPerSample = bits;
    // Has to come after the channel count and sample size, from which the block size follows.
    // Stereo at 16 bits has 4-byte frames, so 64 frames give 256 bytes of data.
    header.dataSize = frames * header.blockAlign();
    Bytes bytes = header.bytes();
    const Bytes samples = ramp(static_cast<std::size_t>(header.dataSize));
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    return bytes;
}

// Appends one RIFF chunk. The ID must have at least four characters, which is why "fmt " is passed
// with its space.
void chunk(Bytes& out, const char* id, const Bytes& body) {
    out.insert(out.end(), id, id + 4);
    testsupport::appendUInt32LE(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    // RIFF chunks start on even offsets. The pad byte is not counted in the size field: the 3-byte
    // "junk" chunk states 3 but takes 8 + 3 + 1 = 12 bytes.
    if (body.size() % 2 != 0) out.push_back(0);
}

// A Broadcast WAVE file: bext before fmt, an odd-sized chunk, extensible fmt.
Bytes broadcastWave() {
    Bytes body;
    testsupport::appendUInt16LE(body, 0xFFFE);
    testsupport::appendUInt16LE(body, 2);
    testsupport::appendUInt32LE(body, 48000);
    // Bytes per second: two channels of 3 bytes make a 6-byte frame, and the block size in the
    // next field is the same 6.
    testsupport::appendUInt32LE(body, 48000 * 6);
    testsupport::appendUInt16LE(body, 6);
    testsupport::appendUInt16LE(body, 24);
    // Length of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
    // sub-format.
    testsupport::appendUInt16LE(body, 22);
    testsupport::appendUInt16LE(body, 24);
    testsupport::appendUInt32LE(body, 3);
    const Bytes subFormat = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    body.insert(body.end(), subFormat.begin(), subFormat.end());
    // 602 bytes is the fixed part of a bext chunk, with no coding history after it.
    Bytes bext(602, 0);
    bext[0] = 'T';
    // The offset adds up the fields in front: description 256, originator 32, its reference 32,
    // date 10 and time 8, together 338. The value places the start 16 samples after midnight.
    bext[256 + 32 + 32 + 10 + 8] = 0x10; // time reference, low byte
    Bytes riff;
    chunk(riff, "bext", bext);
    chunk(riff, "junk", Bytes(3, 0));
    chunk(riff, "fmt ", body);
    chunk(riff, "data", ramp(6 * 64));
    Bytes out = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the first 8 bytes of the file but includes the four of "WAVE". Here
    // the chunks take 610 + 12 + 48 + 392 = 1062 bytes, so the field holds 1066 and the file is
    // 1074 bytes long.
    testsupport::appendUInt32LE(out, static_cast<std::uint32_t>(riff.size() + 4));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), riff.begin(), riff.end());
    return out;
}

void wavSeeds() {
    write("wav", "pcm16-stereo", wave(turnvale::WaveFileHeader::formatPCM, 2, 16, 64));
    write("wav", "pcm24-mono", wave(turnvale::WaveFileHeader::formatPCM, 1, 24, 64));
    write("wav", "float32-mono", wave(turnvale::WaveFileHeader::formatIEEEFloat, 1, 32, 64));
    write("wav", "bwf-extensible", broadcastWave());
}

} // namespace

int main(int argc, char** argv) {
    // A wrong argument count returns 2 before anything is written. A failed write is not caught
    // here, so its exception ends the program.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    outputRoot = argv[1];
    containerSeeds();
    propertySeeds();
    documentSeeds();
    mxfSeeds();
    helperProtocolSeeds();
    wavSeeds();
    return 0;
}
