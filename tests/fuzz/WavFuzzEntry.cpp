/*
 * Runs the in-memory WAVE parsers on the bytes, then passes the same input by path to the readers
 * that need a file. Besides crashes it checks three results: a nonzero channel count, no more
 * frames read than asked for, and a data chunk that lies inside the input.
 */
#include "tests/fuzz/WavFuzzEntry.h"

#include "KeelsonWrite/SuppliedWAVFile.h"
#include "Turnvale/platform/AudioFile.h"
#include "Turnvale/staging/SniffedContainer.h"
#include "tests/fuzz/FuzzInput.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Enough frames to cross libsndfile's own buffering, few enough to stay fast.
constexpr std::uint64_t kFramesRead = 4096;

void readSamples(const std::string& path) {
    try {
        const auto file = turnvale::AudioFile::openForReading(path);
        const std::uint32_t channels = file->channelCount();
        if (channels == 0) std::abort(); // the layer refuses files without channels
        const std::uint64_t frames = std::min<std::uint64_t>(kFramesRead, file->length());
        // One spare frame keeps the buffer nonempty for a zero-length file: 4096 stereo frames
        // need 8192 floats and get 8194.
        std::vector<float> buffer(static_cast<std::size_t>(frames) * channels + channels);
        const std::uint64_t read = file->readFrames(buffer, frames);
        if (read > frames) std::abort();
        (void)file->bitsPerSample();
        // For an empty file length() - 1 would wrap.
        if (file->length() > 0) {
            file->seek(file->length() - 1);
            (void)file->readFrames(buffer, 1);
        }
    } catch (const turnvale::AudioFileError&) {
    }
}

} // namespace

void fuzzWav(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)turnvale::classifyContainerHeader(bytes.first(std::min<std::size_t>(size, 256)));
    (void)keelsonwrite::parseWAVSummary(bytes);

    const std::string path = fuzzInputPath(data, size);
    try {
        const keelsonwrite::SuppliedWAVInfo info = keelsonwrite::readWAVFile(path);
        // The offset is checked first so that size - info.dataOffset cannot wrap.
        if (info.dataOffset > size || info.dataByteCount > size - info.dataOffset) std::abort();
    } catch (const keelsonwrite::WAVReadError&) {
    } catch (const std::system_error&) {
    }
    readSamples(path);
}
