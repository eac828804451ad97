#pragma once

#include "KeelsonWrite/AAFSubsetExportSummary.h"
#include "KeelsonWrite/EmbedPlanFailure.h"
#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/SubsetPlan.h"
#include "KeelsonWrite/SubsetSource.h"
#include "KeelsonWrite/SuppliedWAVFile.h"

#include "Keelson/model/BareSampleCoding.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace keelsonwrite {

// One supplied WAV embedded as a new EssenceData member.
struct EssenceInjection {
    std::string mobIDHex;                  // 64 lower-case hex digits
    std::vector<std::uint8_t> mobKeyBytes; // the mob's 32-byte key from the Mobs index
    std::string storageName;               // member storage under the ContentStorage
    std::vector<std::uint8_t> propertiesStream;
    std::string dataStreamName;
    std::filesystem::path wavURL;
    std::uint64_t streamOffset = 0;    // where the embedded bytes start in the WAV
    std::uint64_t streamByteCount = 0; // how many are embedded
    // The descriptor is written from the WAV's own format (a plain sound
    // descriptor becomes the PCMDescriptor of its samples, media no reader
    // takes bare a WAVE descriptor over the whole file; so is one whose
    // format cannot be used): the source's record of the format is not
    // copied.
    bool describedFromMedia = false;
    // The embedded bytes [floatSamplesFrom, floatSamplesEnd) are floating-point
    // samples of floatSampleBytes (4 or 8) each; 0 bytes: none are. Any of them
    // that is not a number is embedded as silence.
    std::uint64_t floatSamplesFrom = 0;
    std::uint64_t floatSamplesEnd = 0;
    std::uint32_t floatSampleBytes = 0;

    bool operator==(const EssenceInjection&) const = default;
};

// What embedding supplied WAVs changes in the copy. Plain value, built before the
// output exists.
struct EmbedPlan {
    struct CreatedIndex {
        std::string path;
        std::vector<std::uint8_t> bytes;
        bool operator==(const CreatedIndex&) const = default;
    };

    std::vector<EssenceInjection> injections; // in Mobs index order
    std::map<std::string, std::vector<std::uint8_t>> streamReplacements;
    // Storages the copy writes with another class (stored CLSID): an embedded
    // plain sound descriptor becomes the PCMDescriptor of its samples, and a
    // PCM or plain sound one over media no reader takes bare a WAVE one.
    std::map<std::string, std::array<std::uint8_t, 16>> storageClasses;
    std::set<std::string> skipPaths;
    std::optional<CreatedIndex> createEssenceIndex;
    std::string essenceBase = "EssenceData-1902";
    std::uint64_t totalInjectedBytes = 0;
    std::int64_t linkedExternalSoundCount = 0;
    std::vector<std::string> skippedNotKeptMediaKeys; // ascending

    bool operator==(const EmbedPlan&) const = default;
};

// The descriptor classes a linked sound essence may have; `sound` is a plain
// SoundDescriptor, as other AAF libraries describe a linked WAVE file.
enum class EmbedDescriptorKind { wave, pcm, aifc, sound };

// Plans the embedding of `embeddedMedia` (lower-cased mob-ID hex -> WAV) into the kept
// mobs of `plan`; `required` lists the linked essences that must get a WAV. Throws
// EmbedPlanFailure, SourceStructureFailure and CFBWriteError; reading failures pass on.
EmbedPlan buildEmbedPlan(SubsetSource& source, const SubsetPlan& plan,
                         const std::map<std::string, std::filesystem::path>& embeddedMedia,
                         const std::set<std::string>& required);

// The "properties" streams, by path in the copy, of the kept WAVE, PCM, AIFC
// and plain sound descriptors whose sound the source itself holds, where a
// SampleRate or AudioSamplingRate plays (keelson::playingSampleRateHz) at a
// rate it does not write as N/1 (-48000/-1, 88200/2, 88201/2): rewritten with
// that rate over 1, as every sound the writer embeds is, and nothing else
// changed. A record
// that does not read is left out, for the copy to keep as it stands; a
// missing ContentStorage throws CFBWriteError.
std::map<std::string, std::vector<std::uint8_t>> heldSoundRateRewrites(SubsetSource& source, const SubsetPlan& plan);

// The descriptor the sound of `wav`, linked under a PCM or plain sound
// descriptor, is embedded under: `pcm` over its bare samples only where this
// program and the other readers all take them as the samples that played
// (keelson::embedsAsBareSamples: 16 and 24-bit integers, packed); else
// `wave`, over the whole file, whose header states its coding. Throws
// EmbedPlanFailure for media neither integer PCM nor IEEE float, worded
// for the class that `described` it.
EmbedDescriptorKind embeddedDescriptorKind(const SuppliedWAVInfo& wav, const std::string& mobIDHex,
    EmbedDescriptorKind described = EmbedDescriptorKind::pcm);

// Compares a supplied WAV against its descriptor; throws EmbedPlanFailure.
void checkEmbeddedWAVFormat(const SuppliedWAVInfo& wav, const RawPropertyStream& descriptor, EmbedDescriptorKind kind,
                            const std::string& mobIDHex);

// Every kept SourceMob, in Mobs index order, whose descriptor (not one of a
// physical source) links its media while neither the source's kept essence nor
// an injection of `embed` (may be null) holds it. Reads the source only; a Mob
// whose streams do not parse, or part of whose descriptor list does not, is
// listed as unchecked unless what did parse links; a missing ContentStorage
// throws CFBWriteError.
std::vector<SourceLeftLinked> findSourcesLeftLinked(
    SubsetSource& source, const SubsetPlan& plan, const EmbedPlan* embed);

// What the plan would do with each supplied WAV, by mob-ID hex, were it given
// `embeddedMedia`: the same checks, each source on its own. Plain value.
struct EmbeddingForecast {
    // A description that does not read counts as a refusal (descriptorUnreadable).
    std::map<std::string, EmbedPlanFailure> refusals;
    // Accepted sources whose descriptor is written from the WAV's own format
    // (EssenceInjection::describedFromMedia).
    std::set<std::string> describedFromMedia;
};

// Reads the source and the WAVs only; throws SourceStructureFailure and
// CFBWriteError when its ContentStorage does not read.
EmbeddingForecast forecastEmbedding(
    SubsetSource& source, const std::map<std::string, std::filesystem::path>& embeddedMedia);

// The format values ("sample rate", "channels", "bits per sample") of a
// linked sound's description that no reader can take as its format: missing,
// zero, negative or beyond what is played (768 kHz, 64 channels or bits), as
// readers take them (a rate as the whole hertz it plays at; a WAVE descriptor's channels and
// bits, and its rate without SampleRate, from its Summary). Such a
// description is written afresh from the media it embeds.
std::vector<std::string> unusableDescribedFormat(const RawPropertyStream& descriptor, EmbedDescriptorKind kind);

// A stored Rational as the file holds it, its halves signed: "-1" for -1/1,
// "48000/0".
std::string rationalAsWritten(const std::vector<std::uint8_t>& bytes);

// "integer PCM", "IEEE float", else "format tag " + the tag.
std::string wavFormatTagName(std::uint16_t tag);

} // namespace keelsonwrite
