/*
 * Runs AAFNativeParser over real AAF files and checks the outcome three ways: the whole fixture
 * folder must parse or be explained by inspect, damaged byte copies must do the same, and
 * generated files must match a JSON truth file value by value. Parsing comes first in these tests,
 * and inspect is asked only after parse has thrown. The truth comparison walks tracks, clips,
 * crossfades, fillers, markers and timecode, then uses the document token from parse to pull
 * embedded audio back out of the same parser and measure its pitch.
 */
#include "Keelson/parse/AAFNativeParser.h"
#include "tests/support/FixturePaths.h"
#include "tests/support/TempFile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace keelson {
namespace {

namespace fs = std::filesystem;

using testsupport::aafFilesBelow;
using testsupport::aafFixturesFolder;

// Every fixture either parses, or inspect explains it without throwing.
TEST(AAFFixtureParse, EveryFixtureParsesOrIsClassified) {
    if (!fs::exists(aafFixturesFolder())) GTEST_SKIP() << "fixtures not available: " << aafFixturesFolder();
    AAFNativeParser parser;
    // Being a set, this compares equal to the expected names whatever order the folder is walked
    // in.
    std::set<std::string> notParsed;
    for (const fs::path& path : aafFilesBelow(aafFixturesFolder())) {
        const std::string name = fs::relative(path, aafFixturesFolder()).string();
        try {
            // Only AAFNativeParserError counts as a refusal; another exception type leaves the
            // loop and fails the test.
            const AAFNativeParseResult result = parser.parse(path);
            EXPECT_EQ(result.document.parseStatus, "ok") << name;
            EXPECT_EQ(result.document.sourceSizeBytes, static_cast<std::int64_t>(fs::file_size(path))) << name;
            EXPECT_TRUE(parser.hasDocument(result.documentToken)) << name;
        } catch (const AAFNativeParserError& error) {
            notParsed.insert(name);
            const AAFInspectionOutcome outcome = parser.inspect(path);
            // The two entry points must agree: a file that parse has refused may not be called
            // readable by inspect.
            EXPECT_NE(outcome.kind(), AAFInspectionOutcome::Case::readable) << name << ": " << error.description();
            if (error.kind() == AAFNativeParserError::Kind::walkerHardFailure) {
                // Has to be an ASSERT, since std::get below throws std::bad_variant_access when
                // the outcome holds another alternative.
                ASSERT_EQ(outcome.kind(), AAFInspectionOutcome::Case::noReadableSequence) << name;
                const auto& facts = std::get<AAFInspectionOutcome::NoReadableSequence>(outcome.value).facts;
                EXPECT_FALSE(facts.reason.code.empty()) << name;
                EXPECT_FALSE(facts.identifications.empty()) << name;
            }
        }
    }
    // Both hold no composition mob at all: an exported master clip and an empty file.
    EXPECT_EQ(notParsed, (std::set<std::string>{"editors/marker-over-audio.aaf", "library/empty.aaf"}));
}

TEST(AAFFixtureParse, FileDiagnosticsAndWalkerErrorsReachTheParsedDocument) {
    const fs::path path = aafFixturesFolder() / "editors" / "multiple_top_level_mobs.aaf";
    if (!fs::exists(path)) GTEST_SKIP() << "fixture not available: " << path;
    AAFNativeParser parser;
    const AAFParsedDocument doc = parser.parse(path).document;
    // Stops the test before front(), which is undefined on an empty vector.
    ASSERT_FALSE(doc.diagnostics.empty());
    EXPECT_EQ(doc.diagnostics.front().code, "sequence.ambiguous_top_level");
    ASSERT_EQ(doc.walkerErrors.size(), 1u);
    EXPECT_EQ(doc.walkerErrors.front().at, "compositions");
}

// Binary mode keeps newline bytes untranslated on platforms that would convert them. A file that
// can't be opened gives an empty vector, not an error, so callers check existence first.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Damaged copies of a real turnover: the parser must survive each one, either
// parsing it or explaining it through inspect with a container reason.
TEST(AAFFixtureParse, DamagedCopiesParseOrAreExplained) {
    const fs::path source = aafFixturesFolder() / "generated" / "mc_turnover_25fps.aaf";
    if (!fs::exists(source)) GTEST_SKIP() << "fixture not available: " << source;
    const std::vector<std::uint8_t> original = readFile(source);
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool parses;
    };
    std::vector<std::uint8_t> zeroedMiddle = original;
    // The fixture must be long enough for a third of its size plus 4096 bytes to fit: a 6,000-byte
    // file would be written from 2,000 up to 6,096, past its end. The "head" row likewise needs at
    // least 4096 bytes.
    std::fill_n(zeroedMiddle.begin() + static_cast<std::ptrdiff_t>(original.size() / 3), 4096, 0);
    const std::vector<Row> rows{
        // The second half is gone: FAT, directory and most objects beyond the end.
        {"half", {original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2)}, false},
        // Only the header and a few sectors survive.
        {"head", {original.begin(), original.begin() + 4096}, false},
        // 4 KiB of essence bytes zeroed: nothing structural is touched.
        {"zeroed essence block", zeroedMiddle, true},
    };
    AAFNativeParser parser;
    for (const auto& row : rows) {
        // One file serves both calls below, so inspect explains exactly the bytes that parse
        // refused.
        testsupport::TempFile file(row.bytes, ".aaf");
        bool parsed = true;
        try {
            (void)parser.parse(file.path());
        } catch (const AAFNativeParserError&) {
            parsed = false;
        }
        EXPECT_EQ(parsed, row.parses) << row.name;
        // A copy that parsed has no failure to explain. If that was unexpected, the line above has
        // already recorded it.
        if (parsed) continue;
        const AAFInspectionOutcome outcome = parser.inspect(file.path());
        ASSERT_EQ(outcome.kind(), AAFInspectionOutcome::Case::noReadableSequence) << row.name;
        const auto& facts = std::get<AAFInspectionOutcome::NoReadableSequence>(outcome.value).facts;
        EXPECT_TRUE(facts.reason.code.starts_with("container.")) << row.name << ": " << facts.reason.code;
        // The size must be that of the damaged copy, so a truncated file reports its shortened
        // length.
        EXPECT_EQ(facts.sourceSizeBytes, static_cast<std::int64_t>(row.bytes.size())) << row.name;
    }
}

// A zero denominator yields NaN, which equals nothing, so the EXPECT_DOUBLE_EQ checks fail on it
// instead of dividing by zero. The cast comes before the division, so 1/2 gives 0.5 and not 0.
double ratio(const AAFParsedRational& r) { return r.den == 0 ? NAN : static_cast<double>(r.num) / r.den; }

// "1/2" or "25" as a double.
double truthRatio(const nlohmann::json& text) {
    const std::string s = text.get<std::string>();
    const auto slash = s.find('/');
    if (slash == std::string::npos) return std::stod(s);
    return std::stod(s.substr(0, slash)) / std::stod(s.substr(slash + 1));
}

// Samples of channel 0 as doubles, from raw little-endian PCM or a WAVE file.
std::vector<double> channelZero(const std::vector<std::uint8_t>& bytes, const AAFParsedEssence& essence) {
    std::size_t start = 0;
    std::size_t end = bytes.size();
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0) {
        // Chunks start after the 12-byte RIFF header, and each has a 4-byte tag and a 4-byte
        // little-endian size. The bound guarantees that those 8 bytes exist before they are read.
        for (std::size_t at = 12; at + 8 <= bytes.size();) {
            const std::uint32_t size = std::uint32_t{bytes[at + 4]} | std::uint32_t{bytes[at + 5]} << 8 |
                                       std::uint32_t{bytes[at + 6]} << 16 | std::uint32_t{bytes[at + 7]} << 24;
            if (std::memcmp(&bytes[at], "data", 4) == 0) {
                start = at + 8;
                // Clamped to the buffer, so a data chunk that declares more bytes than are present
                // can't lead the sample loop past the end.
                end = std::min<std::size_t>(bytes.size(), start + size);
                break;
            }
            // RIFF pads odd-sized chunks to an even length: a 17-byte chunk advances by 8 + 17 + 1
            // = 26. Without the pad the next tag would be read one byte early.
            at += 8 + size + (size & 1);
        }
    }
    const auto width = static_cast<std::size_t>(essence.sampleSizeBits / 8);
    // Stepping by a whole frame skips the other channels: 24-bit stereo is 3 bytes wide and moves
    // 6 at a time. A channel count below 1 is treated as mono.
    const auto frame = width * static_cast<std::size_t>(std::max<std::int64_t>(essence.channelCount, 1));
    std::vector<double> samples;
    // The width test prevents an endless loop, because a zero width makes the frame zero and the
    // position would never advance. An incomplete frame at the end is dropped.
    for (std::size_t at = start; width > 0 && at + frame <= end; at += frame) {
        std::uint32_t raw = 0;
        for (std::size_t i = 0; i < width; ++i) raw |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
        if (essence.isFloat.value_or(false) && width == 4) {
            float f;
            // Copies the bit pattern; a cast would convert the integer's value instead.
            std::memcpy(&f, &raw, 4);
            samples.push_back(f);
        } else {
            // Moves the sample's sign bit to bit 31 so that the signed shift back extends it. For
            // 16 bits the shift is 16: 0xFFFE becomes 0xFFFE0000 and returns as -2, where the raw
            // value would read 65534.
            const unsigned shift = static_cast<unsigned>(32 - 8 * width);
            samples.push_back(static_cast<double>(static_cast<std::int32_t>(raw << shift) >> shift));
        }
    }
    return samples;
}

// A sine rises through zero once per period, so rises divided by duration give its frequency: 440
// rises in 96000 samples at 48000 Hz is 220 Hz. No samples at all gives 0/0, a NaN that fails the
// caller's EXPECT_NEAR.
double zeroCrossingFrequency(const std::vector<double>& samples, double sampleRate) {
    std::size_t rising = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // Zero belongs to the upper side only, so the run -1, 0, 1 counts as one rise and not two
        // or none.
        if (samples[i - 1] < 0 && samples[i] >= 0) ++rising;
    }
    return static_cast<double>(rising) * sampleRate / static_cast<double>(samples.size());
}

// The parameter is a base name in the generated folder, shared by the .aaf file and its
// .truth.json.
class GeneratedFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(GeneratedFixture, MatchesItsTruthFile) {
    const fs::path folder = aafFixturesFolder() / "generated";
    const fs::path aaf = folder / (GetParam() + ".aaf");
    if (!fs::exists(aaf)) GTEST_SKIP() << "fixture not available: " << aaf;
    std::ifstream truthStream(folder / (GetParam() + ".truth.json"));
    // Only the .aaf is checked for existence above. A missing truth file leaves the stream empty,
    // and json::parse throws, so the test fails where an absent .aaf would skip it.
    const nlohmann::json truth = nlohmann::json::parse(truthStream);

    AAFNativeParser parser;
    const AAFNativeParseResult result = parser.parse(aaf);
    const AAFParsedDocument& doc = result.document;
    const double editRate = truthRatio(truth["edit_rate"]);

    // Sizes are asserted before the loops here and below because the same index is used on both
    // sides, and a const JSON array may not be indexed past its end.
    ASSERT_EQ(doc.tracks.size(), truth["tracks"].size());
    for (std::size_t t = 0; t < doc.tracks.size(); ++t) {
        const AAFParsedTrack& track = doc.tracks[t];
        const nlohmann::json& expected = truth["tracks"][t];
        SCOPED_TRACE(fmt::format("track {}", t + 1));
        EXPECT_EQ(track.slotID, expected["slot_id"].get<std::uint32_t>());
        EXPECT_EQ(track.name, expected["name"].get<std::string>());
        EXPECT_DOUBLE_EQ(ratio(track.editRate), editRate);

        ASSERT_EQ(track.clips.size(), expected["clips"].size());
        for (std::size_t c = 0; c < track.clips.size(); ++c) {
            const AAFParsedClip& clip = track.clips[c];
            const nlohmann::json& want = expected["clips"][c];
            SCOPED_TRACE(fmt::format("clip {}", c + 1));
            // Clip indices count from 1 within each track.
            EXPECT_EQ(clip.clipIndex, static_cast<std::int64_t>(c + 1));
            EXPECT_EQ(clip.timelineStartEditUnits, want["start"].get<std::int64_t>());
            EXPECT_EQ(clip.timelineDurationEditUnits, want["length"].get<std::int64_t>());
            EXPECT_EQ(clip.sourceStartEditUnits, want["source_start"].get<std::int64_t>());
            ASSERT_EQ(clip.sourceReferences.size(), 1u);
            const std::int64_t essenceIndex = clip.sourceReferences[0].essenceIndex;
            // Both bounds are checked while the index is still signed, as a negative one would
            // turn into a huge position in the cast below.
            ASSERT_GE(essenceIndex, 0);
            ASSERT_LT(essenceIndex, static_cast<std::int64_t>(doc.essences.size()));
            EXPECT_EQ(doc.essences[static_cast<std::size_t>(essenceIndex)].name, want["source"].get<std::string>());
            // The truth file leaves out "gain" for a clip without it, and the parser must then
            // report it as not present rather than as a default value. "automation" follows the
            // same rule.
            if (want.contains("gain")) {
                EXPECT_EQ(clip.staticGain.kind, "constant");
                ASSERT_TRUE(clip.staticGain.constantValueRational.has_value());
                EXPECT_DOUBLE_EQ(ratio(*clip.staticGain.constantValueRational), truthRatio(want["gain"]));
            } else {
                EXPECT_FALSE(clip.staticGain.present);
            }
            if (want.contains("automation")) {
                EXPECT_EQ(clip.gainAutomation.kind, "variable");
                ASSERT_TRUE(clip.gainAutomation.points.has_value());
                const auto& points = *clip.gainAutomation.points;
                ASSERT_EQ(points.size(), want["automation"].size());
                for (std::size_t p = 0; p < points.size(); ++p) {
                    // An automation point in the truth file is a pair, time first and value
                    // second, both written as fraction text.
                    EXPECT_DOUBLE_EQ(ratio(points[p].time), truthRatio(want["automation"][p][0]));
                    EXPECT_DOUBLE_EQ(ratio(points[p].value), truthRatio(want["automation"][p][1]));
                }
            } else {
                EXPECT_FALSE(clip.gainAutomation.present);
            }
        }

        ASSERT_EQ(track.crossfades.size(), expected["transitions"].size());
        for (std::size_t x = 0; x < track.crossfades.size(); ++x) {
            const AAFParsedFadeEnvelope& fade = track.crossfades[x].fade;
            const nlohmann::json& want = expected["transitions"][x];
            EXPECT_EQ(fade.kind, "crossfade");
            ASSERT_TRUE(fade.durationEditUnits && fade.timelineStartEditUnits);
            EXPECT_EQ(*fade.durationEditUnits, want["length"].get<std::int64_t>());
            // The record stands where the outgoing clip ends; the overlap starts one duration earlier.
            EXPECT_EQ(*fade.timelineStartEditUnits - *fade.durationEditUnits, want["start"].get<std::int64_t>());
        }

        // The list must exist even for a track without fillers; there it is expected to be empty,
        // not absent.
        ASSERT_TRUE(track.fillerSegments.has_value());
        ASSERT_EQ(track.fillerSegments->size(), expected["fillers"].size());
        for (std::size_t f = 0; f < track.fillerSegments->size(); ++f) {
            EXPECT_EQ((*track.fillerSegments)[f].startEditUnits, expected["fillers"][f]["start"].get<std::int64_t>());
            EXPECT_EQ((*track.fillerSegments)[f].durationEditUnits,
                      expected["fillers"][f]["length"].get<std::int64_t>());
        }
    }

    ASSERT_EQ(doc.markers.size(), truth["markers"].size());
    for (std::size_t m = 0; m < doc.markers.size(); ++m) {
        EXPECT_EQ(doc.markers[m].positionEditUnits, truth["markers"][m]["position"].get<std::int64_t>());
        EXPECT_EQ(doc.markers[m].comment, truth["markers"][m]["comment"].get<std::string>());
    }

    ASSERT_TRUE(doc.composition.has_value());
    const AAFParsedTimecode& timecode = doc.composition->timecode;
    // A null start in the truth file stands for a composition without timecode.
    if (truth["tc_start_frames"].is_null()) {
        EXPECT_FALSE(timecode.present);
    } else {
        EXPECT_TRUE(timecode.present);
        EXPECT_EQ(timecode.startEditUnits, truth["tc_start_frames"].get<std::int64_t>());
        EXPECT_EQ(timecode.fps, truth["tc_fps"].get<std::int64_t>());
    }

    // The audio of each essence: embedded essence read by token carries the
    // source's sine; linked essence has no embedded bytes.
    const bool linked = truth["linked"].get<bool>();
    for (const AAFParsedEssence& essence : doc.essences) {
        SCOPED_TRACE(essence.name.value_or("<unnamed>"));
        // Guards the lookup below, since operator[] on a const JSON object requires the key to
        // exist.
        ASSERT_TRUE(essence.name && truth["sources"].contains(*essence.name));
        const nlohmann::json& source = truth["sources"][*essence.name];
        EXPECT_EQ(essence.isEmbedded, !linked);
        const double seconds = source["seconds"].get<double>();
        // Rounds because the product of a decimal duration and the rate can land just under a
        // whole number, where truncation would lose a sample.
        EXPECT_EQ(essence.lengthSamplesPerChannel,
                  static_cast<std::int64_t>(std::llround(seconds * static_cast<double>(essence.sampleRateHz))));
        const auto size = parser.embeddedEssenceSize(result.documentToken, essence.index);
        if (linked) {
            EXPECT_FALSE(size.has_value());
            continue;
        }
        ASSERT_TRUE(size.has_value());
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < *size) {
            // The bytes gathered so far are the next offset, so short reads are fine. An empty
            // chunk has to stop the test, or the loop would never end.
            const auto chunk = parser.readEmbeddedEssence(result.documentToken, essence.index, bytes.size(), 65536);
            ASSERT_FALSE(chunk.empty());
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        const std::vector<double> samples = channelZero(bytes, essence);
        EXPECT_EQ(static_cast<std::int64_t>(samples.size()), essence.lengthSamplesPerChannel);
        const double frequency = source["freq"].get<double>();
        // The 1 Hz allowance covers a rise lost at the edge of the audio, which matters most for
        // low pitches. At 440 Hz the total tolerance is 5.4 Hz.
        EXPECT_NEAR(zeroCrossingFrequency(samples, static_cast<double>(essence.sampleRateHz)), frequency,
                    frequency * 0.01 + 1.0);
    }
}

// A new name here needs both an .aaf and a .truth.json in the generated folder.
INSTANTIATE_TEST_SUITE_P(Generated, GeneratedFixture,
                         ::testing::Values("mc_turnover_25fps", "pt_session_48k", "mc_linked_wav", "large_32x400"));

} // namespace
} // namespace keelson
