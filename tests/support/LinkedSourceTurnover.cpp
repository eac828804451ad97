/*
 * Builds, in memory, an AAF file describing a list of sound sources and the tracks that play them,
 * along with the bytes of the media files those sources link to. A source's settings pass through
 * two layouts: declaredFormat feeds the descriptor and its summary, linkedFormat the media, so a
 * test can make the two disagree. build() first hands out extension pids and writes the
 * MetaDictionary, then adds the mobs of each source, the embedded sound and last the composition.
 * The link between these parts is a source's index, which gives its mob ids, its file name and the
 * seed of its samples. The functions at the end write a two-track turnover and its media to a
 * folder.
 */
#include "tests/support/LinkedSourceTurnover.h"

#include "tests/support/OpAtomFile.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WalkerSourcesFixture.h"

#include <algorithm>
#include <bit>
#include <map>
#include <stdexcept>

namespace testsupport {

namespace {

using namespace keelson::walkertest;
using K = keelson::AAFClassKind;
using Descriptor = LinkedSourceTurnover::Descriptor;

// The edit rate of the sound slots, and the rate a file or descriptor gets when the source sets no
// other.
constexpr std::int32_t sampleRate = 48000;
// One picture frame spans 48000 / 25 = 1920 sound frames.
constexpr std::int32_t pictureRate = 25;
// The first pid for the data offset property; each further descriptor class that declares it takes
// the next number. classByte tells five classes apart, so the numbers stay below
// firstTimeReferencePID, 16 further on.
constexpr std::uint16_t firstDataOffsetPID = 0xFFC0;
// The other base for the same property. Both bases share one counter in build(), so a class that
// follows one numbered from 0xFFC0 gets 0x7FC1 here, not 0x7FC0.
constexpr std::uint16_t belowExtensionDataOffsetPID = 0x7FC0;
constexpr std::uint16_t firstTimeReferencePID = 0xFFD0;

// Indexes into "/referenced properties" beyond the dictionary's four.
constexpr std::uint16_t classDefinitionsTag = 4;
// This index and classDefinitionsTag hold because addMetaDictionary appends the class definitions'
// path first and the type definitions' path second; swapping those two lines would cross the weak
// references.
constexpr std::uint16_t typeDefinitionsTag = 5;

// The identification stays the same in each file built, while the pid is handed out per file and
// class: a reader has to go through the MetaDictionary to match the two.
const keelson::AUID dataOffsetID = keelson::AUID::parse("bb3fabdd-fcc0-43a8-9759-c727771fcc4a");
const keelson::AUID timeReferenceID = keelson::AUID::parse("5a4c1e0b-6e2f-4d1a-9c3b-7f21d0a4b5c6");
const keelson::AUID uint64TypeID = keelson::AUID::parse("01010400-0000-0000-060e-2b3401040101");
// Names the operation that groups several channels into one clip; build() adds its definition when
// a clip needs it.
const keelson::AUID combinerID = testAUID(0x40);

// Appends the low `bytes` bytes of the value, least significant first, and drops the rest: 0xFFFE
// in 2 bytes gives FE FF.
void appendLE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends the characters without the closing NUL, as chunk identifiers have none.
void appendText(std::vector<std::uint8_t>& out, const char* text)
{
    for (; *text != '\0'; ++text) out.push_back(static_cast<std::uint8_t>(*text));
}

// The kinds not named here, such as the one with an unreadable summary, are WAVE descriptors. The
// multiple kinds reach this as a plain wave, since descriptorOf unwraps them first.
K classOf(Descriptor descriptor)
{
    switch (descriptor) {
    case Descriptor::pcm:
        return K::pcmDescriptor;
    case Descriptor::sound:
        return K::soundDescriptor;
    case Descriptor::aifc:
        return K::aifcDescriptor;
    case Descriptor::picture:
        return K::cdciDescriptor;
    default:
        return K::waveDescriptor;
    }
}
// The byte that tells the descriptor's class identifier from the others'.
std::uint8_t classByte(Descriptor descriptor)
{
    // Has to agree with classOf case by case, and each value needs a row in descriptorClasses: the
    // extension properties are looked up there by this byte, and without a row they would not be
    // declared.
    switch (descriptor) {
    case Descriptor::pcm:
        return 0x48;
    case Descriptor::sound:
        return 0x42;
    case Descriptor::aifc:
        return 0x26;
    case Descriptor::picture:
        return 0x28;
    default:
        return 0x2c;
    }
}

// The big-endian twin of appendLE, for AIFF: 48000 in 4 bytes gives 00 00 BB 80.
void appendBE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    // The index is signed so that the loop can end by passing below zero.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The layout of a linked file's sound.
struct FileFormat {
    // Counts sample frames, one sample of each channel, not single samples.
    std::int64_t frames = 0;
    std::uint32_t rate = sampleRate;
    std::uint16_t channels = 1;
    std::uint16_t bits = 16;
    // The bytes of one frame over all channels; divided by the channels it gives the container of
    // one sample, which may be wider than `bits`.
    std::uint16_t blockAlign = 2;
    // 1 is integer PCM and 3 is IEEE floating point, as in a WAVE file; fileBytes picks the kind
    // of pattern by it.
    std::uint16_t formatTag = 1;
    bool extensible = false; // WAVE_FORMAT_EXTENSIBLE, `bits` valid in each blockAlign / channels bytes
    bool aiff = false;
    // Tested before `aiff` in fileBytes, so it wins when both are set.
    bool mxf = false;
    std::vector<std::uint8_t> samples; // when not empty, in place of the pattern
};

// What the descriptor of `source` declares: the samples as its file stores
// them.
FileFormat declaredFormat(const LinkedSourceTurnover::Source& source)
{
    // A rate set for the file alone does not show in the declared layout, which keeps 48000; with
    // describedRateThroughout the declared header gives the file's rate too.
    const std::uint32_t rate = source.describedRateThroughout ? source.file.rate.value_or(sampleRate) : sampleRate;
    // The values are matched to FileFormat's fields by position, so a field added or moved there
    // has to be added or moved here.
    return {source.frames, rate, source.channels, source.bits, source.blockAlign(),
        static_cast<std::uint16_t>(source.file.floatSamples ? 3 : 1), source.file.extensible, source.file.aiff,
        source.file.mxf, source.samples};
}

// What the linked file of `source` holds.
FileFormat linkedFormat(const LinkedSourceTurnover::Source& source)
{
    // Starts from what is declared and replaces just what the source sets for its file; with
    // nothing set the file and its description agree.
    FileFormat format = declaredFormat(source);
    const LinkedSourceTurnover::LinkedFile& file = source.file;
    format.frames = file.frames.value_or(format.frames);
    format.rate = file.rate.value_or(format.rate);
    format.channels = file.channels.value_or(format.channels);
    format.bits = file.bits.value_or(format.bits);
    // Recomputed because channels or bits may have changed above. Padding adds one byte to each
    // sample: two channels of 24 bits take 2 * (3 + 1) = 8 bytes a frame, and 20 bits take 2 + 1 =
    // 3 bytes a sample.
    format.blockAlign = static_cast<std::uint16_t>(format.channels * (format.bits / 8 + (file.padded ? 1 : 0)));
    format.formatTag = file.formatTag.value_or(format.formatTag);
    return format;
}

// `frames` of pattern samples, each of `bits` in blockAlign / channels
// bytes; where those are more than the bits need, the padding (the low bits
// of each container, below the valid ones left-justified in it) is zero, as
// in a WAVE_FORMAT_EXTENSIBLE file. Floating-point ones (`floating`, 4 or 8
// bytes each) are within full scale, as sound is.
std::vector<std::uint8_t> sampleBytes(std::int64_t frames, std::uint16_t channels, std::uint16_t bits,
    std::uint16_t blockAlign, std::uint32_t seed, bool floating = false)
{
    // The seed picks the pattern, so the same seed and layout give the same bytes wherever they
    // are made.
    std::vector<std::uint8_t> samples = patternBytes(static_cast<std::size_t>(frames) * blockAlign, seed);
    // The lower bound of 1 keeps a layout without channels from dividing by zero.
    const std::size_t container = blockAlign / std::max<std::uint16_t>(channels, 1);
    if (floating && (container == 4 || container == 8)) {
        // Raw pattern bytes read as floating point could be NaN, infinite or far beyond full
        // scale, so each container is given a value made from its first four bytes. The word
        // 0xC0000000 becomes 1.5 - 1.0 = 0.5, and 0 becomes -1.0.
        for (std::size_t at = 0; at + container <= samples.size(); at += container) {
            std::uint32_t word = 0;
            for (std::size_t i = 0; i < 4; ++i) word |= std::uint32_t{samples[at + i]} << (8 * i);
            const double value = static_cast<double>(word) / 2147483648.0 - 1.0; // -1 to 1
            // The bits of a 4-byte sample sit in the low half of the 64-bit word, so the loop
            // below can write either size, low byte first.
            const std::uint64_t sample = container == 4 ? std::bit_cast<std::uint32_t>(static_cast<float>(value))
                                                        : std::bit_cast<std::uint64_t>(value);
            for (std::size_t i = 0; i < container; ++i) samples[at + i] = static_cast<std::uint8_t>(sample >> (8 * i));
        }
        // Floating-point samples fill their containers, so the padding step below must not touch
        // them.
        return samples;
    }
    // Clears the low container * 8 - bits bits of each little-endian container: for 24 bits in 4
    // bytes that is the whole first byte, for 20 bits in 3 bytes the low 4 bits of it. Samples of
    // 8 bits or fewer are left as they are.
    if (container * 8 > bits && bits > 8)
        for (std::size_t at = 0; at + container <= samples.size(); at += container)
            for (std::size_t bit = 0; bit < container * 8 - bits; ++bit)
                samples[at + bit / 8] = static_cast<std::uint8_t>(samples[at + bit / 8] & ~(1u << (bit % 8)));
    return samples;
}

// A WAVE file whose sound starts at soundOffset, or an AIFF file.
std::vector<std::uint8_t> fileBytes(const FileFormat& format, std::uint32_t seed)
{
    // Samples given by the test go in as they are, whatever the layout says of them, and the seed
    // then has no effect.
    const std::vector<std::uint8_t> samples = format.samples.empty()
        ? sampleBytes(format.frames, format.channels, format.bits, format.blockAlign, seed, format.formatTag == 3)
        : format.samples;
    // An MXF file has its own writer, which takes the layout as a descriptor; the rate is a ratio
    // over 1, and the frame count is stated apart from the samples.
    if (format.mxf) {
        SoundDescriptor descriptor;
        descriptor.audioRate = std::pair{format.rate, 1u};
        descriptor.channels = format.channels;
        descriptor.bits = format.bits;
        descriptor.containerDuration = static_cast<std::uint64_t>(format.frames);
        return opAtomFile(descriptor, samples);
    }
    std::vector<std::uint8_t> out;
    if (format.aiff) {
        appendText(out, "FORM");
        // The FORM size leaves out its own 8-byte header: 4 bytes for "AIFF", 8 + 18 for the COMM
        // chunk and 8 + 8 for the start of SSND, then the samples.
        appendBE(out, 4 + 26 + 16 + samples.size(), 4);
        appendText(out, "AIFFCOMM");
        appendBE(out, 18, 4);
        appendBE(out, format.channels, 2);
        appendBE(out, static_cast<std::uint64_t>(format.frames), 4);
        appendBE(out, format.bits, 2);
        // The rate as an 80-bit extended number: 2^exponent times a mantissa
        // whose top bit is the integer part.
        const int top = 31 - __builtin_clz(format.rate);
        // The exponent is stored with a bias of 16383. For 48000 the top bit is bit 15, which
        // gives 16398, or 0x400E. The rate must not be zero: __builtin_clz has no defined result
        // for it.
        appendBE(out, 16383u + static_cast<unsigned>(top), 2);
        // Moves the rate's top bit to bit 63, where this format keeps an explicit integer part:
        // 48000 shifted by 48 is 0xBB80000000000000.
        appendBE(out, std::uint64_t{format.rate} << (63 - top), 8);
        appendText(out, "SSND");
        // The size counts the two 4-byte fields that follow, offset and block size, both zero,
        // besides the samples.
        appendBE(out, 8 + samples.size(), 4);
        appendBE(out, 0, 8);
        out.insert(out.end(), samples.begin(), samples.end());
        return out;
    }
    // RIFF, a 16-byte "fmt " and the two chunk headers around the filler
    // take 52 bytes; an extensible "fmt " holds 24 more.
    const std::uint32_t fmtSize = format.extensible ? 40 : 16;
    // The filler takes up whatever the "fmt " chunk leaves, so the first sample falls at
    // soundOffset for either form. The fixed part is 12 bytes of RIFF head and three 8-byte chunk
    // headers, 36 in all.
    const std::uint32_t junkSize = LinkedSourceTurnover::soundOffset - 36 - fmtSize;
    appendText(out, "RIFF");
    // A RIFF size does not count the 8 bytes of its own identifier and size field.
    appendLE(out, LinkedSourceTurnover::soundOffset - 8 + samples.size(), 4);
    appendText(out, "WAVEfmt ");
    appendLE(out, fmtSize, 4);
    // For an extensible file this tag just announces the longer form; the real format tag goes
    // into the sub-format GUID below.
    appendLE(out, format.extensible ? 0xFFFE : format.formatTag, 2);
    appendLE(out, format.channels, 2);
    appendLE(out, format.rate, 4);
    // Bytes per second: 48000 frames of 2 bytes make 96000. The product is taken in 64 bits, and
    // its low 32 are written.
    appendLE(out, std::uint64_t{format.rate} * format.blockAlign, 4);
    appendLE(out, format.blockAlign, 2);
    if (format.extensible) {
        // The container's bits, then the valid ones, a channel mask and the
        // sub-format GUID, whose first two bytes are the format tag.
        appendLE(out, format.blockAlign / format.channels * 8u, 2);
        // The bytes of the extension that follow this field: 2 for the valid bits, 4 for the
        // channel mask and 16 for the GUID. With the 18 bytes up to here that makes the 40 of
        // fmtSize.
        appendLE(out, 22, 2);
        appendLE(out, format.bits, 2);
        // A mask of zero assigns the channels to no speaker positions.
        appendLE(out, 0, 4);
        appendLE(out, format.formatTag, 2);
        constexpr std::uint8_t guidTail[] = {
            0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        out.insert(out.end(), std::begin(guidTail), std::end(guidTail));
    } else {
        appendLE(out, format.bits, 2);
    }
    appendText(out, "JUNK");
    appendLE(out, junkSize, 4);
    out.resize(out.size() + junkSize, 0);
    appendText(out, "data");
    appendLE(out, samples.size(), 4);
    // Checked before the samples go in, while the size is still that of the header alone.
    // Descriptors state soundOffset as the data offset and cut their summaries there, so a header
    // of another length would make both wrong.
    if (out.size() != LinkedSourceTurnover::soundOffset)
        throw std::logic_error("WAVE header is not soundOffset bytes");
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// A descriptor class, its name and its parent, down from InterchangeObject.
struct ClassRow {
    // Expanded to the full class identification by aafClassAUID, as is `parent`.
    std::uint8_t id;
    const char* name;
    std::uint8_t parent;
};
// Each parent stands above its children, and the first row names itself as parent, which ends the
// chain.
constexpr ClassRow descriptorClasses[] = {
    {0x01, "InterchangeObject", 0x01},
    {0x24, "EssenceDescriptor", 0x01},
    {0x25, "FileDescriptor", 0x24},
    {0x42, "SoundDescriptor", 0x25},
    {0x48, "PCMDescriptor", 0x42},
    {0x2c, "WAVEDescriptor", 0x25},
    {0x26, "AIFCDescriptor", 0x25},
    {0x27, "DigitalImageDescriptor", 0x25},
    {0x28, "CDCIDescriptor", 0x27},
};

// An extension property declared on a descriptor class: its identification,
// name and the pid the file gives it.
struct ExtensionRow {
    keelson::AUID id;
    const char* name;
    // Has to equal the pid the descriptors of this class use, or their property would have no
    // definition.
    std::uint16_t pid;
};

// The MetaDictionary of the descriptor classes, with extension properties
// declared on the classes given (class id byte to its properties).
void addMetaDictionary(
    keelson::modeltest::AAFTestFile& file, const std::map<std::uint8_t, std::vector<ExtensionRow>>& extensions)
{
    ModelFileBuilder& b = file.b;
    const int meta = b.addBareStorage(ModelFileBuilder::root, "MetaDictionary-1", testAUID(0x01));
    b.setProperties(meta, {mp::strongRefSet(0x0003, "ClassDefinitions")});
    // Collects the local key of each element with its identification, for the set index written at
    // the end.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> classKeys;
    std::uint32_t key = 0;
    for (const ClassRow& row : descriptorClasses) {
        const keelson::AUID id = aafClassAUID(row.id);
        std::vector<ModelProperty> properties{mp::auid(0x0005, id), mp::string(0x0006, row.name),
            mp::weakRef(0x0008, classDefinitionsTag, 0x0005, aafClassAUID(row.parent))};
        // A class without extensions gets neither a Properties set nor an index for one.
        const auto declared = extensions.find(row.id);
        if (declared != extensions.end())
            properties.push_back(mp::strongRefSet(0x0009, "Properties"));
        const int classDef =
            b.addObject(meta, ModelFileBuilder::elementName("ClassDefinitions", key), testAUID(0x02), properties);
        // Comes after the class object is added, since the property definitions are placed beneath
        // it.
        if (declared != extensions.end()) {
            std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> propertyKeys;
            std::uint32_t propertyKey = 0;
            for (const ExtensionRow& extension : declared->second) {
                b.addObject(classDef, ModelFileBuilder::elementName("Properties", propertyKey), testAUID(0x03),
                    {mp::auid(0x0005, extension.id), mp::string(0x0006, extension.name),
                        mp::weakRef(0x000B, typeDefinitionsTag, 0x0005, uint64TypeID), mp::boolean(0x000C, true),
                        mp::u16(0x000D, extension.pid)});
                // The key goes up here, after it has named the element, so the element's name and
                // its index entry carry the same number.
                propertyKeys.emplace_back(propertyKey++, keyBytes(extension.id));
            }
            b.addSetIndex(classDef, "Properties", propertyKeys);
        }
        classKeys.emplace_back(key++, keyBytes(id));
    }
    b.addSetIndex(meta, "ClassDefinitions", classKeys);
    // Makes the storage reachable from the root; the two paths below start at this property,
    // 0x0001.
    file.rootProperties.push_back(mp::strongRef(0x0001, "MetaDictionary-1"));
    file.referencedPaths.push_back({0x0001, 0x0003});
    file.referencedPaths.push_back({0x0001, 0x0004});
}

// The pids a descriptor's extension properties take.
struct ExtensionPIDs {
    // An empty pid means the class does not declare the property or, in the copy made for one
    // source, that the source does not carry it.
    std::optional<std::uint16_t> dataOffset;
    std::optional<std::uint16_t> timeReference;
};

// The extension pid with no PropertyDefinition behind it.
constexpr std::uint16_t undefinedExtensionPID = 0xFFE0;

// Describes one source, with whatever damage or omission the source asks for. The multiple kinds
// call this once more for their single member, with the kind set to plain wave, which ends the
// recursion.
Obj descriptorOf(const LinkedSourceTurnover::Source& source, const std::string& fileName, const ExtensionPIDs& pids)
{
    if (source.descriptor == Descriptor::multipleWave || source.descriptor == Descriptor::multipleEmbedded
        || source.descriptor == Descriptor::listUnreadable || source.descriptor == Descriptor::memberUnreadable) {
        LinkedSourceTurnover::Source inner = source;
        inner.descriptor = Descriptor::wave;
        Obj member = descriptorOf(inner, fileName, pids);
        if (source.descriptor == Descriptor::multipleEmbedded)
            member.children.clear(); // the sound is in the file: no locator
        Obj multiple =
            obj(K::multipleDescriptor, {mp::rational(0x3001, sampleRate, 1), mp::i64(0x3002, source.frames)});
        // The two unreadable kinds differ in what is spoiled: the index of the member list, or the
        // members it points to.
        const ListDamage damage = source.descriptor == Descriptor::listUnreadable ? ListDamage::indexCut
            : source.descriptor == Descriptor::memberUnreadable                   ? ListDamage::elementsAbsent
                                                                                  : ListDamage::none;
        multiple.damagedList(0x3F01, {std::move(member)}, damage);
        return multiple;
    }
    using Damage = LinkedSourceTurnover::DescriptionDamage;
    Obj descriptor = obj(classOf(source.descriptor), {});
    // For the wrong size, three bytes stand where a rational takes eight, two 32-bit numbers. The
    // described rate is carried over bit for bit, so a value too large for a signed number still
    // reaches the file unchanged.
    if (!source.omitSampleRate)
        descriptor.with(source.damage == Damage::propertySizeWrong
                ? ModelProperty{0x3001, mp::formatData, {0x80, 0xBB, 0x00}}
                : mp::rational(0x3001, std::bit_cast<std::int32_t>(source.describedRate.value_or(sampleRate)),
                      std::bit_cast<std::int32_t>(source.describedRateDenominator)));
    if (!source.omitLength)
        descriptor.with(mp::i64(0x3002, source.frames));
    // The head of the file the descriptor declares, as its Summary.
    const std::vector<std::uint8_t> declared = fileBytes(declaredFormat(source), 0);
    if (classOf(source.descriptor) == K::waveDescriptor) {
        // The summary is the declared file up to its first sample, so the seed does not matter. A
        // plain "fmt " chunk ends at byte 12 + 8 + 16 = 36, so a cut at 35 leaves it one byte
        // short.
        if (!source.omitSummary) {
            // A cut summary ends inside the "fmt " chunk, so it does not parse.
            const std::size_t length = source.descriptor == Descriptor::waveSummaryUnreadable
                ? 35
                : static_cast<std::size_t>(LinkedSourceTurnover::soundOffset);
            descriptor.with(mp::data(
                0x3801, std::vector<std::uint8_t>(declared.begin(), declared.begin() + static_cast<std::ptrdiff_t>(length))));
        }
    } else if (source.descriptor == Descriptor::aifc) {
        // 54 bytes are the whole AIFF head written by fileBytes: 12 for FORM, 26 for COMM and 16
        // for the start of SSND.
        descriptor.with(mp::data(0x3101, std::vector<std::uint8_t>(declared.begin(), declared.begin() + 54)));
    } else if (source.descriptor == Descriptor::picture) {
        descriptor.with(mp::u32(0x3203, 1920)).with(mp::u32(0x3202, 1080));
    } else {
        const std::uint16_t blockAlign = source.blockAlign();
        // describedRateThroughout needs describedRate to be set, as it is read here without a
        // test. Otherwise this property stays at 48000, even where the sample rate above says
        // something else.
        descriptor.with(source.describedRateThroughout
                ? mp::rational(0x3D03, std::bit_cast<std::int32_t>(*source.describedRate),
                      std::bit_cast<std::int32_t>(source.describedRateDenominator))
                : mp::rational(0x3D03, sampleRate, 1));
        // Described values replace the source's own here alone; the media keeps its layout, which
        // is how a test gets a descriptor that contradicts its sound.
        if (!source.omitSampleLayout)
            descriptor.with(mp::u32(0x3D01, source.describedBits.value_or(source.bits)))
                .with(mp::u32(0x3D07, source.describedChannels.value_or(source.channels)));
        // Padded samples the file holds bare are told by their BlockAlign,
        // under a plain sound descriptor too.
        if (!source.omitBlockAlign && (source.descriptor == Descriptor::pcm || (source.embedded && source.file.padded)))
            descriptor.with(mp::u16(0x3D0A, source.describedBlockAlign.value_or(blockAlign)))
                .with(mp::u32(0x3D09, sampleRate * blockAlign));
        if (source.compression)
            descriptor.with(mp::auid(0x3D06, LinkedSourceTurnover::compressionID()));
    }
    // The value is the place of the first sample in a WAVE file from fileBytes.
    if (pids.dataOffset)
        descriptor.with(mp::i64(*pids.dataOffset, static_cast<std::int64_t>(LinkedSourceTurnover::soundOffset)));
    if (pids.timeReference)
        descriptor.with(mp::i64(*pids.timeReference, 0));
    if (source.undefinedExtension)
        descriptor.with(mp::i64(undefinedExtensionPID, 0));
    if (source.damage == Damage::descriptorCut)
        descriptor.streamCut = 5;
    // Without a URL of its own the locator holds the bare file name, with no folder or scheme.
    Obj locator = obj(K::networkLocator, {mp::string(0x4001, source.url.value_or(fileName))});
    if (source.damage == Damage::locatorCut)
        locator.streamCut = 5;
    if (source.damage == Damage::urlCut) {
        // Half the name's UTF-16 units, and no NUL after them.
        std::vector<std::uint8_t> url = mp::utf16z(fileName);
        // Cuts to as many bytes as the name has characters, where each takes two: "dialog.wav"
        // keeps 10 bytes, the five units of "dialo". An odd length ends in the middle of a unit.
        url.resize(fileName.size());
        locator.props = {ModelProperty{0x4001, mp::formatData, std::move(url)}};
    }
    // Here the list is present but its element is not. With locatorAbsent, or for an embedded
    // source, the descriptor has no list at all.
    if (source.damage == Damage::locatorStorageAbsent)
        descriptor.damagedList(0x2F01, {std::move(locator)}, ListDamage::elementsAbsent);
    else if (source.damage != Damage::locatorAbsent && !source.embedded)
        descriptor.list(0x2F01, {std::move(locator)});
    return descriptor;
}

// The EssenceData objects of the sources whose sound the file holds, by
// source index: none holds a stream for an embedded multiple descriptor's
// sound; an embedded source's holds its samples as its descriptor lays them
// out, under a WAVE descriptor the whole WAVE file.
void addEssenceData(SourcesFile& f, const std::vector<LinkedSourceTurnover::Source>& sources)
{
    ModelFileBuilder& b = f.file.b;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> keys;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const LinkedSourceTurnover::Source& source = sources[i];
        // Linked sources are passed over, so the element keys run on without gaps while the mob id
        // and the seed still follow the source's index. If source 1 is the first embedded one, it
        // gets key 0 and seed 2.
        if (!source.embedded && source.descriptor != Descriptor::multipleEmbedded)
            continue;
        const auto key = static_cast<std::uint32_t>(keys.size());
        const keelson::MobID id = LinkedSourceTurnover::sourceMobID(i);
        // The mob id ties the sound to its source mob, which has the same one from sourceMobID.
        std::vector<ModelProperty> properties{mp::mobID(0x2701, id)};
        const std::string stream = "Data-2702";
        if (source.embedded) {
            // A stream property: the byte order, then the stream's name.
            std::vector<std::uint8_t> name{0x4C};
            const std::vector<std::uint8_t> text = mp::utf16z(stream);
            name.insert(name.end(), text.begin(), text.end());
            properties.push_back(ModelProperty{0x2702, 0x42, std::move(name)});
        }
        const int node = b.addObject(f.file.content, ModelFileBuilder::elementName("EssenceData", key),
            classID(K::essenceData), std::move(properties));
        // A WAVE descriptor's stream uses the linked layout and the same seed as waveFile, so the
        // embedded bytes equal that file when it is not cut short. The other kinds store bare
        // samples, the test's own if it gave some.
        if (source.embedded)
            b.addStream(node, stream,
                classOf(source.descriptor) == K::waveDescriptor
                    ? fileBytes(linkedFormat(source), static_cast<std::uint32_t>(i + 1))
                    : !source.samples.empty()
                    ? source.samples
                    : sampleBytes(source.frames, source.channels, source.bits, source.blockAlign(),
                        static_cast<std::uint32_t>(i + 1)));
        keys.emplace_back(key, keyBytes(id));
    }
    // With nothing embedded, the file gets no EssenceData set rather than an empty one.
    if (keys.empty())
        return;
    b.addSetIndex(f.file.content, "EssenceData", keys);
    f.file.contentProperties.push_back(mp::strongRefSet(0x1902, "EssenceData"));
}

} // namespace

// The ids of the mobs differ in one byte, and each kind has its own range. The master range starts
// at 0x10 and the source range at 0x40, so a turnover can hold 48 sources before two mobs share an
// id.
keelson::MobID LinkedSourceTurnover::compositionMobID() { return testMobID(0x01); }
keelson::AUID LinkedSourceTurnover::compressionID() { return testAUID(0x50); }
keelson::MobID LinkedSourceTurnover::masterMobID(std::size_t index)
{
    return testMobID(static_cast<std::uint8_t>(0x10 + index));
}
keelson::MobID LinkedSourceTurnover::sourceMobID(std::size_t index)
{
    return testMobID(static_cast<std::uint8_t>(0x40 + index));
}
keelson::MobID LinkedSourceTurnover::pictureMobID(std::size_t index)
{
    return testMobID(static_cast<std::uint8_t>(0x70 + index));
}
keelson::MobID LinkedSourceTurnover::secondChannelMobID(std::size_t index)
{
    return testMobID(static_cast<std::uint8_t>(0xA0 + index));
}

// The media of one source, whole or, when heldFrames is set, cut to that many frames. An index
// past the sources throws std::out_of_range.
std::vector<std::uint8_t> LinkedSourceTurnover::waveFile(std::size_t index) const
{
    if (const auto held = sources.at(index).file.heldFrames)
        return cutFile(index, *held);
    // The seed is the index plus one, so it differs from source to source, and addEssenceData uses
    // the same.
    return fileBytes(linkedFormat(sources.at(index)), static_cast<std::uint32_t>(index + 1));
}

// Makes the whole file first and then takes bytes off its end, so the header still states the full
// length.
std::vector<std::uint8_t> LinkedSourceTurnover::cutFile(std::size_t index, std::int64_t frames) const
{
    const FileFormat format = linkedFormat(sources.at(index));
    std::vector<std::uint8_t> bytes = fileBytes(format, static_cast<std::uint32_t>(index + 1));
    // The samples end the file, but for an MXF file's footer partition (a
    // 16-byte key, a 5-byte length and an 88-byte pack).
    const std::size_t trailer = format.mxf ? 109 : 0;
    // `frames` must not exceed the frames of the format, since the difference is converted to an
    // unsigned number. Keeping 4000 of 4800 frames of 16-bit mono drops 800 * 2 = 1600 bytes.
    const auto lost = static_cast<std::size_t>(format.frames - frames) * format.blockAlign;
    // For an MXF file the footer goes as well, since what is cut off lies before it.
    bytes.resize(bytes.size() - trailer - lost);
    return bytes;
}

std::string LinkedSourceTurnover::fileName(std::size_t index) const
{
    const Source& source = sources.at(index);
    // The descriptor's locator uses this name too, unless the source sets its own URL.
    return source.name + (source.file.aiff ? ".aif" : source.file.mxf ? ".mxf" : ".wav");
}

std::vector<std::uint8_t> LinkedSourceTurnover::build() const
{
    SourcesFile f;
    keelson::modeltest::AAFTestFile& file = f.file;
    file.headerProperties.push_back(mp::strongRefVector(0x3B06, "IdentificationList"));
    file.b.addObject(file.header, "IdentificationList{0}", classID(K::identification),
        {mp::string(0x3C01, "Turnvale Tests"), mp::string(0x3C02, "Fixture Editor")});
    // The writer appends its Identification under the list's next free key.
    file.b.addVectorIndex(file.header, "IdentificationList", {0});

    // Each descriptor class gets its own pid for each extension property its
    // sources carry.
    std::map<std::uint8_t, ExtensionPIDs> classPIDs;
    std::map<std::uint8_t, std::vector<ExtensionRow>> extensions;
    // Counted over all classes, so no two classes get the same pid for a property.
    std::uint16_t dataOffsets = 0, timeReferences = 0;
    for (const Source& source : sources) {
        if (source.descriptor == Descriptor::none)
            continue;
        const std::uint8_t cls = classByte(source.descriptor);
        // Creates the entry even when the source has no extension property; the lookup in pidsOf
        // relies on finding one for each source with a descriptor.
        ExtensionPIDs& pids = classPIDs[cls];
        // The first source of a class that carries the property fixes the pid, and the later ones
        // share it, whatever range they ask for. A wave source followed by a pcm one gets 0xFFC0
        // and 0xFFC1.
        if (source.dataOffset && !pids.dataOffset) {
            pids.dataOffset = static_cast<std::uint16_t>(
                (source.dataOffsetBelowExtensionRange ? belowExtensionDataOffsetPID : firstDataOffsetPID)
                + dataOffsets++);
            extensions[cls].push_back({dataOffsetID, "DataOffset", *pids.dataOffset});
        }
        if (source.extensionProperty && !pids.timeReference) {
            pids.timeReference = static_cast<std::uint16_t>(firstTimeReferencePID + timeReferences++);
            extensions[cls].push_back({timeReferenceID, "AudioTimeReference", *pids.timeReference});
        }
    }
    // Has to wait until all sources are seen, since a class definition is written once with all
    // its extensions.
    addMetaDictionary(file, extensions);
    // The pids `source`'s descriptor carries.
    const auto pidsOf = [&classPIDs](const Source& source) {
        // Starts empty, so a source without the property does not carry it just because another
        // source of its class does.
        ExtensionPIDs pids;
        if (source.descriptor == Descriptor::none)
            return pids;
        const ExtensionPIDs& declared = classPIDs.at(classByte(source.descriptor));
        if (source.dataOffset)
            pids.dataOffset = declared.dataOffset;
        if (source.extensionProperty)
            pids.timeReference = declared.timeReference;
        return pids;
    };

    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        Obj sourceMob = obj(K::sourceMob, {});
        // The clip names no further mob, which ends the chain of references here.
        sourceMob.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), source.frames, std::nullopt, 0), sampleRate)});
        if (source.descriptor != Descriptor::none)
            sourceMob.ref(0x4701, descriptorOf(source, fileName(i), pidsOf(source)));
        // A MobID three bytes long: the mob cannot be told by its id.
        if (source.descriptor == Descriptor::mobUnreadable)
            sourceMob.with({0x4401, mp::formatData, {1, 2, 3}});
        // For an absent source the mob is left out, but the master mob below still refers to its
        // id, so the reference leads nowhere.
        if (source.descriptor != Descriptor::absent)
            f.addMob(K::sourceMob, sourceMobID(i), sourceMob, source.descriptor != Descriptor::mobUnreadable);
        std::vector<Obj> masterSlots{
            timelineSlot(1, sourceClip(f.sound(), source.frames, sourceMobID(i), 1), sampleRate)};
        // The second channel is a source mob of its own, described like the first but linked to a
        // file named with "_2". Its master slot is number 3, as 2 belongs to the picture.
        if (source.secondChannel) {
            Source second = source;
            second.name = source.name + "_2";
            Obj channel = obj(K::sourceMob, {});
            channel.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), source.frames, std::nullopt, 0), sampleRate)});
            if (source.descriptor != Descriptor::none)
                channel.ref(0x4701, descriptorOf(second, second.name + ".wav", pidsOf(source)));
            f.addMob(K::sourceMob, secondChannelMobID(i), channel);
            masterSlots.push_back(
                timelineSlot(3, sourceClip(f.sound(), source.frames, secondChannelMobID(i), 1), sampleRate));
        }
        if (source.linkedPicture) {
            // Multiplies before dividing, and drops a started picture frame: 4800 sound frames
            // give 120000 / 48000 = 2, not 2.5.
            const std::int64_t pictureFrames = source.frames * pictureRate / sampleRate;
            Obj picture = obj(K::sourceMob, {});
            picture.list(
                0x4403, {timelineSlot(1, sourceClip(f.picture(), pictureFrames, std::nullopt, 0), pictureRate)});
            Obj cdci = obj(K::cdciDescriptor,
                {mp::rational(0x3001, pictureRate, 1), mp::i64(0x3002, pictureFrames), mp::u32(0x3203, 1920),
                    mp::u32(0x3202, 1080)});
            cdci.list(0x2F01, {obj(K::networkLocator, {mp::string(0x4001, source.name + ".mxf")})});
            picture.ref(0x4701, std::move(cdci));
            f.addMob(K::sourceMob, pictureMobID(i), picture);
            // Counted in picture frames, so both the length and the edit rate differ from the
            // sound slots beside it.
            masterSlots.push_back(
                timelineSlot(2, sourceClip(f.picture(), pictureFrames, pictureMobID(i), 1), pictureRate));
        }
        Obj master = obj(K::masterMob, {mp::string(0x4402, source.name)});
        master.list(0x4403, std::move(masterSlots));
        f.addMob(K::masterMob, masterMobID(i), master);
    }

    addEssenceData(f, sources);

    bool combined = false;
    std::vector<Obj> slots;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        std::vector<Obj> components;
        for (const Clip& clip : tracks[t]) {
            std::vector<Obj> channels;
            for (const std::size_t s : clip.sources)
                channels.push_back(sourceClip(f.sound(), clip.length, masterMobID(s), 1, 0));
            // A single source is placed in the track directly. Any other number goes into a group,
            // so a clip without sources becomes a group without inputs.
            if (channels.size() == 1) {
                components.push_back(std::move(channels.front()));
                continue;
            }
            combined = true;
            Obj group = obj(K::operationGroup,
                {f.sound(), mp::i64(0x0202, clip.length),
                    keelson::modeltest::AAFTestFile::definitionRef(
                        0x0B01, keelson::modeltest::DefinitionSet::operationDefinitions, combinerID)});
            group.list(0x0B02, std::move(channels));
            components.push_back(std::move(group));
        }
        // Slot ids and track numbers count from 1, while the index counts from 0.
        Obj slot =
            timelineSlot(static_cast<std::uint32_t>(t + 1), sequence(f.sound(), std::move(components)), sampleRate);
        slot.with(mp::u32(0x4804, static_cast<std::uint32_t>(t + 1)));
        slots.push_back(std::move(slot));
    }
    // Added once however many groups refer to it, and left out when no clip needs it.
    if (combined)
        file.addDefinition(keelson::modeltest::DefinitionSet::operationDefinitions,
            keelson::modeltest::cls::operationDef, combinerID, "Audio Channel Combiner");
    Obj composition = obj(K::compositionMob, {mp::string(0x4402, "Reel 1")});
    composition.list(0x4403, std::move(slots));
    f.addMob(K::compositionMob, compositionMobID(), composition);
    return file.build();
}

std::filesystem::path writeOneSilentClipTurnover(
    const std::filesystem::path& folder, LinkedSourceTurnover::Descriptor descriptor, bool mediaDamaged)
{
    // The damaged file is 200 equal bytes, so it does not start with a RIFF identifier; the music
    // file is not affected.
    LinkedSourceTurnover::Source dialog;
    dialog.descriptor = descriptor;
    return writeOneSilentClipTurnover(
        folder, dialog, mediaDamaged ? std::optional(std::vector<std::uint8_t>(200, 0x5a)) : std::nullopt);
}

std::filesystem::path writeOneSilentClipTurnover(const std::filesystem::path& folder,
    LinkedSourceTurnover::Source dialog, const std::optional<std::vector<std::uint8_t>>& dialogFile)
{
    LinkedSourceTurnover turnover;
    // Replaces whatever name the caller gave, so the default link matches the file written below.
    dialog.name = "dialog";
    turnover.sources = {dialog, {"music", Descriptor::wave}};
    // Two tracks of one clip each, the first playing source 0 and the second source 1, both 4800
    // frames or a tenth of a second long.
    turnover.tracks = {{{{0}, 4800}}, {{{1}, 4800}}};
    const std::filesystem::path aaf = folder / "Reel 1.aaf";
    writeBytes(aaf, turnover.build());
    // Bytes from the caller replace the file on disk but not its description, which build() has
    // already made from the source.
    writeBytes(folder / "dialog.wav", dialogFile.value_or(turnover.waveFile(0)));
    writeBytes(folder / "music.wav", turnover.waveFile(1));
    return aaf;
}

} // namespace testsupport
