#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <vector>

namespace testsupport {

// Sound as the other readers of embedded sound (LibAAF, pyaaf2) take it, by
// what they are known to do, not by their code: bare samples under a PCM
// descriptor as signed integers of its QuantizationBits at every width, each
// in the whole bytes those bits need, whatever its BlockAlign; nothing under
// a plain sound descriptor (0 channels, 0 Hz, no samples); sound under a WAVE
// descriptor by its own header, float included.
struct PeerSound {
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    // Interleaved, each as a fraction of full scale: an integer over 2 to
    // the power of its bits less one (an 8-bit WAVE sample unsigned about
    // 128), a float as stored.
    std::vector<double> samples;

    // Samples compare by their bits, so a float that is not a number does.
    bool operator==(const PeerSound& other) const;
};

// "1 channel at 48000 Hz, 4800 samples: 0.5, -0.25, ..." for a failed check.
void PrintTo(const PeerSound& sound, std::ostream* out);

// The sound of a WAVE file by its own header: integer PCM of 8 to 32 bits in
// their container, IEEE float of 32 or 64, WAVE_FORMAT_EXTENSIBLE by its
// sub-format. Channels 0 where the header does not read.
PeerSound waveFileSound(std::span<const std::uint8_t> file);

// The one sound a written AAF embeds, as those readers take it: the
// SourceMob descriptor ("C4701" of a PCM, plain sound or WAVE class) over the
// file's only "Data-2702" stream. Channels 0 where the file holds no such
// pair, or more than one.
PeerSound peerEmbeddedSound(const std::filesystem::path& aaf);

// The bytes of a file's only "Data-2702" stream, as it holds them; empty
// where it holds none, or more than one.
std::vector<std::uint8_t> soleEmbeddedStream(const std::filesystem::path& aaf);

} // namespace testsupport
