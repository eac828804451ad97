/*
 * Makes a table of turnovers that the writer is expected to refuse to embed, each with the refusal
 * and the exact sentence for the report. A row starts from a source whose media and description
 * agree, then changes what leads to one refusal: fields under file alter the media, the source's
 * own fields alter what the AAF says of it. Numbers in the expected sentences are written by hand,
 * so they change together with the fields.
 */
#include "tests/support/EmbeddingRefusalFixtures.h"

namespace testsupport {

namespace {

using Refusal = keelsonwrite::EmbedPlanFailure::Refusal;
using Descriptor = LinkedSourceTurnover::Descriptor;

// The given source is renamed "dialog" and put at index 0, with an untouched PCM "music" at index
// 1; each gets a track of 4800 that refers to it by index. Reordering the sources would therefore
// swap which track is refused.
EmbeddingRefusalFixture fixture(
    std::string name, Refusal refusal, const LinkedSourceTurnover::Source& dialog, std::string plainReason)
{
    EmbeddingRefusalFixture row{std::move(name), refusal, {}, std::move(plainReason)};
    row.turnover.sources = {dialog, {"music", Descriptor::pcm}};
    row.turnover.sources[0].name = "dialog";
    row.turnover.tracks = {{{{0}, 4800}}, {{{1}, 4800}}};
    return row;
}

LinkedSourceTurnover::Source source(Descriptor descriptor, std::uint16_t channels = 1, std::uint16_t bits = 16)
{
    LinkedSourceTurnover::Source made{"dialog", descriptor};
    made.channels = channels;
    made.bits = bits;
    return made;
}

} // namespace

std::vector<EmbeddingRefusalFixture> embeddingRefusalFixtures()
{
    std::vector<EmbeddingRefusalFixture> rows;
    {
        // An OP-Atom file a few hundred samples longer than its descriptor says.
        auto longer = source(Descriptor::wave);
        // Only the media grows, to 5280 frames, while the description keeps its 4800; both numbers
        // appear in the expected sentence.
        longer.file.frames = 4800 + 480;
        rows.push_back(fixture("a WAVE file longer than its descriptor", Refusal::lengthMismatch, longer,
            "its media holds 5280 samples, but the AAF says 4800"));
        auto pcm = source(Descriptor::pcm);
        pcm.file.frames = 4800 + 480;
        rows.push_back(fixture("a file longer than its PCM descriptor", Refusal::lengthMismatch, pcm,
            "its media holds 5280 samples, but the AAF says 4800"));
    }
    {
        auto rate = source(Descriptor::sound);
        rate.file.rate = 44100;
        rows.push_back(fixture("another sample rate", Refusal::sampleRateMismatch, rate,
            "its media is at 44100 Hz, but the AAF says 48000 Hz"));
    }
    {
        auto channels = source(Descriptor::pcm);
        channels.file.channels = 2;
        rows.push_back(fixture(
            "more channels", Refusal::channelsMismatch, channels, "its media has 2 channels, but the AAF says 1"));
    }
    {
        auto bits = source(Descriptor::wave);
        bits.file.bits = 24;
        rows.push_back(
            fixture("more bits", Refusal::bitsMismatch, bits, "its media has 24-bit samples, but the AAF says 16-bit"));
    }
    {
        // Format tag 3 is IEEE float in a WAVE file. The description says 32 bits, a width float
        // samples can have, so the expected mismatch is in the coding and not in the size.
        auto floating = source(Descriptor::wave, 1, 32);
        floating.file.formatTag = 3;
        rows.push_back(fixture("float samples under an integer WAVE description", Refusal::sampleFormatMismatch,
            floating, "its media holds IEEE float samples, but the AAF describes integer PCM ones"));
        // A plain sound descriptor records no coding; the media is neither integer PCM nor float.
        auto alaw = source(Descriptor::sound, 1, 16);
        alaw.file.formatTag = 6;
        rows.push_back(fixture("A-law samples under a plain sound descriptor", Refusal::sampleFormatMismatch, alaw,
            "its media holds format tag 6 samples, but the AAF does not say how its samples are coded, so they would "
            "be read as integer PCM ones"));
    }
    {
        // Two channels of 24-bit samples take 2 x 3 = 6 bytes a frame when packed, and 2 x 4 = 8
        // when each sample is padded to four bytes.
        auto padded = source(Descriptor::pcm, 2, 24);
        padded.file.padded = true;
        padded.describedBlockAlign = 6;
        rows.push_back(fixture("padded samples under a PCM descriptor of packed ones", Refusal::blockAlignMismatch,
            padded, "its media stores each sample frame in 8 bytes, but the AAF says 6 (its samples are padded)"));
    }
    {
        auto undeclared = source(Descriptor::pcm);
        undeclared.omitLength = true;
        rows.push_back(fixture("a descriptor without a length", Refusal::lengthUndeclared, undeclared,
            "the AAF does not say how long it is"));
    }
    {
        // The media is AIFF here and in the next row alike; the descriptor decides which refusal
        // is expected, this one for AIFC and mediaUnreadable for plain sound.
        auto aifc = source(Descriptor::aifc);
        aifc.file.aiff = true;
        rows.push_back(fixture("an AIFC descriptor", Refusal::aifcDescriptor, aifc,
            "the AAF describes it as AIFC sound, which cannot be embedded"));
    }
    {
        auto aiff = source(Descriptor::sound);
        aiff.file.aiff = true;
        rows.push_back(fixture("an AIFF file under a sound descriptor", Refusal::mediaUnreadable, aiff,
            "its media is not a WAVE file that can be embedded"));
    }
    {
        // Only the frames held are reduced, to 2400, while the header goes on declaring the full
        // length. That is why a cut file is expected and not a length mismatch.
        auto cut = source(Descriptor::wave);
        cut.file.heldFrames = 2400;
        rows.push_back(fixture("a WAVE file cut short", Refusal::mediaCutShort, cut,
            "its media is a WAVE file cut short: the file ends before the sound its header declares"));
    }
    {
        auto damaged = source(Descriptor::pcm);
        damaged.undefinedExtension = true;
        rows.push_back(fixture("an extension property with no definition", Refusal::descriptorUnreadable, damaged,
            "its description in the AAF does not read in full"));
    }
    {
        // On the WAVE class: the PCM "music" keeps its DataOffset-free class.
        auto offset = source(Descriptor::wave);
        offset.dataOffset = true;
        offset.dataOffsetBelowExtensionRange = true;
        rows.push_back(fixture("a DataOffset below the extension range", Refusal::dataOffsetUnsupported, offset,
            "the AAF records where its sound starts in a form that cannot be carried into embedded sound"));
    }
    {
        // Unlike the undefined extension above, this property can be named, and the expected
        // sentence quotes its name in typographic quotation marks.
        auto extension = source(Descriptor::pcm);
        extension.extensionProperty = true;
        rows.push_back(fixture("an extension property", Refusal::extensionProperty, extension,
            "the AAF describes it with \u2018AudioTimeReference\u2019, a property that cannot be carried into "
            "embedded sound"));
    }
    return rows;
}

// Together with the rows above this accounts for the writer's refusals, so a new one needs either
// a row or an entry here.
std::vector<keelsonwrite::EmbedPlanFailure::Refusal> refusalsNoOpenReaches()
{
    return {Refusal::bytesPerSecondTooLarge};
}

} // namespace testsupport
