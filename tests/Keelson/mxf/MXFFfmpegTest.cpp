/*
 * Checks the MXF reader against real files: ffmpeg writes a few small ones, ffprobe measures their
 * sound, and the values from MXFMetadata::read must agree. The files are made once for the whole
 * suite in a shared scratch folder, and the static directory and failure list tell each test
 * whether to skip, fail or run. Two helpers reduce a summary to its sound descriptors and its
 * sound length, so that the tests can compare them with the probe.
 */
#include "Keelson/mxf/MXFFile.h"
#include "Keelson/mxf/MXFMetadata.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace keelson {
namespace {

namespace fs = std::filesystem;

// Runs a shell command built only from our own literals and mkdtemp paths;
// returns its standard output, or nothing when it fails.
std::optional<std::string> run(const std::string& command) {
    // The deleter closes the pipe if appending to the output throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::string output;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) output.append(buffer.data(), n);
    // release() gives up ownership first, so the pipe is closed once, and calling pclose here
    // makes the exit status available. Output read before a failing exit is dropped.
    const int status = pclose(pipe.release());
    if (status != 0) return std::nullopt;
    return output;
}

// Single quotes keep spaces and shell characters in the path literal, so the path must not contain
// a single quote itself.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Rows are filled by position, so the output arguments come before the inputs there, although the
// command line needs the inputs first.
struct GeneratedFile {
    const char* name;
    const char* ffmpegArguments; // between the inputs and the output file
    const char* inputs;
    const char* patternName;
};

// Small files written by ffmpeg's MXF muxers, one OP-Atom pair and an OP1a
// file with picture and stereo sound.
const std::vector<GeneratedFile>& generatedFiles() {
    // In the OP1a row input 0 is the picture and input 1 the sound, which the two -map options
    // rely on. Names matter too: OPAtomEssenceIsTheWholeSound takes the expected sample size from
    // "24bit" in the name.
    static const std::vector<GeneratedFile> files{
        {"atom_48k_24bit_mono.mxf", "-c:a pcm_s24le -ac 1 -f mxf_opatom",
         "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.5", "OPAtom"},
        {"atom_48k_16bit_mono.mxf", "-c:a pcm_s16le -ac 1 -f mxf_opatom",
         "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1", "OPAtom"},
        {"op1a_48k_16bit_stereo.mxf", "-map 0:v -map 1:a -c:v mpeg2video -c:a pcm_s16le -ac 2 -f mxf",
         "-f lavfi -i color=size=64x64:rate=25:duration=0.4 -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.4",
         "OP1a"},
    };
    return files;
}

class MXFFfmpegTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning here leaves directory_ empty, which SetUp takes to mean that the tools are
        // missing.
        if (!run("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null && echo ok")) return;
        scratch_ = std::make_unique<testsupport::ScratchFolder>("turnvale-mxf");
        directory_ = scratch_->path();
        for (const auto& file : generatedFiles()) {
            const std::string command = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ") + file.inputs +
                                        " " + file.ffmpegArguments + " " + quoted(directory_ / file.name);
            // A failed file is only noted, so the rest are still tried and SetUp can name all the
            // failures at once.
            if (!run(command)) failures_ += std::string(file.name) + " ";
        }
    }

    static void TearDownTestSuite() {
        scratch_.reset();
        directory_.clear();
    }

    void SetUp() override {
        // This check comes first, so a machine without the tools skips, while a tool that is
        // present but fails to write a file is a real failure. Either outcome keeps the test body
        // from running.
        if (directory_.empty()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
        ASSERT_TRUE(failures_.empty()) << "ffmpeg could not write " << failures_;
    }

    static nlohmann::json probe(const fs::path& path) {
        // Selecting audio streams makes streams[0] the sound even in the OP1a file, which also has
        // a picture.
        const auto output = run("ffprobe -v error -select_streams a -show_entries "
                                "stream=sample_rate,channels,duration,duration_ts -of json " + quoted(path));
        // The empty result is a JSON null, for which contains() is false, so the summary test
        // stops at its first assertion.
        if (!output) return {};
        return nlohmann::json::parse(*output);
    }

    static inline std::unique_ptr<testsupport::ScratchFolder> scratch_;
    static inline fs::path directory_;
    static inline std::string failures_;
};

// The sound descriptors of a summary: source descriptors and, for multiple
// descriptors, their sound file descriptors.
std::vector<MXFParsedDescriptor> soundDescriptors(const MXFMetadata& summary) {
    std::vector<MXFParsedDescriptor> sounds;
    for (const auto& descriptor : summary.sourceDescriptors()) {
        // A sampling rate is what marks a descriptor as sound, so the picture descriptor of the
        // OP1a file is left out.
        if (descriptor.audioSamplingRate) sounds.push_back(descriptor);
        if (!descriptor.fileDescriptors) continue;
        // Only one level of nesting is searched.
        for (const auto& inner : *descriptor.fileDescriptors) {
            if (inner.audioSamplingRate) sounds.push_back(inner);
        }
    }
    return sounds;
}

// Seconds of the material package's sound track.
std::optional<double> soundTrackSeconds(const MXFMetadata& summary) {
    for (const auto& package : summary.packages) {
        if (package.kind != "material") continue;
        for (const auto& track : package.tracks) {
            // A zero numerator is passed over because the next step divides by it.
            if (track.dataDefKind != "Sound" || !track.duration || !track.editRate || track.editRate->num == 0) continue;
            // Duration counts edit units, so 10 units at 25/1 give 10 x 1 / 25 = 0.4 seconds. The
            // cast comes first to keep the division from being an integer one.
            return static_cast<double>(*track.duration) * track.editRate->den / track.editRate->num;
        }
    }
    return std::nullopt;
}

TEST_F(MXFFfmpegTest, SummaryAgreesWithFfprobe) {
    for (const auto& file : generatedFiles()) {
        SCOPED_TRACE(file.name);
        const fs::path path = directory_ / file.name;
        const auto probed = probe(path);
        ASSERT_TRUE(probed.contains("streams") && probed["streams"].size() == 1) << probed.dump();
        const auto& stream = probed["streams"][0];
        // ffprobe writes the sample rate and duration as JSON strings but the channel count as a
        // number.
        const double sampleRate = std::stod(stream["sample_rate"].get<std::string>());
        const auto channels = stream["channels"].get<std::int64_t>();
        const double seconds = std::stod(stream["duration"].get<std::string>());

        const auto summary = MXFMetadata::read(path);
        EXPECT_EQ(summary.operationalPatternName, file.patternName);
        const auto sounds = soundDescriptors(summary);
        // Exactly one is expected, so a descriptor listed both directly and inside a multiple
        // descriptor would fail here.
        ASSERT_EQ(sounds.size(), 1u);
        const auto& sound = sounds[0];
        ASSERT_TRUE(sound.audioSamplingRate.has_value());
        ASSERT_NE(sound.audioSamplingRate->den, 0);
        EXPECT_DOUBLE_EQ(static_cast<double>(sound.audioSamplingRate->num) / sound.audioSamplingRate->den, sampleRate);
        EXPECT_EQ(sound.channels, channels);

        const auto trackSeconds = soundTrackSeconds(summary);
        ASSERT_TRUE(trackSeconds.has_value());
        // At 48000 Hz the tolerance is 24 samples, far below one picture frame of 0.04 seconds.
        EXPECT_NEAR(*trackSeconds, seconds, 0.0005);

        // The essence element lies inside the file.
        ASSERT_TRUE(summary.essenceByteOffset.has_value());
        ASSERT_TRUE(summary.essenceByteLength.has_value());
        // Not an equality, since other MXF data may follow the essence.
        EXPECT_LE(*summary.essenceByteOffset + *summary.essenceByteLength,
                  static_cast<std::int64_t>(fs::file_size(path)));
        EXPECT_EQ(summary.essenceElementKey->substr(0, 14), "060e2b34010201");
    }
}

TEST_F(MXFFfmpegTest, OPAtomEssenceIsTheWholeSound) {
    for (const auto& file : generatedFiles()) {
        // The conversion to std::string compares the text; two const char pointers would compare
        // addresses.
        if (std::string(file.patternName) != "OPAtom") continue;
        SCOPED_TRACE(file.name);
        const fs::path path = directory_ / file.name;
        const auto probed = probe(path);
        // duration_ts is used as a count of samples, which holds when the stream's time base is
        // one sample. Half a second of 24-bit mono is 24000 x 3 = 72000 bytes, and one second of
        // 16-bit mono is 48000 x 2 = 96000.
        const auto frames = probed["streams"][0]["duration_ts"].get<std::int64_t>();
        const auto summary = MXFMetadata::read(path);
        const auto sounds = soundDescriptors(summary);
        ASSERT_EQ(sounds.size(), 1u);
        ASSERT_TRUE(sounds[0].blockAlign.has_value());
        // Clip-wrapped: one element holds every frame.
        EXPECT_EQ(summary.essenceByteLength, frames * *sounds[0].blockAlign);
        // A name without "24bit" is expected to hold 16-bit sound, so a new sample size needs a
        // change here as well.
        EXPECT_EQ(sounds[0].quantizationBits, std::string(file.name).find("24bit") != std::string::npos ? 24 : 16);
    }
}

} // namespace
} // namespace keelson
