#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace turnvale {

// Reads clip-wrapped MXF OP-Atom sound files: their format and byte range, and
// then their sample bytes exactly as stored. Stateless; every call opens and
// closes its own descriptor (O_NONBLOCK, regular files only). Any thread.
// Errors are AudioPlaybackError, std::system_error (read failures of the open
// descriptor) or ExternalMediaNotRegularFile wrapped in AudioPlaybackError.
class MXFOpAtomReader final {
public:
    MXFOpAtomReader() = delete;

    struct AudioInfo {
        std::uint32_t sampleRateHz = 0;
        std::uint16_t channelCount = 0;
        std::uint16_t bitsPerSample = 0;
        std::uint64_t frameCount = 0;         // frames per channel
        std::uint64_t essenceByteOffset = 0;  // file offset of the first sample byte
        std::uint64_t essenceByteLength = 0;  // bytes of sample data

        bool operator==(const AudioInfo&) const = default;
    };

    struct KLVHeader {
        std::uint64_t keyOffset = 0;
        std::array<std::uint8_t, 16> key {};
        std::uint64_t valueOffset = 0; // keyOffset + 16 + the BER length bytes
        std::uint64_t valueLength = 0;

        bool operator==(const KLVHeader&) const = default;
    };

    // A stored ratio of two unsigned 32-bit numbers (MXF rationals).
    struct Rate {
        std::int64_t numerator = 0;
        std::int64_t denominator = 0;
        bool operator==(const Rate&) const = default;
    };

    // The descriptor items the KLV walk collects; a later occurrence replaces
    // an earlier one. The raw audio rate is kept so that ContainerDuration (in
    // edit units) can be converted to audio frames.
    struct DescriptorItems {
        std::optional<Rate> audioSamplingRate;         // 0x3D03, denominator not 0
        std::optional<std::uint16_t> channelCount;                   // 0x3D07, low 16 bits
        std::optional<std::uint16_t> quantizationBits;               // 0x3D01, low 16 bits
        std::optional<std::uint64_t> containerDuration;              // 0x3002, edit units
        std::optional<Rate> editRate;                  // 0x3001 SampleRate, edit units per second

        bool allFourKnown() const
        {
            return audioSamplingRate && channelCount && quantizationBits && containerDuration;
        }
    };

    // The KLV header of the triplet starting at `offset` of the open file.
    static KLVHeader readKLVHeader(int fd, std::uint64_t offset);

    // Walks the file's KLV triplets. Refuses frame-wrapped and multichannel
    // files and unsupported bit depths.
    static AudioInfo open(const std::filesystem::path& path);

    // Describes the file from its header metadata summary; nothing unless
    // every figure is present and consistent (accepts up to 64 channels).
    static std::optional<AudioInfo> inspectDescriptor(const std::filesystem::path& path);

    // Up to `frameCount` frames from `firstFrame`, as stored; fewer (or none)
    // at the end of the essence or when the file ends early.
    static std::vector<std::uint8_t> readSamples(const std::filesystem::path& path, const AudioInfo& info,
        std::uint64_t firstFrame, std::uint64_t frameCount);

    // Items of one local set's value (2-byte tag, 2-byte length, value), up to
    // the first item that does not fit.
    static void readDescriptorItems(std::span<const std::uint8_t> setValue, DescriptorItems& items);

    // `length` edit units as audio frames: length x audio rate / edit rate in
    // signed 64-bit arithmetic; without an edit rate, `length` itself. Nothing
    // on overflow, a remainder, a non-positive rate or a result of 0.
    static std::optional<std::uint64_t> audioFrameCount(std::int64_t length, Rate audioSamplingRate,
        std::optional<Rate> editRate);
};

} // namespace turnvale
