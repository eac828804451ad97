/*
 * Builds the exception that says why media cannot be embedded, and words it twice. Each factory
 * sets a kind and a refusal, moves its arguments into fields and composes the description that
 * what() returns. plainReason() picks its own sentence later from the refusal and reads the same
 * fields, so a factory must fill the fields which the sentence for its refusal prints. Format
 * values travel as text and become numbers only to choose a plural or to compare two frame sizes.
 */
#include "KeelsonWrite/EmbedPlanFailure.h"

#include "Keelson/storage/CountedNoun.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

namespace keelsonwrite {

namespace {

// Compares the exact text, so the caller's spelling decides which plain sentence appears. A name
// other than the four tested here, "sample format" among them, ends as sampleFormatMismatch.
EmbedPlanFailure::Refusal refusalOfField(const std::string& field)
{
    using Refusal = EmbedPlanFailure::Refusal;
    if (field == "sample rate")
        return Refusal::sampleRateMismatch;
    if (field == "channels")
        return Refusal::channelsMismatch;
    if (field == "bits per sample")
        return Refusal::bitsMismatch;
    if (field == "block align")
        return Refusal::blockAlignMismatch;
    return Refusal::sampleFormatMismatch;
}

std::uint64_t decimalValue(const std::string& text)
{
    std::uint64_t value = 0;
    // The result code is ignored because value already holds the fallback: text that does not
    // start with a digit, or a number too large for 64 bits, leaves 0. Parsing stops at the first
    // other character, so "24x" gives 24.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The noun as the count `count` spells takes it.
std::string countedNoun(const std::string& count, std::string_view noun)
{
    const std::uint64_t n = decimalValue(count);
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Clamped before the cast, since a count above the signed maximum would otherwise turn
    // negative and could change the noun.
    return keelson::countedNoun(static_cast<std::int64_t>(std::min(n, most)), noun);
}

} // namespace

EmbedPlanFailure EmbedPlanFailure::missingMedia(std::vector<std::string> mobIDHexes)
{
    EmbedPlanFailure f(Kind::missingMedia, Refusal::none);
    f.texts_ = std::move(mobIDHexes);
    // Reads f.texts_ and not the parameter, which has been moved from. The ids "a" and "b" end the
    // text as "a, b".
    f.description_ = fmt::format("embedded media missing for {}", fmt::join(f.texts_, ", "));
    return f;
}

EmbedPlanFailure EmbedPlanFailure::unexpectedMedia(std::vector<std::string> texts)
{
    EmbedPlanFailure f(Kind::unexpectedMedia, Refusal::none);
    f.texts_ = std::move(texts);
    f.description_ = fmt::format("unexpected embedded media: {}", fmt::join(f.texts_, "; "));
    return f;
}

// The path and the reason reach only the description; the plain sentence depends on `refusal`
// alone.
EmbedPlanFailure EmbedPlanFailure::unreadableMedia(
    std::string mobIDHex, std::string path, std::string reason, Refusal refusal)
{
    EmbedPlanFailure f(Kind::unreadableMedia, refusal);
    f.mobIDHex_ = std::move(mobIDHex);
    f.path_ = std::move(path);
    f.reason_ = std::move(reason);
    f.description_ = "embedded media unreadable for " + f.mobIDHex_ + " at " + f.path_ + ": " + f.reason_;
    return f;
}

EmbedPlanFailure EmbedPlanFailure::formatMismatch(std::string mobIDHex, std::string field, std::string declared,
                                                  std::string supplied)
{
    // The refusal is taken from `field` here, before the move into field_ below empties the
    // parameter.
    EmbedPlanFailure f(Kind::formatMismatch, refusalOfField(field));
    f.mobIDHex_ = std::move(mobIDHex);
    f.field_ = std::move(field);
    f.declared_ = std::move(declared);
    f.supplied_ = std::move(supplied);
    f.description_ = "embedded media format mismatch for " + f.mobIDHex_ + ": " + f.field_ + " declared " + f.declared_
        + ", supplied " + f.supplied_;
    return f;
}

// Stores `readAs` as declared_, so the description is worded as for any format mismatch. The flag
// alters plainReason() only for the sample format and block align refusals; the other fields keep
// their usual sentence.
EmbedPlanFailure EmbedPlanFailure::formatUnrecorded(
    std::string mobIDHex, std::string field, std::string readAs, std::string supplied)
{
    EmbedPlanFailure f = formatMismatch(std::move(mobIDHex), std::move(field), std::move(readAs), std::move(supplied));
    f.unrecorded_ = true;
    return f;
}

EmbedPlanFailure EmbedPlanFailure::lengthMismatch(std::string mobIDHex, std::int64_t declaredSamples,
                                                  std::int64_t suppliedFrames)
{
    EmbedPlanFailure f(Kind::lengthMismatch, Refusal::lengthMismatch);
    f.mobIDHex_ = std::move(mobIDHex);
    f.declaredSamples_ = declaredSamples;
    f.suppliedFrames_ = suppliedFrames;
    f.description_ = fmt::format("embedded media length mismatch for {}: descriptor declares {} samples, supplied WAV "
                                 "has {} frames",
                                 f.mobIDHex_, declaredSamples, suppliedFrames);
    return f;
}

// `subject` is left out of the description and is printed only by the extensionProperty sentence,
// which needs it non-empty to read properly.
EmbedPlanFailure EmbedPlanFailure::notEmbeddable(
    std::string mobIDHex, std::string reason, Refusal refusal, std::string subject)
{
    EmbedPlanFailure f(Kind::notEmbeddable, refusal);
    f.mobIDHex_ = std::move(mobIDHex);
    f.reason_ = std::move(reason);
    f.subject_ = std::move(subject);
    f.description_ = "essence not embeddable: " + f.mobIDHex_ + ": " + f.reason_;
    return f;
}

std::string EmbedPlanFailure::plainReason() const
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a Refusal is added.
    switch (refusal_) {
    case Refusal::none:
        // No sentence of its own exists for this value, so the full description stands in, with
        // the ids or texts it lists.
        return description_;
    case Refusal::aifcDescriptor:
        return "the AAF describes it as AIFC sound, which cannot be embedded";
    case Refusal::mediaUnreadable:
        return "its media is not a WAVE file that can be embedded";
    case Refusal::mediaCutShort:
        return "its media is a WAVE file cut short: the file ends before the sound its header declares";
    case Refusal::descriptorUnreadable:
        return "its description in the AAF does not read in full";
    case Refusal::lengthUndeclared:
        return "the AAF does not say how long it is";
    case Refusal::lengthMismatch:
        // The noun agrees with the supplied count, the number printed right before it; the
        // declared count follows bare.
        return fmt::format("its media holds {} {}, but the AAF says {}", suppliedFrames_,
            keelson::countedNoun(suppliedFrames_, "sample"), declaredSamples_);
    case Refusal::sampleRateMismatch:
        return fmt::format("its media is at {} Hz, but the AAF says {} Hz", supplied_, declared_);
    case Refusal::channelsMismatch:
        return fmt::format(
            "its media has {} {}, but the AAF says {}", supplied_, countedNoun(supplied_, "channel"), declared_);
    case Refusal::bitsMismatch:
        return fmt::format("its media has {}-bit samples, but the AAF says {}-bit", supplied_, declared_);
    case Refusal::sampleFormatMismatch:
        // With the flag set, declared_ is what readers would assume, so the sentence must not
        // claim that the AAF says it.
        if (unrecorded_)
            return fmt::format("its media holds {} samples, but the AAF does not say how its samples are coded, so "
                               "they would be read as {} ones",
                supplied_, declared_);
        return fmt::format("its media holds {} samples, but the AAF describes {} ones", supplied_, declared_);
    case Refusal::blockAlignMismatch: {
        // Compared as numbers because as text "12" would sort before "8". Supplied 8 against
        // declared 6 adds the note; an equal or smaller supplied size adds nothing.
        const std::string padded = decimalValue(supplied_) > decimalValue(declared_) ? " (its samples are padded)" : "";
        if (unrecorded_)
            return fmt::format("its media stores each sample frame in {} {}{}, but the AAF does not say how large a "
                               "frame is, so its samples would be read packed, {} {} a frame",
                supplied_, countedNoun(supplied_, "byte"), padded, declared_, countedNoun(declared_, "byte"));
        return fmt::format("its media stores each sample frame in {} {}, but the AAF says {}{}", supplied_,
            countedNoun(supplied_, "byte"), declared_, padded);
    }
    case Refusal::bytesPerSecondTooLarge:
        return "its sample rate is too high to describe as plain samples";
    case Refusal::dataOffsetUnsupported:
        return "the AAF records where its sound starts in a form that cannot be carried into embedded sound";
    case Refusal::extensionProperty:
        return "the AAF describes it with \u2018" + subject_
            + "\u2019, a property that cannot be carried into embedded sound";
    }
    // Each enumerator returns above, so this serves only a value outside the enumeration and keeps
    // the function from ending without a result.
    return description_;
}

} // namespace keelsonwrite
