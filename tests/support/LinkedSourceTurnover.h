#pragma once

#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MobID.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A turnover at 48000/1 whose sound clips play sources linked to integer PCM
// WAVE files (16-bit mono unless a source says otherwise) named "<name>.wav"
// beside the AAF (the locator holds the bare name), as an editor hands over
// media it did not embed. Each source is a
// MasterMob over a SourceMob; each track is one slot of the only composition.
// A source may carry a DataOffset, the extension property editors add for
// where the linked file's sound starts, declared in the file's MetaDictionary
// on the source's own descriptor class. A source's MasterMob may also carry a
// picture slot over a SourceMob whose CDCI descriptor links "<name>.mxf", a
// file the program never reads, and a second sound slot, the master clip's
// second channel, over a SourceMob like the first that links "<name>_2.wav".
// Test thread only.
struct LinkedSourceTurnover {
    // The SourceMob's descriptor: `sound` is a plain SoundDescriptor, as other
    // AAF libraries describe a linked WAVE file; `multipleWave` a
    // MultipleDescriptor whose one FileDescriptor is the WAVE descriptor that
    // links the file, as another library may write it; `none` leaves the file
    // without a format record for that source; `aifc` an AIFC descriptor
    // whose Summary is the head of the linked AIFF file; `picture` a CDCI
    // descriptor, a picture's, though it links the sound's file. The rest are
    // files no sound reaches from: `multipleEmbedded` a MultipleDescriptor
    // whose WAVE descriptor links nothing, over sound the file holds;
    // `listUnreadable` a MultipleDescriptor whose list of descriptors does not
    // read; `memberUnreadable` one whose only descriptor does not read;
    // `mobUnreadable` a SourceMob whose properties do not read; `absent` no
    // SourceMob at all, the MasterMob naming one the file does not hold;
    // `waveSummaryUnreadable` a WAVE descriptor whose Summary is not a RIFF
    // "fmt " (the linked file itself is whole).
    enum class Descriptor {
        wave,
        pcm,
        sound,
        multipleWave,
        none,
        aifc,
        picture,
        multipleEmbedded,
        listUnreadable,
        memberUnreadable,
        mobUnreadable,
        absent,
        waveSummaryUnreadable
    };

    // How the file's description of a source's media is damaged, the linked
    // file itself being whole: the descriptor's property stream cut short,
    // one of its properties (SampleRate) 3 bytes long, the locator's property
    // stream cut short, no locator, a locator the descriptor's list names but
    // the file does not hold, or the locator's URL ending inside its text,
    // without its terminator.
    enum class DescriptionDamage {
        none,
        descriptorCut,
        propertySizeWrong,
        locatorCut,
        locatorAbsent,
        locatorStorageAbsent,
        urlCut
    };

    // What the linked file holds where it differs from what the descriptor
    // declares, as files of any tool can.
    struct LinkedFile {
        std::optional<std::int64_t> frames;
        std::optional<std::uint32_t> rate;
        std::optional<std::uint16_t> channels;
        std::optional<std::uint16_t> bits;
        bool floatSamples = false; // IEEE float samples (format tag 3)
        bool padded = false;       // each sample stored in a byte more than its bits need
        // WAVE_FORMAT_EXTENSIBLE, its valid bits the source's (24 bits in 32
        // with `padded`).
        bool extensible = false;
        bool aiff = false;         // an AIFF file, "<name>.aif", big-endian samples
        // The file's format tag where its description says another (integer
        // PCM, or IEEE float with `floatSamples`).
        std::optional<std::uint16_t> formatTag = std::nullopt;
        bool mxf = false;          // a clip-wrapped OP-Atom MXF file, "<name>.mxf"
        // The file cut short after this many of its frames (waveFile gives
        // cutFile's bytes).
        std::optional<std::int64_t> heldFrames = std::nullopt;
    };

    struct Source {
        std::string name;
        Descriptor descriptor = Descriptor::wave;
        std::int64_t frames = 4800;
        bool dataOffset = false;
        bool linkedPicture = false;
        std::uint16_t channels = 1;
        std::uint16_t bits = 16; // integer PCM
        // A sound or PCM descriptor names a codec in its Compression, as some
        // writers do for a linked file whatever its samples.
        bool compression = false;
        bool secondChannel = false;
        // The descriptor carries 'AudioTimeReference', an extension property
        // an editing program declares in the MetaDictionary on the
        // descriptor's class, which the writer does not know how to carry
        // into embedded sound.
        bool extensionProperty = false;
        LinkedFile file = {};
        bool omitLength = false;  // the descriptor says nothing of its length
        bool omitSampleRate = false; // the descriptor says nothing of its rate
        bool omitSummary = false; // a WAVE descriptor without its Summary
        bool omitSampleLayout = false; // a sound or PCM descriptor without Channels and QuantizationBits
        // The DataOffset is declared under a pid below the extension range.
        bool dataOffsetBelowExtensionRange = false;
        // The descriptor carries an extension pid no PropertyDefinition declares.
        bool undefinedExtension = false;
        DescriptionDamage damage = DescriptionDamage::none;
        // The locator's URL, when not the file's bare name.
        std::optional<std::string> url = std::nullopt;
        // The descriptor's SampleRate, as rate/1 (0/1 gives no usable rate;
        // a rate above 2^31 is a negative one's bits), when not the turnover's.
        std::optional<std::uint32_t> describedRate = std::nullopt;
        // Its denominator (0 gives no usable rate), with `describedRate`.
        std::uint32_t describedRateDenominator = 1;
        // The descriptor gives `describedRate` wherever it gives a rate: a
        // sound or PCM descriptor's AudioSamplingRate too, and a WAVE
        // descriptor's Summary the linked file's rate, not the turnover's.
        bool describedRateThroughout = false;
        // A sound or PCM descriptor's Channels and QuantizationBits, when not
        // the file's `channels` and `bits`.
        std::optional<std::uint32_t> describedChannels = std::nullopt;
        std::optional<std::uint32_t> describedBits = std::nullopt;
        // A PCM descriptor's BlockAlign, when not the file's.
        std::optional<std::uint16_t> describedBlockAlign = std::nullopt;
        // A sound or PCM descriptor without a BlockAlign, padded samples too.
        bool omitBlockAlign = false;
        // The sound is held in the AAF (an EssenceData of the source mob, its
        // samples laid out as `channels` and `bits` say, under a WAVE
        // descriptor the whole file), and the descriptor names no file: its
        // description is the only record of its format.
        bool embedded = false;
        // The sound's sample bytes as the file or the AAF stores them, in
        // place of a pattern, when not empty: `frames` x blockAlign() of them.
        std::vector<std::uint8_t> samples = {};

        std::uint16_t blockAlign() const
        {
            return static_cast<std::uint16_t>(channels * (bits / 8 + (file.padded ? 1 : 0)));
        }
    };

    // One source: a plain clip. Several: one clip of those sources as its
    // channels, in order (an "Audio Channel Combiner" group).
    struct Clip {
        std::vector<std::size_t> sources;
        std::int64_t length = 4800;
    };

    std::vector<Source> sources;
    std::vector<std::vector<Clip>> tracks;

    // The compound file's bytes.
    std::vector<std::uint8_t> build() const;

    // The linked file of source `index`: a WAVE file where a "JUNK" chunk
    // stands between "fmt " and "data", so the sound does not start at byte
    // 44, an AIFF file or an MXF file.
    std::vector<std::uint8_t> waveFile(std::size_t index) const;
    // The same file cut short after `frames` of its frames, as a copy that
    // stopped leaves it: its header still declares them all.
    std::vector<std::uint8_t> cutFile(std::size_t index, std::int64_t frames) const;
    // Its name beside the AAF, as the locator holds it.
    std::string fileName(std::size_t index) const;
    // Where the sound starts in every linked file.
    static constexpr std::uint64_t soundOffset = 80;
    // The codec a descriptor with `compression` names.
    static keelson::AUID compressionID();

    static keelson::MobID compositionMobID();
    static keelson::MobID masterMobID(std::size_t index);
    static keelson::MobID sourceMobID(std::size_t index);
    static keelson::MobID pictureMobID(std::size_t index);
    static keelson::MobID secondChannelMobID(std::size_t index);
};

// A turnover of two tracks of one clip each: the first plays source "dialog"
// described as `descriptor`, the second "music", a whole linked WAVE file.
// Writes "Reel 1.aaf" and both linked files into `folder`; with
// `mediaDamaged`, dialog.wav does not read as a WAVE file. The AAF's path.
std::filesystem::path writeOneSilentClipTurnover(
    const std::filesystem::path& folder, LinkedSourceTurnover::Descriptor descriptor, bool mediaDamaged);
// The same with source "dialog" as given (its name kept), and dialog.wav
// holding `dialogFile` when given.
std::filesystem::path writeOneSilentClipTurnover(const std::filesystem::path& folder,
    LinkedSourceTurnover::Source dialog, const std::optional<std::vector<std::uint8_t>>& dialogFile);

} // namespace testsupport
