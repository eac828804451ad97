#include "KeelsonWrite/EmbedPlan.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/DataOffsetResolution.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/StrongRefSetIndex.h"

#include "Keelson/model/PlayableSoundFormat.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/MobID.h"
#include "KeelsonWrite/StoredForms.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <limits>

namespace keelsonwrite {

namespace {

constexpr std::uint16_t pidEssenceDescription = 0x4701;
constexpr std::uint16_t pidDescriptorLength = 0x3002;
constexpr std::uint16_t pidSampleRate = 0x3001;
constexpr std::uint16_t pidAudioSamplingRate = 0x3D03;
constexpr std::uint16_t pidSummary = 0x3801;
constexpr std::uint16_t pidChannels = 0x3D07;
constexpr std::uint16_t pidQuantizationBits = 0x3D01;
constexpr std::uint16_t pidBlockAlign = 0x3D0A;
constexpr std::uint16_t pidAverageBPS = 0x3D09;
constexpr std::uint16_t pidCompression = 0x3D06;
constexpr std::uint16_t pidContentMobs = 0x1901;
constexpr std::uint16_t pidContentEssenceData = 0x1902;
constexpr std::uint16_t pidEssenceDataData = 0x2702;
constexpr std::uint16_t pidEssenceDataMobID = 0x2701;

constexpr std::uint16_t formDataStream = 0x42;

constexpr std::uint16_t extensibleTag = 0xFFFE;
constexpr std::uint16_t integerPCMTag = 1;
constexpr const char* createdEssenceBase = "EssenceData-1902";
constexpr const char* dataStreamName = "Data-2702";

constexpr StoredAUID waveDescriptorClass{0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x2c,
                                         0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
constexpr StoredAUID pcmDescriptorClass{0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x48,
                                        0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
constexpr StoredAUID aifcDescriptorClass{0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x26,
                                         0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
constexpr StoredAUID soundDescriptorClass{
    0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x42, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};

std::optional<EmbedDescriptorKind> kindOfClass(const StoredAUID& clsid)
{
    if (clsid == waveDescriptorClass)
        return EmbedDescriptorKind::wave;
    if (clsid == pcmDescriptorClass)
        return EmbedDescriptorKind::pcm;
    if (clsid == aifcDescriptorClass)
        return EmbedDescriptorKind::aifc;
    if (clsid == soundDescriptorClass)
        return EmbedDescriptorKind::sound;
    return std::nullopt;
}

std::optional<keelson::DirEntry> childOf(SubsetSource& source, const keelson::DirEntry& parent, const std::string& name)
{
    const auto& children = source.cf.children(parent);
    const auto found = children.find(name);
    if (found == children.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> mobIDHexOf(const std::vector<std::uint8_t>& keyBytes)
{
    if (keyBytes.size() != 32)
        return std::nullopt;
    try {
        return keelson::canonicalMobIDHex(keelson::MobID(keyBytes).description());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void addToTotal(std::uint64_t& total, std::uint64_t count, const std::string& at)
{
    if (count > std::numeric_limits<std::uint64_t>::max() - total)
        throw SourceStructureFailure::limitExceeded(fmt::format("byte total overflow adding {} to {} at {}", count, total, at));
    total += count;
}

// Names that end up in skip and replacement paths must not be able to name another entry.
std::string checkedPathName(const std::string& name, const std::string& what)
{
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw SourceStructureFailure::malformed(what + " name holds \"/\" or NUL or is empty: " + name);
    return name;
}

void mismatch(const std::string& mobIDHex, const char* field, std::uint64_t declared, std::uint64_t supplied)
{
    if (declared != supplied)
        throw EmbedPlanFailure::formatMismatch(mobIDHex, field, std::to_string(declared), std::to_string(supplied));
}

// A stored Rational's two signed 32-bit halves.
std::pair<std::int64_t, std::int64_t> rationalParts(const std::vector<std::uint8_t>& bytes)
{
    return {static_cast<std::int32_t>(keelson::readUInt32LE(bytes, 0)),
        static_cast<std::int32_t>(keelson::readUInt32LE(bytes, 4))};
}

// A described value the reading side cannot play is no format to keep.
constexpr std::int64_t mostChannelsOrBits = keelson::kMostPlayableChannels;
static_assert(keelson::kMostPlayableSampleSizeBits == mostChannelsOrBits);

// The whole hertz a stored Rational plays at, by the reading side's rule;
// none for a value that is no Rational or has no rate that plays.
std::optional<std::int64_t> playingHertz(const std::vector<std::uint8_t>& rate)
{
    if (rate.size() != 8)
        return std::nullopt;
    const auto [numerator, denominator] = rationalParts(rate);
    return keelson::playingSampleRateHz(numerator, denominator);
}

bool usableRate(const std::optional<RawProperty>& rate) { return rate && playingHertz(rate->data); }

bool usableCount(const std::optional<RawProperty>& count)
{
    if (!count || count->data.size() != 4)
        return false;
    const std::uint32_t value = keelson::readUInt32LE(count->data, 0);
    return value >= 1 && value <= mostChannelsOrBits;
}

bool usableCount(std::uint64_t value) { return value >= 1 && value <= mostChannelsOrBits; }

} // namespace

std::string rationalAsWritten(const std::vector<std::uint8_t>& bytes)
{
    const auto [numerator, denominator] = rationalParts(bytes);
    return denominator == 1 ? std::to_string(numerator) : fmt::format("{}/{}", numerator, denominator);
}

std::vector<std::string> unusableDescribedFormat(const RawPropertyStream& descriptor, EmbedDescriptorKind kind)
{
    std::vector<std::string> fields;
    const auto sampleRate = descriptor.property(pidSampleRate);
    const auto audioSamplingRate = descriptor.property(pidAudioSamplingRate);
    if (kind == EmbedDescriptorKind::wave) {
        // The Summary gives channels and bits, and the rate where SampleRate
        // is absent.
        const auto summaryProperty = descriptor.property(pidSummary);
        const auto summary = summaryProperty ? parseWAVSummary(summaryProperty->data) : std::nullopt;
        const bool summaryRate = summary && keelson::isPlayableSampleRate(summary->sampleRate);
        if (sampleRate ? !usableRate(sampleRate) : !summaryRate)
            fields.emplace_back("sample rate");
        if (!summary || !usableCount(summary->channelCount))
            fields.emplace_back("channels");
        if (!summary || !usableCount(summary->bitsPerSample))
            fields.emplace_back("bits per sample");
        return fields;
    }
    if (!usableRate(sampleRate) || (audioSamplingRate && !usableRate(audioSamplingRate)))
        fields.emplace_back("sample rate");
    if (!usableCount(descriptor.property(pidChannels)))
        fields.emplace_back("channels");
    if (!usableCount(descriptor.property(pidQuantizationBits)))
        fields.emplace_back("bits per sample");
    return fields;
}

std::string wavFormatTagName(std::uint16_t tag)
{
    if (tag == integerPCMTag)
        return "integer PCM";
    if (tag == 3)
        return "IEEE float";
    return fmt::format("format tag {}", tag);
}

namespace {

constexpr std::uint16_t floatTag = 3;

} // namespace

EmbedDescriptorKind embeddedDescriptorKind(
    const SuppliedWAVInfo& wav, const std::string& mobIDHex, EmbedDescriptorKind described)
{
    if (wav.formatTag != integerPCMTag && wav.formatTag != floatTag) {
        // A plain sound descriptor records no coding: readers take its samples
        // as integers, which is what its refusal says.
        if (described == EmbedDescriptorKind::sound)
            throw EmbedPlanFailure::formatUnrecorded(
                mobIDHex, "sample format", wavFormatTagName(integerPCMTag), wavFormatTagName(wav.formatTag));
        throw EmbedPlanFailure::formatMismatch(
            mobIDHex, "sample format", wavFormatTagName(integerPCMTag), wavFormatTagName(wav.formatTag));
    }
    const keelson::SampleCoding coding =
        wav.formatTag == floatTag ? keelson::SampleCoding::floatingPoint : keelson::SampleCoding::integer;
    const std::uint64_t bytesPerSample = wav.blockAlign / std::max<std::uint16_t>(wav.channelCount, 1);
    return keelson::embedsAsBareSamples(coding, wav.bitsPerSample, static_cast<std::int64_t>(bytesPerSample))
        ? EmbedDescriptorKind::pcm
        : EmbedDescriptorKind::wave;
}

void checkEmbeddedWAVFormat(const SuppliedWAVInfo& wav, const RawPropertyStream& descriptor, EmbedDescriptorKind kind,
                            const std::string& mobIDHex)
{
    const auto length = descriptor.property(pidDescriptorLength);
    if (!length || length->data.size() != 8)
        throw EmbedPlanFailure::notEmbeddable(
            mobIDHex, "descriptor lacks a Length property", EmbedPlanFailure::Refusal::lengthUndeclared);
    const auto declaredLength = static_cast<std::int64_t>(keelson::readUInt64LE(length->data, 0));
    const auto frames = static_cast<std::int64_t>(std::min<std::uint64_t>(wav.frameCount, std::numeric_limits<std::int64_t>::max()));
    if (declaredLength < 0 || static_cast<std::uint64_t>(declaredLength) != wav.frameCount)
        throw EmbedPlanFailure::lengthMismatch(mobIDHex, declaredLength, frames);

    // A description without a usable format is written afresh from the
    // media: there is nothing in it to hold the media to, only what the
    // media must be to be described as raw samples.
    if (!unusableDescribedFormat(descriptor, kind).empty()) {
        if (kind != EmbedDescriptorKind::wave)
            (void)embeddedDescriptorKind(wav, mobIDHex, kind);
        return;
    }

    auto rate = descriptor.property(pidAudioSamplingRate);
    if (!rate)
        rate = descriptor.property(pidSampleRate);
    if (rate && playingHertz(rate->data) != std::int64_t{wav.sampleRate})
        throw EmbedPlanFailure::formatMismatch(
            mobIDHex, "sample rate", rationalAsWritten(rate->data), std::to_string(wav.sampleRate));

    if (kind == EmbedDescriptorKind::wave) {
        const auto summary = parseWAVSummary(descriptor.property(pidSummary)->data); // usable, so it parses
        mismatch(mobIDHex, "channels", summary->channelCount, wav.channelCount);
        mismatch(mobIDHex, "bits per sample", summary->bitsPerSample, wav.bitsPerSample);
        mismatch(mobIDHex, "sample rate", summary->sampleRate, wav.sampleRate);
        if (summary->formatTag != extensibleTag && summary->formatTag != wav.formatTag)
            throw EmbedPlanFailure::formatMismatch(mobIDHex, "sample format", wavFormatTagName(summary->formatTag),
                                                   wavFormatTagName(wav.formatTag));
    } else if (kind == EmbedDescriptorKind::pcm || kind == EmbedDescriptorKind::sound) {
        // Usable, so both are there.
        const auto channels = descriptor.property(pidChannels);
        const auto bits = descriptor.property(pidQuantizationBits);
        mismatch(mobIDHex, "channels", keelson::readUInt32LE(channels->data, 0), wav.channelCount);
        mismatch(mobIDHex, "bits per sample", keelson::readUInt32LE(bits->data, 0), wav.bitsPerSample);
        if (const auto align = descriptor.property(pidBlockAlign); align && align->data.size() == 2)
            mismatch(mobIDHex, "block align", keelson::readUInt16LE(align->data, 0), wav.blockAlign);
        (void)embeddedDescriptorKind(wav, mobIDHex, kind);
    }
}

namespace {

// The ContentStorage the subset keeps, and its path in the file.
struct EmbedContentStorage {
    keelson::DirEntry root;
    keelson::DirEntry storage;
    std::string path;
};

EmbedContentStorage locateEmbedContent(SubsetSource& source, const SubsetPlan& plan)
{
    const keelson::DirEntry root = sourceRootEntry(source);
    const auto header = childOf(source, root, plan.headerName);
    const auto content = header ? childOf(source, *header, plan.contentName) : std::nullopt;
    if (!content)
        throw CFBWriteError::notFound("ContentStorage for embed plan");
    return {root, *content, "/" + plan.headerName + "/" + plan.contentName};
}

// A kept Mob and the descriptor its EssenceDescription names.
struct MobDescriptor {
    std::string mobName;
    RawPropertyStream mobProperties;
    keelson::DirEntry descriptor;
    std::string descriptorName;
};

// The descriptor of the Mob of `entry`; none when the Mob or its descriptor is
// missing or the Mob is no SourceMob.
std::optional<MobDescriptor> mobDescriptorOf(SubsetSource& source, const EmbedContentStorage& content,
    const SubsetPlan& plan, const StrongRefSetIndex::Entry& entry)
{
    std::string mobName = memberStorageName(plan.mobsBase, entry.localKey);
    const auto mob = childOf(source, content.storage, mobName);
    if (!mob)
        return std::nullopt;
    auto mobProperties = readPropertiesStream(*mob, source);
    if (!mobProperties)
        return std::nullopt;
    const auto description = mobProperties->property(pidEssenceDescription);
    if (!description || description->format != formStrongRef)
        return std::nullopt;
    std::string descriptorName = decodeUTF16String(description->data);
    const auto descriptor = childOf(source, *mob, descriptorName);
    if (!descriptor)
        return std::nullopt;
    return MobDescriptor{std::move(mobName), std::move(*mobProperties), *descriptor, std::move(descriptorName)};
}

// A kept Mob whose essence descriptor is one a WAV can be embedded for.
struct LinkedSound {
    std::string mobName;
    keelson::DirEntry descriptor;
    std::string descriptorName;
    EmbedDescriptorKind kind;
    std::string mobIDHex;
};

// The Mob of `entry` as a linked sound; none when it is not one.
std::optional<LinkedSound> linkedSoundOf(SubsetSource& source, const EmbedContentStorage& content,
    const SubsetPlan& plan, const StrongRefSetIndex::Entry& entry)
{
    auto found = mobDescriptorOf(source, content, plan, entry);
    if (!found)
        return std::nullopt;
    const auto kind = kindOfClass(found->descriptor.clsid());
    if (!kind)
        return std::nullopt;
    auto hex = mobIDHexOf(entry.keyBytes);
    if (!hex)
        return std::nullopt;
    return LinkedSound{
        std::move(found->mobName), found->descriptor, std::move(found->descriptorName), *kind, std::move(*hex)};
}

// How the supplied media met the kept linked sounds, by mob-ID hex. The scratch
// of the matching lives here too, so it is let go with the rest of the plan's.
struct MediaMatching {
    std::set<std::string> consumed;
    std::vector<std::string> missing;
    std::vector<std::string> unexpected;
    std::set<std::vector<std::uint8_t>> alreadyEmbedded; // Mob keys of the source's own essence
    std::optional<MetaDictModel> metaDictionary;         // read for the first descriptor reconciled
};

// `value` as the only property `pid` of `properties`: in the place of the
// first one, else at the end.
void setProperty(std::vector<RawProperty>& properties, std::uint16_t pid, std::vector<std::uint8_t> value)
{
    const auto first =
        std::find_if(properties.begin(), properties.end(), [pid](const RawProperty& p) { return p.pid == pid; });
    if (first == properties.end()) {
        properties.push_back({pid, formData, std::move(value)});
        return;
    }
    *first = {pid, formData, std::move(value)};
    properties.erase(
        std::remove_if(std::next(first), properties.end(), [pid](const RawProperty& p) { return p.pid == pid; }),
        properties.end());
}

std::vector<std::uint8_t> littleEndian(std::uint64_t value, std::size_t bytes)
{
    std::vector<std::uint8_t> out(bytes);
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

// The first `count` bytes of the file at `url`: a WAVE file's head, its
// chunks up to its sound.
std::vector<std::uint8_t> fileHead(const std::filesystem::path& url, std::uint64_t count, const std::string& mobIDHex)
{
    std::ifstream in(url, std::ios::binary);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(count));
    if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size())))
        throw EmbedPlanFailure::unreadableMedia(
            mobIDHex, url.string(), "its head could not be read again", EmbedPlanFailure::Refusal::mediaUnreadable);
    return head;
}

// `hz` over 1, as a stored Rational.
std::vector<std::uint8_t> wholeHertz(std::uint32_t hz)
{
    std::vector<std::uint8_t> rate = littleEndian(hz, 4);
    rate.insert(rate.end(), {1, 0, 0, 0});
    return rate;
}

// The one rule for the rate of a sound the writer writes embedded: its
// SampleRate and AudioSamplingRate as whole hertz over 1, the one form every
// reader takes. The hertz are the media's where the writer embeds it, having
// held the record to it; for sound the opened file already holds, the rate
// the record plays at here (88199/2 and 88201/2 play at, and are written as,
// 44100/1). A rate that does not play is left as the record gives it, and no
// rate is added.
void writeRatesAsWholeHertz(std::vector<RawProperty>& properties, std::optional<std::uint32_t> mediaHz)
{
    for (const std::uint16_t pid : {pidSampleRate, pidAudioSamplingRate}) {
        const auto rate =
            std::find_if(properties.begin(), properties.end(), [pid](const RawProperty& p) { return p.pid == pid; });
        if (rate == properties.end())
            continue;
        const std::optional<std::int64_t> hz =
            mediaHz ? std::optional<std::int64_t>(*mediaHz) : playingHertz(rate->data);
        if (hz && rate->data != wholeHertz(static_cast<std::uint32_t>(*hz)))
            setProperty(properties, pid, wholeHertz(static_cast<std::uint32_t>(*hz)));
    }
}

// The description written from the media itself, where the opened file's
// record of the format cannot be used (or, for a plain sound descriptor,
// names no sample layout a reader of embedded samples needs), or where the
// media is embedded whole under a WAVE descriptor in place of a PCM or plain
// sound one: the rate, channels and bits `wav` holds. Over bare samples
// that is a PCMDescriptor carrying also the block align and bytes per
// second, and no Compression, which could name a codec. A WAVE descriptor,
// over the whole file, takes the file's head as its Summary, and none of a
// sound descriptor's properties, its header stating them.
void describeFromMedia(std::vector<RawProperty>& properties, const SuppliedWAVInfo& wav, EmbedDescriptorKind written,
    const std::filesystem::path& wavURL, const std::string& mobIDHex)
{
    setProperty(properties, pidSampleRate, wholeHertz(wav.sampleRate));
    if (written == EmbedDescriptorKind::wave) {
        constexpr std::uint16_t soundDescriptorPIDs = 0x3D00;
        properties.erase(std::remove_if(properties.begin(), properties.end(),
                             [](const RawProperty& p) { return (p.pid & 0xFF00) == soundDescriptorPIDs; }),
            properties.end());
        setProperty(properties, pidSummary, fileHead(wavURL, wav.dataOffset, mobIDHex));
        return;
    }
    properties.erase(std::remove_if(properties.begin(), properties.end(),
                         [](const RawProperty& p) { return p.pid == pidCompression; }),
        properties.end());
    setProperty(properties, pidAudioSamplingRate, wholeHertz(wav.sampleRate));
    setProperty(properties, pidChannels, littleEndian(wav.channelCount, 4));
    setProperty(properties, pidQuantizationBits, littleEndian(wav.bitsPerSample, 4));
    const std::uint64_t bytesPerSecond = std::uint64_t{wav.sampleRate} * wav.blockAlign;
    if (bytesPerSecond > std::numeric_limits<std::uint32_t>::max())
        throw EmbedPlanFailure::notEmbeddable(mobIDHex,
            fmt::format("{} bytes per second do not fit a PCM descriptor's AverageBPS", bytesPerSecond),
            EmbedPlanFailure::Refusal::bytesPerSecondTooLarge);
    setProperty(properties, pidBlockAlign, littleEndian(wav.blockAlign, 2));
    setProperty(properties, pidAverageBPS, littleEndian(bytesPerSecond, 4));
}

constexpr const char* aifcRefusal = "AIFC-linked essence is not supported (none exists in the validated corpus)";
constexpr const char* noPropertiesRefusal = "descriptor has no properties stream";

// A supplied WAV the writer accepts for a linked sound, and its descriptor as
// the copy holds it once its essence is embedded: without its Locators and
// without a DataOffset; a plain sound descriptor describes the samples of the
// WAV as a PCM one does, and media no reader takes bare is described by its
// own header under a WAVE descriptor.
struct CheckedEmbedding {
    SuppliedWAVInfo wav;
    RawPropertyStream descriptorProperties;
    std::string descriptorPath;
    ReconciledDescriptor reconciled;
    std::vector<RawProperty> properties; // as the copy writes them
    bool describedFromMedia = false;     // its format as the media holds it
    EmbedDescriptorKind written = EmbedDescriptorKind::wave; // wave: the whole file; pcm: its bare samples
    std::optional<StoredAUID> writtenClass;                  // where the class changes
};

// Every refusal of the writer to embed one source is made here, for the plan
// and for the routing that asks before an export alike: a refusal added
// anywhere below reaches both. Throws EmbedPlanFailure, and
// SourceStructureFailure or CFBWriteError for a description that does not read.
CheckedEmbedding checkEmbedding(SubsetSource& source, const EmbedContentStorage& content, const LinkedSound& sound,
    const std::filesystem::path& wavURL, std::optional<MetaDictModel>& metaDictionary)
{
    const std::string& h = sound.mobIDHex;
    if (sound.kind == EmbedDescriptorKind::aifc)
        throw EmbedPlanFailure::notEmbeddable(h, aifcRefusal, EmbedPlanFailure::Refusal::aifcDescriptor);

    CheckedEmbedding checked;
    try {
        checked.wav = readWAVFile(wavURL);
    } catch (const WAVReadError& e) {
        throw EmbedPlanFailure::unreadableMedia(h, wavURL.string(), e.description(),
            e.kind() == WAVReadError::Kind::cutShort ? EmbedPlanFailure::Refusal::mediaCutShort
                                                     : EmbedPlanFailure::Refusal::mediaUnreadable);
    }
    auto descriptorProperties = readPropertiesStream(sound.descriptor, source);
    if (!descriptorProperties)
        throw EmbedPlanFailure::notEmbeddable(h, noPropertiesRefusal, EmbedPlanFailure::Refusal::descriptorUnreadable);
    checked.descriptorProperties = std::move(*descriptorProperties);
    checkEmbeddedWAVFormat(checked.wav, checked.descriptorProperties, sound.kind, h);

    checked.descriptorPath =
        content.path + "/" + sound.mobName + "/" + checkedPathName(sound.descriptorName, "essence descriptor");
    checked.reconciled = reconcileEmbeddedDescriptor(checked.descriptorProperties.properties, sound.descriptor.clsid(),
        h, checked.descriptorPath, metaDictionary, source, content.root);
    for (const std::string& dropped : checked.reconciled.droppedCollectionNames)
        checkedPathName(dropped, "Locator vector");
    checked.properties = checked.reconciled.properties;
    // The one rule for what a written description holds: the opened file's
    // record where it gives a usable format, else the media's own.
    const bool unusable = !unusableDescribedFormat(checked.descriptorProperties, sound.kind).empty();
    checked.written =
        sound.kind == EmbedDescriptorKind::wave ? EmbedDescriptorKind::wave : embeddedDescriptorKind(checked.wav, h, sound.kind);
    if (checked.written != sound.kind)
        checked.writtenClass = checked.written == EmbedDescriptorKind::wave ? waveDescriptorClass : pcmDescriptorClass;
    if (unusable || checked.writtenClass) {
        describeFromMedia(checked.properties, checked.wav, checked.written, wavURL, h);
        checked.describedFromMedia = true;
    }
    writeRatesAsWholeHertz(checked.properties, checked.wav.sampleRate);
    return checked;
}

// The copy's changes for an accepted embedding: the dropped Locators' storages
// are skipped, and the descriptor rewritten where it changed.
void reconcileInCopy(SubsetSource& source, const LinkedSound& sound, const CheckedEmbedding& checked, EmbedPlan& result)
{
    const std::string& descriptorPath = checked.descriptorPath;
    for (const std::string& dropped : checked.reconciled.droppedCollectionNames) {
        result.skipPaths.insert(descriptorPath + "/" + dropped + " index");
        for (const auto& [childName, child] : source.cf.children(sound.descriptor)) {
            if (childName.starts_with(dropped + "{"))
                result.skipPaths.insert(descriptorPath + "/" + checkedEntryName(child));
        }
    }
    if (checked.writtenClass)
        result.storageClasses[descriptorPath] = *checked.writtenClass;
    if (checked.properties != checked.descriptorProperties.properties)
        result.streamReplacements[descriptorPath + "/properties"] = RawPropertyStream::serialize(
            checked.descriptorProperties.byteOrder, checked.descriptorProperties.version, checked.properties);
}

// One supplied WAV checked against its descriptor, and the bytes of it that are
// embedded: the whole file under a WAVE descriptor, the sample data under a PCM
// or plain sound one.
EssenceInjection planInjection(SubsetSource& source, const EmbedContentStorage& content, const LinkedSound& sound,
    const std::vector<std::uint8_t>& mobKeyBytes, const std::filesystem::path& wavURL,
    std::optional<MetaDictModel>& metaDictionary, EmbedPlan& result)
{
    const CheckedEmbedding checked = checkEmbedding(source, content, sound, wavURL, metaDictionary);
    reconcileInCopy(source, sound, checked, result);

    EssenceInjection injection;
    injection.mobIDHex = sound.mobIDHex;
    injection.mobKeyBytes = mobKeyBytes;
    injection.wavURL = wavURL;
    injection.describedFromMedia = checked.describedFromMedia;
    if (checked.written == EmbedDescriptorKind::wave) {
        injection.streamOffset = 0;
        injection.streamByteCount = checked.wav.fileByteCount;
    } else {
        injection.streamOffset = checked.wav.dataOffset;
        injection.streamByteCount = checked.wav.dataByteCount;
    }
    const std::uint32_t bytesPerSample = checked.wav.blockAlign / std::max<std::uint16_t>(checked.wav.channelCount, 1);
    if (checked.wav.formatTag == floatTag && (bytesPerSample == 4 || bytesPerSample == 8)) {
        injection.floatSamplesFrom = checked.wav.dataOffset - injection.streamOffset;
        injection.floatSamplesEnd = injection.floatSamplesFrom + checked.wav.dataByteCount;
        injection.floatSampleBytes = bytesPerSample;
    }
    return injection;
}

// Every kept linked sound: embedded from its supplied WAV, counted as linked when
// none is supplied, or noted as missing or as supplied in vain.
void planInjections(SubsetSource& source, const EmbedContentStorage& content, const SubsetPlan& plan,
    const std::map<std::string, std::filesystem::path>& embeddedMedia, const std::set<std::string>& required,
    MediaMatching& matching, EmbedPlan& result)
{
    if (plan.essenceIndex) {
        for (const auto& entry : plan.essenceIndex->entries) matching.alreadyEmbedded.insert(entry.keyBytes);
    }
    for (const auto& entry : plan.mobsIndex.entries) {
        if (!plan.keptMobLocalKeys.contains(entry.localKey))
            continue;
        const auto sound = linkedSoundOf(source, content, plan, entry);
        if (!sound)
            continue;
        const std::string& h = sound->mobIDHex;

        if (matching.alreadyEmbedded.contains(entry.keyBytes)) {
            if (embeddedMedia.contains(h)) {
                matching.consumed.insert(h);
                matching.unexpected.push_back(h + ": already embedded in the source");
            }
            continue;
        }
        const auto supplied = embeddedMedia.find(h);
        if (supplied == embeddedMedia.end()) {
            if (required.contains(h))
                matching.missing.push_back(h);
            else
                ++result.linkedExternalSoundCount;
            continue;
        }
        matching.consumed.insert(h);
        EssenceInjection injection =
            planInjection(source, content, *sound, entry.keyBytes, supplied->second, matching.metaDictionary, result);
        result.injections.push_back(std::move(injection));
    }
}

// Refuses a plan that lacks required media or was given media it cannot use;
// media for a Mob the subset leaves out is noted as skipped.
void checkSuppliedMedia(const SubsetPlan& plan, const std::map<std::string, std::filesystem::path>& embeddedMedia,
    MediaMatching& matching, EmbedPlan& result)
{
    if (!matching.missing.empty()) {
        std::sort(matching.missing.begin(), matching.missing.end());
        throw EmbedPlanFailure::missingMedia(std::move(matching.missing));
    }
    std::set<std::string> allMobs;
    for (const auto& entry : plan.mobsIndex.entries) {
        if (const auto hex = mobIDHexOf(entry.keyBytes))
            allMobs.insert(*hex);
    }
    for (const auto& [key, url] : embeddedMedia) { // std::map: ascending
        if (matching.consumed.contains(key))
            continue;
        if (allMobs.contains(key))
            result.skippedNotKeptMediaKeys.push_back(key);
        else
            matching.unexpected.push_back(key + ": no mob with this MobID in the source");
    }
    if (!matching.unexpected.empty()) {
        std::sort(matching.unexpected.begin(), matching.unexpected.end());
        throw EmbedPlanFailure::unexpectedMedia(std::move(matching.unexpected));
    }
}

// The EssenceData set the injections join, and its index as it will be written.
struct EssenceSetPlan {
    std::string base;
    std::vector<StrongRefSetIndex::Entry> entries;
    std::uint32_t nextKey = 0;
    std::uint32_t lastFreeKey = 0xFFFFFFFFu;
    std::uint16_t keyPID = pidEssenceDataMobID;
    std::uint8_t keySize = 32;
    bool indexExists = false;
};

// The EssenceData set: extend the source's, or create it. A set without its index
// (or the reverse) would give the ContentStorage the property twice.
EssenceSetPlan essenceSetFor(
    SubsetSource& source, const EmbedContentStorage& content, const SubsetPlan& plan, EmbedPlan& result)
{
    if (plan.essenceBase.has_value() != plan.essenceIndex.has_value())
        throw SourceStructureFailure::malformed("ContentStorage EssenceData set and its index do not both exist");
    EssenceSetPlan set;
    set.indexExists = plan.essenceBase.has_value();
    if (set.indexExists) {
        set.base = *plan.essenceBase;
        for (const auto& entry : plan.essenceIndex->entries) {
            if (plan.keptEssenceLocalKeys.contains(entry.localKey))
                set.entries.push_back(entry);
        }
        set.nextKey = plan.essenceIndex->nextFreeKey;
        set.lastFreeKey = plan.essenceIndex->lastFreeKey;
        set.keyPID = plan.essenceIndex->keyPID;
        set.keySize = plan.essenceIndex->keySize;
    } else {
        const auto contentProperties = readPropertiesStream(content.storage, source);
        if (!contentProperties)
            throw CFBWriteError::notFound("ContentStorage properties stream");
        if (contentProperties->property(pidContentEssenceData))
            throw SourceStructureFailure::malformed("ContentStorage holds an EssenceData property the plan did not read");
        std::vector<RawProperty> properties = contentProperties->properties;
        const auto mobs = std::find_if(properties.begin(), properties.end(),
                                       [](const RawProperty& p) { return p.pid == pidContentMobs; });
        properties.insert(mobs, RawProperty{pidContentEssenceData, formStrongRefSet, encodeUTF16String(createdEssenceBase)});
        result.streamReplacements[content.path + "/properties"] =
            RawPropertyStream::serialize(contentProperties->byteOrder, contentProperties->version, properties);
        set.base = createdEssenceBase;
    }
    return set;
}

// Each injection becomes a member of the set under the next free key, with a
// properties stream naming its data stream and its Mob.
void addEssenceMembers(EssenceSetPlan& set, EmbedPlan& result)
{
    for (EssenceInjection& injection : result.injections) {
        if (set.nextKey == 0xFFFFFFFFu)
            throw SourceStructureFailure::limitExceeded("strong-ref set local keys exhausted (next_free_key == 0xffffffff)");
        set.entries.push_back({set.nextKey, 1, injection.mobKeyBytes});
        injection.storageName = memberStorageName(set.base, set.nextKey);
        injection.dataStreamName = dataStreamName;
        std::vector<std::uint8_t> dataValue{0x55};
        const auto nameBytes = encodeUTF16String(dataStreamName);
        dataValue.insert(dataValue.end(), nameBytes.begin(), nameBytes.end());
        injection.propertiesStream = RawPropertyStream::serialize(
            RawPropertyStream::littleEndianByteOrder, RawPropertyStream::builtVersion,
            {{pidEssenceDataData, formDataStream, dataValue}, {pidEssenceDataMobID, formData, injection.mobKeyBytes}});
        addToTotal(result.totalInjectedBytes, injection.streamByteCount, "embedded media " + injection.mobIDHex);
        addToTotal(result.totalInjectedBytes, injection.propertiesStream.size(), "EssenceData properties " + injection.mobIDHex);
        ++set.nextKey;
    }
}

// The set's index: it replaces the source's, or is created beside the set.
void placeEssenceIndex(const EssenceSetPlan& set, const std::string& contentPath, EmbedPlan& result)
{
    const std::string indexPath = contentPath + "/" + set.base + " index";
    auto indexBytes =
        StrongRefSetIndex::serializeSet(set.nextKey, set.lastFreeKey, set.keyPID, set.keySize, set.entries);
    if (set.indexExists) {
        result.streamReplacements[indexPath] = std::move(indexBytes);
    } else {
        addToTotal(result.totalInjectedBytes, indexBytes.size(), "created EssenceData index");
        result.createEssenceIndex = EmbedPlan::CreatedIndex{indexPath, std::move(indexBytes)};
    }
}

} // namespace

std::map<std::string, std::vector<std::uint8_t>> heldSoundRateRewrites(SubsetSource& source, const SubsetPlan& plan)
{
    std::map<std::string, std::vector<std::uint8_t>> rewrites;
    if (!plan.essenceIndex)
        return rewrites;
    std::set<std::vector<std::uint8_t>> held;
    for (const auto& entry : plan.essenceIndex->entries)
        if (plan.keptEssenceLocalKeys.contains(entry.localKey))
            held.insert(entry.keyBytes);
    const EmbedContentStorage content = locateEmbedContent(source, plan);
    for (const auto& entry : plan.mobsIndex.entries) {
        if (!plan.keptMobLocalKeys.contains(entry.localKey) || !held.contains(entry.keyBytes))
            continue;
        // A record that does not read, or names a rate twice, is copied as
        // it stands, as it was before: which rate a reader takes is its own.
        try {
            const auto sound = linkedSoundOf(source, content, plan, entry);
            if (!sound)
                continue;
            const auto stream = readPropertiesStream(sound->descriptor, source);
            if (!stream)
                continue;
            (void)stream->findUnique(pidSampleRate); // throws for a rate named twice
            (void)stream->findUnique(pidAudioSamplingRate);
            std::vector<RawProperty> properties = stream->properties;
            writeRatesAsWholeHertz(properties, std::nullopt);
            if (properties != stream->properties)
                rewrites[content.path + "/" + sound->mobName + "/"
                    + checkedPathName(sound->descriptorName, "essence descriptor") + "/properties"] =
                    RawPropertyStream::serialize(stream->byteOrder, stream->version, properties);
        } catch (const SourceStructureFailure&) {
        } catch (const CFBWriteError&) {
        }
    }
    return rewrites;
}

EmbedPlan buildEmbedPlan(SubsetSource& source, const SubsetPlan& plan,
    const std::map<std::string, std::filesystem::path>& embeddedMedia, const std::set<std::string>& required)
{
    const EmbedContentStorage content = locateEmbedContent(source, plan);
    EmbedPlan result;
    MediaMatching matching;
    planInjections(source, content, plan, embeddedMedia, required, matching, result);
    checkSuppliedMedia(plan, embeddedMedia, matching, result);
    if (result.injections.empty())
        return result;

    EssenceSetPlan set = essenceSetFor(source, content, plan, result);
    result.essenceBase = set.base;
    addEssenceMembers(set, result);
    placeEssenceIndex(set, content.path, result);
    return result;
}

EmbeddingForecast forecastEmbedding(
    SubsetSource& source, const std::map<std::string, std::filesystem::path>& embeddedMedia)
{
    const SubsetPlan plan = readSubsetContent(source);
    const EmbedContentStorage content = locateEmbedContent(source, plan);
    std::optional<MetaDictModel> metaDictionary;
    EmbeddingForecast forecast;
    std::map<std::string, EmbedPlanFailure>& refusals = forecast.refusals;
    for (const auto& entry : plan.mobsIndex.entries) {
        const auto hex = mobIDHexOf(entry.keyBytes);
        const auto supplied = hex ? embeddedMedia.find(*hex) : embeddedMedia.end();
        if (supplied == embeddedMedia.end())
            continue;
        // What the plan would throw for this source ends its embedding, the
        // damaged file's failures too.
        const auto refuse = [&](std::string reason) {
            refusals.insert_or_assign(*hex,
                EmbedPlanFailure::notEmbeddable(
                    *hex, std::move(reason), EmbedPlanFailure::Refusal::descriptorUnreadable));
        };
        try {
            const auto sound = linkedSoundOf(source, content, plan, entry);
            if (sound && checkEmbedding(source, content, *sound, supplied->second, metaDictionary).describedFromMedia)
                forecast.describedFromMedia.insert(*hex);
        } catch (const EmbedPlanFailure& refusal) {
            refusals.insert_or_assign(*hex, refusal);
        } catch (const SourceStructureFailure& failure) {
            refuse(failure.description());
        } catch (const CFBWriteError& failure) {
            refuse(failure.description());
        }
    }
    return forecast;
}

namespace {

// Descriptors of physical sources (tape, film, an imported file's origin):
// their Locators name where the material came from, not media the file uses.
bool describesPhysicalSource(const StoredAUID& clsid)
{
    constexpr StoredAUID classPattern{
        0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
    constexpr std::uint8_t film = 0x2d, tape = 0x2e, physical = 0x49, import = 0x4a, recording = 0x4b, auxiliary = 0x4e;
    for (std::size_t i = 0; i < clsid.size(); ++i)
        if (i != 7 && clsid[i] != classPattern[i])
            return false;
    const std::uint8_t id = clsid[7];
    return id == film || id == tape || id == physical || id == import || id == recording || id == auxiliary;
}

// The text of the first Locator of a descriptor's Locator vector `vectorName`,
// when its index and member can be read.
std::optional<std::string> firstLocatorText(
    SubsetSource& source, const keelson::DirEntry& descriptor, const std::string& vectorName)
{
    constexpr std::uint16_t pidNetworkLocatorURL = 0x4001;
    constexpr std::uint16_t pidTextLocatorName = 0x4101;
    const auto index = childOf(source, descriptor, vectorName + " index");
    if (!index || index->isStorage())
        return std::nullopt;
    const auto keys = StrongRefSetIndex::parseVector(readWholeStream(*index, source)).localKeys;
    if (keys.empty())
        return std::nullopt;
    const auto locator = childOf(source, descriptor, memberStorageName(vectorName, keys.front()));
    const auto properties = locator ? readPropertiesStream(*locator, source) : std::nullopt;
    if (!properties)
        return std::nullopt;
    auto text = properties->property(pidNetworkLocatorURL);
    if (!text)
        text = properties->property(pidTextLocatorName);
    if (!text)
        return std::nullopt;
    return decodeUTF16String(text->data);
}

// The members of a strong-reference vector property of `owner`, in stored
// order; members without a storage are left out.
std::vector<keelson::DirEntry> vectorMembers(
    SubsetSource& source, const keelson::DirEntry& owner, const RawProperty& vector)
{
    const std::string vectorName = decodeUTF16String(vector.data);
    const auto index = childOf(source, owner, vectorName + " index");
    if (!index || index->isStorage())
        return {};
    std::vector<keelson::DirEntry> members;
    for (const std::uint32_t key : StrongRefSetIndex::parseVector(readWholeStream(*index, source)).localKeys)
        if (const auto member = childOf(source, owner, memberStorageName(vectorName, key));
            member && member->isStorage())
            members.push_back(*member);
    return members;
}

// Runs `read`, one step of the scan for links. A step whose bytes do not read
// marks the source unchecked: it may link its media, and must not pass for a
// source that does not.
template <typename Read>
void readOrMarkUnchecked(bool& unchecked, Read&& read)
{
    try {
        read();
    } catch (const CFBWriteError&) {
        unchecked = true;
    } catch (const SourceStructureFailure&) {
        unchecked = true;
    }
}

// A SourceMob's descriptor list: its descriptor followed, for a
// MultipleDescriptor, by the descriptors of its FileDescriptors vector. A
// vector that cannot be read leaves the descriptor alone in the list and marks
// the list unchecked.
std::vector<keelson::DirEntry> descriptorList(SubsetSource& source, const keelson::DirEntry& descriptor,
    const std::optional<RawPropertyStream>& properties, bool& unchecked)
{
    constexpr StoredAUID multipleDescriptorClass{
        0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x44, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
    constexpr std::uint16_t pidFileDescriptors = 0x3F01;
    std::vector<keelson::DirEntry> list{descriptor};
    if (descriptor.clsid() != multipleDescriptorClass || !properties)
        return list;
    const auto files = properties->property(pidFileDescriptors);
    if (!files || files->format != formStrongRefVector)
        return list;
    readOrMarkUnchecked(unchecked, [&] {
        std::vector<keelson::DirEntry> members;
        for (const keelson::DirEntry& file : vectorMembers(source, descriptor, *files))
            if (!describesPhysicalSource(file.clsid()))
                members.push_back(file);
        list.insert(list.end(), members.begin(), members.end());
    });
    return list;
}

// Digital image, CDCI and RGBA descriptors.
bool describesPicture(const StoredAUID& clsid)
{
    constexpr StoredAUID classPattern{
        0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
    for (std::size_t i = 0; i < clsid.size(); ++i)
        if (i != 7 && clsid[i] != classPattern[i])
            return false;
    return clsid[7] >= 0x27 && clsid[7] <= 0x29;
}

// Whether `descriptor` (with `properties`) carries a Locator, and the text of
// its first one when that can be read.
struct DescriptorLink {
    bool linked = false;
    std::optional<std::string> location;
};
DescriptorLink linkOf(
    SubsetSource& source, const keelson::DirEntry& descriptor, const std::optional<RawPropertyStream>& properties)
{
    constexpr std::uint16_t pidLocator = 0x2F01;
    const auto locators = properties ? properties->property(pidLocator) : std::nullopt;
    if (!locators || locators->format != formStrongRefVector)
        return {};
    const std::string vectorName = decodeUTF16String(locators->data);
    const auto& children = source.cf.children(descriptor);
    if (!std::any_of(children.begin(), children.end(),
            [&vectorName](const auto& child) { return child.first.starts_with(vectorName + "{"); }))
        return {};
    DescriptorLink link{true, std::nullopt};
    // An unreadable Locator leaves the source named without where it links.
    try {
        link.location = firstLocatorText(source, descriptor, vectorName);
    } catch (const CFBWriteError&) {
    } catch (const SourceStructureFailure&) {
    }
    return link;
}

// The Mob of `entry` as a source the new file still links, when a descriptor
// of its list carries a Locator; its location is the first one readable, in
// list order. A list that does not read in full, with no link in what did,
// gives the source as unchecked.
std::optional<SourceLeftLinked> leftLinkedOf(SubsetSource& source, const EmbedContentStorage& content,
    const SubsetPlan& plan, const StrongRefSetIndex::Entry& entry)
{
    constexpr std::uint16_t pidMobName = 0x4402;
    const auto found = mobDescriptorOf(source, content, plan, entry);
    if (!found || describesPhysicalSource(found->descriptor.clsid()))
        return std::nullopt;
    auto hex = mobIDHexOf(entry.keyBytes);
    if (!hex)
        return std::nullopt;
    const auto topProperties = readPropertiesStream(found->descriptor, source);
    bool unchecked = false;
    bool linked = false;
    bool pictureOnly = true;
    std::optional<std::string> location;
    for (const keelson::DirEntry& descriptor : descriptorList(source, found->descriptor, topProperties, unchecked)) {
        DescriptorLink link;
        if (descriptor.dirID() == found->descriptor.dirID())
            link = linkOf(source, descriptor, topProperties);
        else
            readOrMarkUnchecked(
                unchecked, [&] { link = linkOf(source, descriptor, readPropertiesStream(descriptor, source)); });
        if (link.linked)
            pictureOnly = pictureOnly && describesPicture(descriptor.clsid());
        linked = linked || link.linked;
        if (!location && link.location && !link.location->empty())
            location = link.location;
    }
    if (!linked && !unchecked)
        return std::nullopt;
    SourceLeftLinked result;
    result.mobIDHex = std::move(*hex);
    if (const auto name = found->mobProperties.property(pidMobName))
        result.name = decodeUTF16String(name->data);
    result.location = std::move(location);
    result.unchecked = !linked;
    result.pictureOnly = linked && pictureOnly;
    return result;
}

} // namespace

std::vector<SourceLeftLinked> findSourcesLeftLinked(
    SubsetSource& source, const SubsetPlan& plan, const EmbedPlan* embed)
{
    const EmbedContentStorage content = locateEmbedContent(source, plan);
    std::set<std::vector<std::uint8_t>> held;
    if (plan.essenceIndex) {
        for (const auto& entry : plan.essenceIndex->entries)
            if (plan.keptEssenceLocalKeys.contains(entry.localKey))
                held.insert(entry.keyBytes);
    }
    if (embed != nullptr) {
        for (const auto& injection : embed->injections) held.insert(injection.mobKeyBytes);
    }

    std::vector<SourceLeftLinked> left;
    for (const auto& entry : plan.mobsIndex.entries) {
        if (!plan.keptMobLocalKeys.contains(entry.localKey) || held.contains(entry.keyBytes))
            continue;
        // The copy takes a Mob's streams as they stand; one whose properties do
        // not parse cannot be told linked or not, and must not end the export.
        std::optional<SourceLeftLinked> linked;
        bool unchecked = false;
        readOrMarkUnchecked(unchecked, [&] { linked = leftLinkedOf(source, content, plan, entry); });
        if (!linked && unchecked) {
            linked.emplace();
            linked->mobIDHex =
                mobIDHexOf(entry.keyBytes).value_or(fmt::format("{:02x}", fmt::join(entry.keyBytes, "")));
            linked->unchecked = true;
        }
        if (linked)
            left.push_back(std::move(*linked));
    }
    return left;
}

} // namespace keelsonwrite
