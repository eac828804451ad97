/*
 * Builds small WAVE, RF64 and AIFF/AIFC files in memory and checks the frame count that
 * declaredSoundFrames reads from each through an open descriptor. The builders take the declared
 * and the held frame counts separately, so a file can promise more sound than it has. Each case
 * goes to disk in a temporary directory first, since the function under test takes a file
 * descriptor.
 */
#include "Turnvale/staging/SoundHeaderLength.h"

#include "Turnvale/platform/UniqueFd.h"
#include "Turnvale/staging/WaveFileHeader.h"
#include "tests/Turnvale/staging/ExtractionTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace turnvale {
namespace {

using extractiontest::Bytes;

void appendBE(Bytes& out, std::uint64_t value, int bytes)
{
    // Most significant byte first: 1000 in 4 bytes becomes 00 00 03 E8. The index must be signed
    // for the loop to end after 0.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Takes exactly four characters and leaves the terminator out, so the text must have at least
// four.
void appendText(Bytes& out, const char* text) { out.insert(out.end(), text, text + 4); }

// A 16-bit mono WAVE header declaring `frames`, then `held` frames of sound.
Bytes wave(std::uint64_t frames, std::uint64_t held, bool rf64 = false)
{
    WaveFileHeader header{WaveFileHeader::formatPCM, 1, 48000, 16, frames * 2, rf64};
    Bytes out = header.bytes();
    const Bytes samples = extractiontest::patternBytes(held * 2);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// A 16-bit mono AIFF (or AIFC) file whose COMM declares `frames`, holding `held`.
Bytes aiff(std::uint64_t frames, std::uint64_t held, const char* form = "AIFF")
{
    Bytes out;
    appendText(out, "FORM");
    // Form type 4, COMM 8 + 18, SSND header 8 plus its offset and block size 8, then the held
    // sound; SSND's own size counts the declared frames instead.
    appendBE(out, 4 + 26 + 16 + held * 2, 4);
    appendText(out, form);
    appendText(out, "COMM");
    appendBE(out, 18, 4);
    appendBE(out, 1, 2);
    appendBE(out, frames, 4);
    appendBE(out, 16, 2);
    // Exponent 16383 + 15, as 48000 lies between 2^15 and 2^16; the mantissa is 0xBB80 shifted to
    // the top.
    appendBE(out, 0x400E, 2); // 48000 as an 80-bit extended number
    appendBE(out, 0xBB80000000000000ull, 8);
    appendText(out, "SSND");
    appendBE(out, 8 + frames * 2, 4);
    appendBE(out, 0, 8);
    const Bytes samples = extractiontest::patternBytes(held * 2);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

TEST(SoundHeaderLength, DeclaredFramesComeFromTheHeaderWhateverTheFileHolds)
{
    Bytes unfinished = wave(0, 100);
    unfinished[40] = unfinished[41] = unfinished[42] = unfinished[43] = 0xFF; // data size never written
    Bytes noFormat = wave(1000, 10);
    noFormat[12] = 'J'; // "fmt " renamed: nothing says how big a frame is
    Bytes cutInHeader = wave(1000, 0);
    cutInHeader.resize(30); // inside "fmt "
    const struct {
        const char* name;
        Bytes file;
        std::optional<std::uint64_t> declared;
    } cases[] = {
        {"whole WAVE", wave(1000, 1000), 1000},
        {"WAVE cut at half", wave(1000, 500), 1000},
        {"WAVE cut after its header", wave(1000, 0), 1000},
        {"RF64 cut at half", wave(1000, 500, true), 1000},
        {"WAVE whose data size was never written", unfinished, std::nullopt},
        {"WAVE without a format chunk", noFormat, std::nullopt},
        {"WAVE cut inside its header", cutInHeader, std::nullopt},
        {"whole AIFF", aiff(1000, 1000), 1000},
        {"AIFF cut at half", aiff(1000, 500), 1000},
        {"AIFC cut after its header", aiff(1000, 0, "AIFC"), 1000},
        {"not a sound file", extractiontest::patternBytes(200), std::nullopt},
    };
    extractiontest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "sound";
        extractiontest::writeFile(path, c.file);
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        // Compares optionals, so a count of 0 does not pass where no answer is expected.
        EXPECT_EQ(declaredSoundFrames(fd.get()), c.declared);
    }
}

} // namespace
} // namespace turnvale
