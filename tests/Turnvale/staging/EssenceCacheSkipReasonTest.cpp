/*
 * Pins the three views of one skip reason: message(), a terse text with the detail in brackets,
 * trouble(), the broad class of what is wrong with the media, and words(), the sentence for a
 * user. The tables build reasons through the factory functions and compare each view, so a changed
 * wording or class fails here. The last tests set public fields on a reason after it is made,
 * which changes what words() and, for an unusable format, trouble() answer.
 */
#include "Turnvale/staging/EssenceCacheSkipReason.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace turnvale;

// The detail must come through unchanged, which the short "d" makes easy to see. notReady and
// noExternalPath take no detail; the latter shares its opening words with externalPathNotResolved
// and fills the brackets with a fixed text.
TEST(EssenceCacheSkipReason, Messages)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {EssenceCacheSkipReason::missingMetadata("d").message(), "metadata missing (d)"},
        {EssenceCacheSkipReason::bridgeFailure("d").message(), "bridge read failed (d)"},
        {EssenceCacheSkipReason::ioFailure("d").message(), "cache write failed (d)"},
        {EssenceCacheSkipReason::externalPathNotResolved("d").message(), "external path not resolved (d)"},
        {EssenceCacheSkipReason::externalContainerUnsupported("d").message(), "external container unsupported (d)"},
        {EssenceCacheSkipReason::unsupported("d").message(), "unsupported (d)"},
        {EssenceCacheSkipReason::notReady().message(), "essence not ready"},
        {EssenceCacheSkipReason::noExternalPath().message(), "external path not resolved (no path on essence)"},
        {EssenceCacheSkipReason::mediaUnreadable("d").message(), "media is not sound this app can read (d)"},
    };
    for (const auto& [actual, expected] : rows)
        EXPECT_EQ(actual, expected);
}

// Only a file that is not there is missing; media that is there but does not
// read, and an essence that names no file, are not.
TEST(EssenceCacheSkipReason, WhatEachSaysOfTheMedia)
{
    // The two path reasons differ here although their messages start alike: a path that leads
    // nowhere is notThere, an essence without a path is noLocation. Trouble with the content or
    // its container is notSound, and what went wrong in the staging itself, such as a failed write
    // or a looping link, is notStaged.
    const std::vector<std::pair<EssenceCacheSkipReason, MediaTrouble>> rows = {
        {EssenceCacheSkipReason::externalPathNotResolved("missing: /m/a.wav"), MediaTrouble::notThere},
        {EssenceCacheSkipReason::noExternalPath(), MediaTrouble::noLocation},
        {EssenceCacheSkipReason::mediaUnreadable("d"), MediaTrouble::notSound},
        {EssenceCacheSkipReason::externalContainerUnsupported("d"), MediaTrouble::notSound},
        {EssenceCacheSkipReason::bridgeFailure("d"), MediaTrouble::notSound},
        {EssenceCacheSkipReason::unsupported("d"), MediaTrouble::notSound},
        {EssenceCacheSkipReason::ioFailure("d"), MediaTrouble::notStaged},
        {EssenceCacheSkipReason::missingMetadata("d"), MediaTrouble::notStaged},
        {EssenceCacheSkipReason::notReady(), MediaTrouble::notStaged},
        {EssenceCacheSkipReason::linkLoop("/m/a.wav"), MediaTrouble::notStaged},
        {EssenceCacheSkipReason::mediaChanged("/m/a.wav"), MediaTrouble::notStaged},
    };
    for (const auto& [reason, trouble] : rows) EXPECT_EQ(reason.trouble(), trouble) << reason.message();
}

// What a user is told: the words the open's notice counts under, what
// staging met after them; a link that loops and a file replaced while staged
// are told as what they are, never as a file not there.
TEST(EssenceCacheSkipReason, Words)
{
    // Most details are passed on in the brackets, but missingMetadata details are translated, so
    // their exact text matters. "essence.lengthSamplesPerChannel" gives "length missing", while
    // the same text with " == 0" gives "length 0". Changing a detail string where a reason is made
    // can therefore change what the user reads.
    const std::vector<std::pair<EssenceCacheSkipReason, std::string>> rows = {
        {EssenceCacheSkipReason::externalPathNotResolved("missing: /m/a.wav"),
            "media couldn't be loaded (missing: /m/a.wav)"},
        {EssenceCacheSkipReason::externalContainerUnsupported("not WAVE, AIFF or MXF: it begins 6869"),
            "media there but not sound this app can read (not WAVE, AIFF or MXF: it begins 6869)"},
        {EssenceCacheSkipReason::mediaUnreadable("/m/a.wav is not a regular file"),
            "media there but not sound this app can read (/m/a.wav is not a regular file)"},
        {EssenceCacheSkipReason::linkLoop("/m/a.wav"),
            "media couldn't be staged (/m/a.wav is a symbolic link that loops back on itself)"},
        {EssenceCacheSkipReason::mediaChanged("/m/a.wav"),
            "media couldn't be staged (/m/a.wav was replaced while it was being staged)"},
        {EssenceCacheSkipReason::ioFailure("No space left on device"),
            "media couldn't be staged (writing its copy for playback failed: No space left on device)"},
        {EssenceCacheSkipReason::notReady(), "media couldn't be staged (its staging had not finished)"},
        {EssenceCacheSkipReason::missingMetadata("essence.isEmbedded is nil"),
            "media couldn't be staged (the file doesn\u2019t say whether its media is embedded or linked)"},
        {EssenceCacheSkipReason::missingMetadata("essence.lengthSamplesPerChannel"),
            "media couldn't be staged (the AAF gives no usable length for the sound it embeds: length missing)"},
        {EssenceCacheSkipReason::missingMetadata("essence.lengthSamplesPerChannel == 0"),
            "media couldn't be staged (the AAF gives no usable length for the sound it embeds: length 0)"},
    };
    // On a mismatch the log message is printed too, since it tells which row failed.
    for (const auto& [reason, words] : rows) EXPECT_EQ(reason.words(), words) << reason.message();
    // A length is told as the file writes it.
    EssenceCacheSkipReason negative = EssenceCacheSkipReason::missingMetadata("essence.lengthSamplesPerChannel");
    // The detail alone would give "length missing", as in the table above; the written value takes
    // its place and gives "length -5".
    negative.writtenLength = -5;
    EXPECT_EQ(negative.words(),
        "media couldn't be staged (the AAF gives no usable length for the sound it embeds: length -5)");
}

// Sound whose description, its only record, gives no usable format is told
// by that format, naming each value, whichever reason staging logged for the
// first of them.
TEST(EssenceCacheSkipReason, AnUnusableDescribedFormatIsToldByItsValues)
{
    using Field = TimelineDescriptorRejection::Field;
    // The closing string of each entry is what the sentence shows: the sample rate is told as
    // "missing", not as the 0 stored beside it, and the channel count as 99. Neither the 2 nor
    // "dialog" appears in the words.
    const std::vector<TimelineDescriptorRejection> values = {
        {Field::sampleRate, 0, 2, "dialog", "missing"}, {Field::channelCount, 99, 2, "dialog", "99"}};
    // Copied by value because the loop sets a field on each reason. Without that field the first
    // would be notStaged and the second notSound.
    for (EssenceCacheSkipReason reason : {EssenceCacheSkipReason::missingMetadata("essence.sampleRateHz"),
             EssenceCacheSkipReason::unsupported(
                 "this AAF reports sample rate -1, which is outside what this app can play")}) {
        reason.unusableFormat = values;
        // The listed values override the class the factory gave. The words follow them as well:
        // the second reason's own detail speaks of sample rate -1, yet the sentence still says the
        // rate is missing.
        EXPECT_EQ(reason.trouble(), MediaTrouble::noUsableFormat);
        EXPECT_EQ(reason.words(),
            "audio format outside what this app can play (the AAF gives no usable sample rate and channel count for "
            "the sound it embeds: sample rate missing, channel count 99)");
    }
}
