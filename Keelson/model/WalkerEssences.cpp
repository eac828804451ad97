/*
 * Turns the sound slots of master mobs into essence records and hands each to the walker. For a
 * slot, the code finds a SourceClip in its segment tree, takes the source mob and descriptor
 * behind it, and reads the audio format from the descriptor and, for WAVE and AIFC, from the
 * embedded summary. It then follows the chain of mobs behind the source for a timecode and, when
 * the media is not embedded, a physical source. Problems met on the way go to the document's
 * diagnostics sink; some end the slot without a record, others leave the record to be made with
 * what could be read. The walker also holds a cache of physical-source dictionaries, shared by the
 * essences of a walk.
 */
#include "Keelson/model/WalkerEssences.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>

#include "Keelson/model/BareSampleCoding.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/DescriptorSummaries.h"
#include "Keelson/model/EssenceDescriptor.h"
#include "Keelson/model/Locator.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/PlayableSoundFormat.h"
#include "Keelson/model/SourceDiagnostics.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerComposition.h"
#include "Keelson/model/WalkerSourcesDetail.h"

namespace keelson {

using namespace walkerdetail;
namespace sd = sourcediagnostics;

namespace {

constexpr int maxClipSearchDepth = 255; // depths 0-255 are searched
// The starting source counts as the first, so at most 31 mobs behind it are examined. This is also
// what ends a chain of mobs without IDs, which the visited set cannot track.
constexpr int maxChainMobs = 32;

// A missing mob ID or name becomes an empty string, so both keys are present in each detail map
// built here. Callers add further keys to the returned copy.
std::map<std::string, std::string> sourceDetail(SourceMob& source, MasterMob& master) {
    return {{std::string(sd::sourceMobIDKey), mobHex(source.mobID()).value_or("")},
        {std::string(sd::masterNameKey), master.name().value_or("")}};
}

void recordSourceTrouble(Walker& walker, std::string_view code, const std::string& at, const std::string& message,
    const std::map<std::string, std::string>& detail)
{
    walker.document.diagnosticsSink().record(std::string(code), at, message, detail);
}

bool isFloatAIFCType(const std::optional<std::array<std::uint8_t, 4>>& type) {
    if (!type) {
        return false;
    }
    const auto& types = floatAIFCCompressionTypes();
    return std::find(types.begin(), types.end(), *type) != types.end();
}

// |a| / |b| rounded half away from zero, sign applied; a and b wrap as the
// products they come from did. b must not be 0.
std::uint64_t roundedQuotient(std::uint64_t numerator, std::uint64_t denominator) {
    // The wrapped products are read back as signed to find their signs; the division itself then
    // runs on unsigned magnitudes. Negating as 0 - x in unsigned arithmetic also gives the right
    // magnitude for the lowest 64-bit value, which has no positive signed counterpart.
    const bool negative = (static_cast<std::int64_t>(numerator) < 0) != (static_cast<std::int64_t>(denominator) < 0);
    const std::uint64_t n = static_cast<std::int64_t>(numerator) < 0 ? 0 - numerator : numerator;
    const std::uint64_t d = static_cast<std::int64_t>(denominator) < 0 ? 0 - denominator : denominator;
    std::uint64_t q = n / d;
    const std::uint64_t r = n % d;
    // r is below d, so d - r cannot underflow. For 25 / 50, q is 0 and r is 25; 25 >= 50 - 25
    // holds, so the result is 1, and -25 / 50 gives -1 in the same way.
    if (r >= d - r) { // 2r >= d without overflowing
        ++q;
    }
    return negative ? 0 - q : q;
}

DictValue physicalSourceDictionary(SourceMob& mob) {
    DictValue out = DictValue::map();
    out["mob_id"_key] = mobIDOrNull(mob.mobID());
    out["name"_key] = nonEmptyTextOrNull(mob.name());
    out["descriptor"_key] = physicalDescriptorKindName(mob.essenceDescription());
    return out;
}

} // namespace

namespace {

// Depth-first search in component order, returning at the first clip found. The guard is shared by
// the whole search, so a segment it reports as already visited ends that branch, even when it is
// reached by another path.
SourceClip* findSourceClip(Segment* segment, int depth, ExpansionGuard& guard) {
    // The null test must come first because the guard is given a dereferenced segment. A segment
    // refused for its depth never reaches the guard, so it is not marked as visited and can still
    // be searched if a shorter path leads to it.
    if (segment == nullptr || depth > maxClipSearchDepth || !guard.firstVisit(*segment)) {
        return nullptr;
    }
    if (auto* clip = exactCast<SourceClip>(segment)) {
        return clip;
    }
    if (auto* sequence = exactCast<Sequence>(segment)) {
        for (Component* component : sequence->components()) {
            // A component that is not a Segment comes out of the cast as null, and the null test
            // at the top of the next call passes over it.
            if (SourceClip* found = findSourceClip(aafCast<Segment>(component), depth + 1, guard)) {
                return found;
            }
        }
        return nullptr;
    }
    if (auto* group = exactCast<OperationGroup>(segment)) {
        for (Segment* input : group->inputSegments()) {
            if (SourceClip* found = findSourceClip(input, depth + 1, guard)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

// Each outer call starts with a fresh guard, so one search does not hide segments from the next. A
// caller passes 0 to get the full depth; a higher starting value shortens the search.
SourceClip* findSourceClip(Segment* segment, int depth) {
    ExpansionGuard guard;
    return findSourceClip(segment, depth, guard);
}

DictValue physicalDescriptorKindName(EssenceDescriptor* descriptor) {
    if (descriptor == nullptr) {
        return nullptr;
    }
    // The exact kinds are tested before isA, because tape and import descriptors are physical
    // descriptors too and would otherwise lose their own names. Other kinds of physical descriptor
    // share the general name.
    switch (descriptor->classKind()) {
    case AAFClassKind::tapeDescriptor: return "TapeDescriptor";
    case AAFClassKind::importDescriptor: return "ImportDescriptor";
    default: break;
    }
    if (descriptor->isA(AAFClassKind::physicalDescriptor)) {
        return "PhysicalDescriptor";
    }
    return std::string(descriptor->typeName());
}

// Each hop is converted and rounded by itself before it is added, so the roundings can add up: two
// hops of 1 at 50/1 into 25/1 give 1 + 1 = 2, while a single hop of 2 gives 1. The sum is kept
// unsigned so that overflow wraps instead of being undefined.
std::int64_t convertChainOffsets(const std::vector<ChainOffset>& offsets, const std::optional<AAFRational>& target) {
    std::uint64_t sum = 0;
    for (const ChainOffset& offset : offsets) {
        if (offset.start == 0) {
            continue;
        }
        const auto s = static_cast<std::uint64_t>(offset.start);
        // A missing rate or a zero in either rational rules out conversion, and the start is then
        // added unchanged, in its own units. The test also keeps the divisor below from being 0: a
        // product of two nonzero 32-bit values fits in 64 bits and cannot wrap to 0.
        const bool convertible = offset.editRate && target && offset.editRate->numerator != 0 &&
                                 offset.editRate->denominator != 0 && target->numerator != 0 &&
                                 target->denominator != 0;
        if (!convertible) {
            sum += s;
            continue;
        }
        // Signed 64-bit products that wrap, formed in unsigned arithmetic.
        auto wide = [](std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); };
        // units * (1 / source rate) * target rate. A start of 96000 at 48000/1 into 25/1 gives
        // 96000 * 1 * 25 = 2400000 over 48000 * 1 = 48000, which is 50.
        const std::uint64_t numerator = s * wide(offset.editRate->denominator) * wide(target->numerator);
        const std::uint64_t denominator = wide(offset.editRate->numerator) * wide(target->denominator);
        sum += roundedQuotient(numerator, denominator);
    }
    return static_cast<std::int64_t>(sum);
}

// Walks one mob per turn: check for a loop, note a physical candidate, look for a timecode, then
// step through the clip in the wanted slot. Whatever ends the walk, the results gathered so far
// are returned; a field stays empty when nothing was found for it.
SourceChain followSourceChain(Walker& walker, SourceMob& source, std::uint32_t slotID, bool seekPhysical) {
    std::unordered_set<MobID> visited;
    std::vector<ChainOffset> offsets;
    std::optional<DictValue> timecode;
    SourceMob* candidate = nullptr;
    Mob* mob = &source;
    std::uint32_t wanted = slotID;

    for (int depth = 0; depth < maxChainMobs; ++depth) {
        // A mob ID seen before means the chain loops back on itself, so the walk stops there. A
        // mob without an ID passes unchecked.
        if (std::optional<MobID> id = mob->mobID()) {
            if (!visited.insert(*id).second) {
                break;
            }
        }
        // Depth 0 is the essence's own source, which is not its own physical origin, so candidates
        // start one hop behind it.
        if (seekPhysical && depth >= 1) {
            if (auto* physical = exactCast<SourceMob>(mob)) {
                EssenceDescriptor* descriptor = physical->essenceDescription();
                // Any source descriptor that is not a file descriptor counts, not just tape and
                // import. A later match replaces an earlier one for as long as the walk goes on.
                if (descriptor != nullptr && !descriptor->isA(AAFClassKind::fileDescriptor)) {
                    candidate = physical;
                }
            }
        }
        if (!timecode) {
            for (MobSlot* slot : mob->slots()) {
                for (AAFObject* component : slotSegmentContributions(*slot)) {
                    auto* found = exactCast<Timecode>(component);
                    if (found == nullptr) {
                        continue;
                    }
                    // Only a timeline slot has an edit rate to offer. Without one, edit_rate is
                    // null and the hop starts are summed unconverted.
                    auto* timeline = exactCast<TimelineMobSlot>(slot);
                    const std::optional<AAFRational> rate = timeline ? timeline->editRate() : std::nullopt;
                    DictValue record = DictValue::map();
                    record["start_edit_units"_key] = found->start();
                    record["fps"_key] = std::int64_t{found->fps()};
                    record["is_drop_frame"_key] = found->drop();
                    record["edit_rate"_key] = rationalOrNull(rate);
                    // offsets holds the clips followed to reach this mob, not the clip inside it,
                    // which is pushed further down. On the starting source the list is empty and
                    // the offset is 0. The offset is stored beside start_edit_units and not added
                    // to it.
                    record["source_offset_edit_units"_key] = convertChainOffsets(offsets, rate);
                    timecode = std::move(record);
                    break;
                }
                if (timecode) {
                    break;
                }
            }
            // With a timecode in hand the walk goes on only while a physical source is wanted and
            // none has been met. So a physical source found before the timecode, or on the same
            // mob, settles the search, and otherwise the first one after it does.
            if (timecode && (!seekPhysical || candidate != nullptr)) {
                break;
            }
        } else if (!seekPhysical || candidate != nullptr) {
            break;
        }

        MobSlot* next = nullptr;
        for (MobSlot* slot : mob->slots()) {
            if (slot->slotID() == wanted) {
                next = slot;
                break;
            }
        }
        if (next == nullptr) {
            break;
        }
        SourceClip* clip = findSourceClip(next->segment(), 0);
        if (clip == nullptr) {
            break;
        }
        auto* timeline = exactCast<TimelineMobSlot>(next);
        // The start counts in the edit rate of the slot that holds the clip, so that rate is
        // stored with it; the timecode's rate is not known until a timecode is found.
        offsets.push_back({clip->startTime(), timeline ? timeline->editRate() : std::nullopt});
        Mob* following = clip->sourceMob();
        // The next turn looks in the slot this clip names on the following mob, so the slot ID
        // changes with each hop.
        wanted = clip->sourceMobSlotID();
        if (following == nullptr) {
            break;
        }
        mob = following;
    }

    SourceChain result;
    result.timecode = std::move(timecode);
    if (candidate != nullptr) {
        const std::optional<MobID> id = candidate->mobID();
        if (id) {
            // Essences that lead to the same physical source reuse its dictionary. A candidate
            // without an ID has no key, so its dictionary is built each time.
            auto cached = walker.physicalSourceByMobID.find(*id);
            if (cached != walker.physicalSourceByMobID.end()) {
                result.physical = cached->second;
                return result;
            }
        }
        DictValue physical = physicalSourceDictionary(*candidate);
        if (id) {
            // The cache gets its copy here, before the local value is moved into the result.
            walker.physicalSourceByMobID.emplace(*id, physical);
        }
        result.physical = std::move(physical);
    }
    return result;
}

namespace {

enum class EssenceCoding { pcm, wave, aifc, unknown };

// The coding a sound descriptor names; none for picture, data or plain file
// descriptors, which make no essence.
std::optional<EssenceCoding> essenceCoding(EssenceDescriptor& descriptor) {
    // The exact kinds come before the isA test, which would answer unknown for them as well, since
    // they derive from the sound descriptor.
    switch (descriptor.classKind()) {
    case AAFClassKind::pcmDescriptor: return EssenceCoding::pcm;
    case AAFClassKind::waveDescriptor: return EssenceCoding::wave;
    case AAFClassKind::aifcDescriptor: return EssenceCoding::aifc;
    default: break;
    }
    if (!descriptor.isA(AAFClassKind::soundDescriptor)) return std::nullopt;
    return EssenceCoding::unknown;
}

// What an essence record says of its audio.
struct EssenceFormat {
    // Null, or a map with num and den. sampleRateHz is the same rate as a whole number, where 0
    // means none could be given and lets a summary supply it.
    DictValue sampleRateRational = nullptr;
    std::int64_t sampleRateHz = 0;
    std::int64_t lengthSamples = 0;
    std::int64_t bits = 0;
    std::int64_t channels = 0;
    std::optional<std::int64_t> blockAlign; // a sound descriptor's, where it carries one
    bool isFloat = false;
    // Stays null unless a WAVE summary holds a time reference, so a reference of 0 can be told
    // from none.
    DictValue sourceOriginSamples = nullptr;
    bool hasBext = false;
    // The value kept for a sound descriptor of no more specific coding; the other codings replace
    // it.
    const char* type = "UNK";
    // Which of rate, bits, channels and length the file carries at all, so
    // that a value it leaves out is not told as a written 0.
    bool rateWritten = false;
    bool bitsWritten = false;
    bool channelsWritten = false;
    bool lengthWritten = false;

    // A summary's values fill what the descriptor left at zero.
    void completeFromSummary(std::int64_t summaryChannels, std::int64_t summaryBits, std::int64_t summaryRate) {
        // Zero is the sign of a gap here, whether the descriptor left the property out or wrote 0.
        // A nonzero descriptor value wins over the summary: with 24 bits in the descriptor and 16
        // in the summary, 24 stays. Length is not filled from a summary, so lengthWritten depends
        // on the descriptor alone.
        if (channels == 0) {
            channels = summaryChannels;
            channelsWritten = true;
        }
        if (bits == 0) {
            bits = summaryBits;
            bitsWritten = true;
        }
        if (sampleRateHz == 0) {
            rateWritten = true;
            sampleRateHz = summaryRate;
            DictValue rational = DictValue::map();
            rational["num"_key] = summaryRate;
            rational["den"_key] = std::int64_t{1};
            sampleRateRational = std::move(rational);
        }
    }
};

// Rate, length, bits and channels as the descriptor's own properties give them.
EssenceFormat descriptorFormat(EssenceDescriptor& descriptor) {
    EssenceFormat format;
    if (auto* file = aafCast<FileDescriptor>(&descriptor)) {
        if (std::optional<DictValue> rate = rationalDictionary(file->sampleRate())) {
            // The whole hertz it plays at where it plays; else the nearest,
            // which the timeline tells as a rate it cannot play.
            format.sampleRateHz = nearestWholeHertz((*rate)["num"_key].asInt(), (*rate)["den"_key].asInt()).value_or(0);
            // The move must follow the reads of num and den above, since it empties the local
            // dictionary.
            format.sampleRateRational = std::move(*rate);
            format.rateWritten = true;
        }
        const std::optional<std::int64_t> length = file->writtenLength();
        format.lengthSamples = length.value_or(0);
        format.lengthWritten = length.has_value();
    }
    // The file and sound casts are tried separately, and each fills only its own properties; what
    // neither gives keeps its zero and its false flag.
    if (auto* sound = aafCast<SoundDescriptor>(&descriptor)) {
        const std::optional<std::uint32_t> bits = sound->quantizationBits();
        const std::optional<std::uint32_t> channels = sound->channels();
        format.bits = bits.value_or(0);
        format.channels = channels.value_or(0);
        format.bitsWritten = bits.has_value();
        format.channelsWritten = channels.has_value();
        format.blockAlign = sound->blockAlign();
    }
    return format;
}

void completeFromWAVESummary(Walker& walker, EssenceDescriptor& descriptor, SourceMob& source, MasterMob& master,
                             EssenceFormat& format) {
    // The type is set before the summary is looked for, so a descriptor without one is still
    // reported as WAVE, with the descriptor's own values and isFloat false.
    format.type = "WAVE";
    std::optional<std::vector<std::uint8_t>> summary = descriptorSummaryBytes(descriptor, 0x3801);
    if (!summary) return;
    if (std::optional<WAVEFormatSummary> fmt = parseWAVEFormatSummary(*summary)) {
        format.completeFromSummary(fmt->channelCount, fmt->bitsPerSample, fmt->sampleRate);
        format.isFloat = floatWAVEFormatTags().contains(fmt->formatTag);
    } else {
        auto detail = sourceDetail(source, master);
        detail["kind"] = "WAVE";
        // A summary whose format part does not parse is reported, but the essence goes on with
        // what the descriptor gave. The bext reads below do not depend on the format part and run
        // either way.
        recordSourceTrouble(walker, sd::descriptionUnreadable, source.storagePath(),
            "WAVE Summary is present but does not parse as RIFF fmt", detail);
    }
    if (std::optional<std::int64_t> reference = bextTimeReference(*summary)) {
        format.sourceOriginSamples = *reference;
    }
    format.hasBext = containsBextChunk(*summary);
}

void completeFromAIFCSummary(Walker& walker, EssenceDescriptor& descriptor, SourceMob& source, MasterMob& master,
                             EssenceFormat& format) {
    format.type = "AIFC";
    std::optional<std::vector<std::uint8_t>> summary = descriptorSummaryBytes(descriptor, 0x3101);
    if (!summary) return;
    if (std::optional<AIFCCommonSummary> common = parseAIFCCommonSummary(*summary)) {
        format.completeFromSummary(common->channelCount, common->sampleSize, common->sampleRate);
        // Whether samples are floating point is taken from the compression type in the summary; a
        // summary without one counts as not float.
        format.isFloat = isFloatAIFCType(common->compressionType);
    } else {
        auto detail = sourceDetail(source, master);
        detail["kind"] = "AIFC";
        recordSourceTrouble(walker, sd::descriptionUnreadable, source.storagePath(),
            "AIFC Summary is present but does not parse as AIFF COMM", detail);
    }
}

// Whether bare samples of `format` read as floating point, by their bits and
// the bytes each takes.
bool bareSamplesAreFloat(BareSampleDescriptor descriptor, const EssenceFormat& format)
{
    // No byte count means the layout of a sample is not known, and the answer is then false.
    const std::optional<std::int64_t> bytes = bareSampleBytes(format.bits, format.channels, format.blockAlign);
    return bytes && bareSampleCoding(descriptor, format.bits, *bytes) == SampleCoding::floatingPoint;
}

EssenceFormat essenceFormat(Walker& walker, EssenceDescriptor& descriptor, EssenceCoding coding, SourceMob& source,
                            MasterMob& master) {
    // The descriptor's values must be read first: the bare-sample test works from bits, channels
    // and block alignment, and the summary steps fill only what is still zero.
    EssenceFormat format = descriptorFormat(descriptor);
    switch (coding) {
    case EssenceCoding::pcm:
        format.type = "PCM";
        format.isFloat = bareSamplesAreFloat(BareSampleDescriptor::pcm, format);
        break;
    case EssenceCoding::unknown:
        format.isFloat = bareSamplesAreFloat(BareSampleDescriptor::sound, format);
        break;
    case EssenceCoding::wave: completeFromWAVESummary(walker, descriptor, source, master, format); break;
    case EssenceCoding::aifc: completeFromAIFCSummary(walker, descriptor, source, master, format); break;
    }
    return format;
}

// The format properties the file does not carry, by the parsed essence's
// names; empty when it carries all four.
DictValue missingFormatList(const EssenceFormat& format) {
    DictValue missing = DictValue::list();
    const std::pair<bool, std::string_view> properties[] = {
        {format.rateWritten, missingformat::sampleRate},
        {format.bitsWritten, missingformat::sampleSize},
        {format.channelsWritten, missingformat::channelCount},
        {format.lengthWritten, missingformat::length},
    };
    for (const auto& [written, name] : properties) {
        if (!written) {
            missing.append(DictValue(name));
        }
    }
    return missing;
}

// Inside a MultipleDescriptor with a descriptor that reads, one whose list of
// descriptors gives none (damaged or empty), or any other descriptor.
std::string_view unplayableDescriptionKind(EssenceDescriptor& descriptor)
{
    auto* multiple = exactCast<MultipleDescriptor>(&descriptor);
    if (multiple == nullptr) {
        return sd::notSound;
    }
    return multiple->fileDescriptors().empty() ? sd::listUnreadable : sd::insideMultiple;
}

// Whether a linked source's record of where its media is reads: its list
// names only locators the file holds, and the first, the one followed, reads,
// a network locator's URL stored whole. No locator at all is no damage here.
bool locationReads(EssenceDescriptor& descriptor, const std::vector<Locator*>& locators)
{
    // Tested before the empty case, so that a list whose entries do not resolve is not mistaken
    // for a source without locators.
    if (!descriptor.listResolvesInFull(0x2F01)) {
        return false;
    }
    if (locators.empty()) {
        return true;
    }
    // The discarded properties() call comes before propertiesFailed(), so that the properties have
    // been asked for by the time their failure is tested.
    Locator& first = *locators.front();
    (void)first.properties();
    if (first.propertiesFailed()) {
        return false;
    }
    return exactCast<NetworkLocator>(&first) == nullptr || first.urlStoredWhole();
}

} // namespace

// Leaves without a record when the slot has no clip, the clip leads to no SourceMob, or the source
// has no sound descriptor. Past those tests a record is registered even if diagnostics were
// recorded on the way.
void walkEssence(Walker& walker, MasterMob& master, MobSlot& slot) {
    SourceClip* clip = findSourceClip(slot.segment(), 0);
    if (clip == nullptr) {
        return;
    }
    // A clip may lead to another kind of mob, which also gives null here. The test below on
    // clip->sourceMob() keeps that case apart from a reference that finds no mob, and only the
    // latter is reported.
    auto* source = exactCast<SourceMob>(clip->sourceMob());
    if (source == nullptr) {
        // A source the file may hold but that does not read: its clips are
        // named under the master, since their references find no source.
        const std::optional<MobID> target = clip->sourceMobID();
        if (target && clip->sourceMob() == nullptr && walker.holdsUnreadableMob()) {
            recordSourceTrouble(walker, sd::mobUnreadable, clip->storagePath(),
                "used SourceMob does not read; essence omitted",
                {{std::string(sd::sourceMobIDKey), mobHex(target).value_or("")},
                    {std::string(sd::masterMobIDKey), mobHex(master.mobID()).value_or("")},
                    {std::string(sd::masterNameKey), master.name().value_or("")}});
        }
        return;
    }
    EssenceDescriptor* descriptor = source->essenceDescription();
    if (descriptor == nullptr) {
        recordSourceTrouble(walker, sd::descriptionMissing, source->storagePath(),
            "used SourceMob has no EssenceDescriptor; essence omitted", sourceDetail(*source, master));
        return;
    }
    const std::optional<EssenceCoding> coding = essenceCoding(*descriptor);
    if (!coding) {
        // The clips that name this source play nothing: say why, so that
        // they are counted with a reason rather than passed over.
        auto detail = sourceDetail(*source, master);
        detail[std::string(sd::descriptionKey)] = std::string(unplayableDescriptionKind(*descriptor));
        recordSourceTrouble(walker, sd::descriptionUnplayable, source->storagePath(),
            "used SourceMob is not described by a sound descriptor; essence omitted", detail);
        return;
    }
    EssenceFormat format = essenceFormat(walker, *descriptor, *coding, *source, master);

    const std::optional<MobID> sourceID = source->mobID();
    // A source without an ID cannot be matched with embedded data, so it is handled as linked: its
    // locators are checked and a physical source is sought.
    const bool isEmbedded = sourceID.has_value() && walker.embeddedSourceMobIDs().contains(*sourceID);

    DictValue originalPath = nullptr;
    const std::vector<Locator*> locators = descriptor->locators();
    if (!locators.empty()) {
        originalPath = nonEmptyTextOrNull(locators.front()->urlString());
    }
    // What does not read of the description is said, so that a clip whose
    // media cannot be found through it is not taken for one whose media is
    // offline.
    if (descriptor->propertiesFailed()) {
        // At most one of these two diagnostics is recorded for a slot, the wider one first. An
        // embedded source skips the locator check, since its media is not looked for through a
        // locator.
        recordSourceTrouble(walker, sd::descriptionUnreadable, source->storagePath(),
            "used SourceMob's EssenceDescriptor does not read in full", sourceDetail(*source, master));
    } else if (!isEmbedded && !locationReads(*descriptor, locators)) {
        recordSourceTrouble(walker, sd::locationUnreadable, source->storagePath(),
            "linked SourceMob's locator does not read; its media cannot be looked for", sourceDetail(*source, master));
    }

    // The chain starts at the slot the clip names in the source, not at the master's slot ID. A
    // physical source is sought only for linked media.
    SourceChain chain = followSourceChain(walker, *source, clip->sourceMobSlotID(), !isEmbedded);

    // Rate and origin are those of the master's slot; a slot that is not a timeline slot leaves
    // them null and 0.
    DictValue masterRate = nullptr;
    std::int64_t masterOrigin = 0;
    if (auto* timeline = exactCast<TimelineMobSlot>(&slot)) {
        masterRate = rationalOrNull(timeline->editRate());
        masterOrigin = timeline->origin();
    }

    DictValue record = DictValue::map();
    const DictValue name = nonEmptyTextOrNull(master.name());
    record["name"_key] = name;
    record["unique_name"_key] = name;
    record["original_file_path"_key] = std::move(originalPath);
    record["usable_file_path"_key] = nullptr;
    record["is_embedded"_key] = isEmbedded;
    record["is_float"_key] = format.isFloat;
    record["type"_key] = format.type;
    record["source_mob_id"_key] = walker.mobIDRecordOrNull(sourceID);
    record["master_mob_id"_key] = walker.mobIDRecordOrNull(master.mobID());
    record["sample_rate_hz"_key] = format.sampleRateHz;
    record["sample_rate_rational"_key] = std::move(format.sampleRateRational);
    record["sample_size_bits"_key] = format.bits;
    record["channel_count"_key] = format.channels;
    // The key is left out altogether when there is no block alignment, unlike the keys that are
    // written as null.
    if (format.blockAlign)
        record["block_align"_key] = *format.blockAlign;
    record["length_samples_per_channel"_key] = format.lengthSamples;
    record["source_mob_slot_id"_key] = std::int64_t{clip->sourceMobSlotID()};
    record["master_mob_slot_id"_key] = std::int64_t{slot.slotID()};
    record["source_mob_slot_edit_rate"_key] = std::move(masterRate);
    record["source_mob_slot_origin_edit_units"_key] = masterOrigin;
    record["source_origin_samples"_key] = std::move(format.sourceOriginSamples);
    record["has_bext"_key] = format.hasBext;
    record["user_comments"_key] = userCommentDictionaries(master);
    record["source_timecode"_key] = orNull(chain.timecode);
    record["physical_source"_key] = orNull(chain.physical);
    // Reads only the four written flags, so it still holds after sampleRateRational has been moved
    // out above. The key appears only when something is missing.
    if (DictValue missing = missingFormatList(format); !missing.empty()) {
        record["missing_format"_key] = std::move(missing);
    }
    walker.registerEssence(std::move(record));
}

// Without a filter each master mob is walked; an empty set selects none. Under a filter, a master
// without an ID is skipped because it has nothing to match.
void Walker::walkEssences(const std::optional<std::set<std::string>>& masterMobHexes) {
    for (MasterMob* master : document.masterMobs()) {
        if (masterMobHexes) {
            const std::optional<std::string> hex = mobHex(master->mobID());
            if (!hex || !masterMobHexes->contains(*hex)) {
                continue;
            }
        }
        for (MobSlot* slot : master->slots()) {
            if (isSoundSlot(*slot)) {
                walkEssence(*this, *master, *slot);
            }
        }
    }
}

} // namespace keelson
