// The user-facing wording of open damage: banners, the partial-damage sheet,
// the merged condition and the export notices.
#include "Turnvale/opening/HeaderBannerText.h"
#include "Turnvale/opening/OpenDamage.h"
#include "Turnvale/opening/UserFacingFailure.h"
#include "Turnvale/platform/TextJoin.h"

#include "Keelson/model/SourceDiagnostics.h"

#include <fmt/format.h>

#include <algorithm>

namespace turnvale {

namespace {

// Only 2 is spelled out; other counts stay in digits, so 2 gives "two" and 3 gives "3".
std::string countWord(std::int64_t count)
{
    return count == 2 ? std::string("two") : fmt::format("{}", count);
}

// An absent name and an empty one count alike as no name. A true result also tells the caller that
// the optional holds a value, which is why the callers dereference it without a further check.
bool hasName(const std::optional<std::string>& name)
{
    return name && !name->empty();
}

std::string quoted(const std::string& name)
{
    return "\u201C" + name + "\u201D";
}

// A source without a clip name still has to fit into the sentence, so it becomes "an audio
// source", unquoted, while a known name is set in curly quotes.
std::string callOf(const DamagedSource& source)
{
    return source.name.empty() ? std::string("an audio source") : quoted(source.name);
}

// Changes ASCII letters only. A phrase that starts with a digit comes back as it was, and so does
// one that starts with a multi-byte UTF-8 character, whose first byte lies outside a to z.
std::string withFirstCharacterUppercased(std::string text)
{
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    return text;
}

} // namespace

// With count 3 and the name "Reel 1" the text says 3 top-level sequences and names Reel 1 as the
// opened one. Without a usable name it gives the rule of choice instead, the most tracks, so the
// user can still tell which sequence is shown.
std::string OpenDamage::ambiguousTopLevelText(std::int64_t count, const std::optional<std::string>& name)
{
    if (hasName(name))
        return "This file has " + countWord(count) + " top-level sequences; Turnvale opened " + quoted(*name) + ".";
    return "This file has " + countWord(count) + " top-level sequences; Turnvale opened the one with the most tracks.";
}

std::string OpenDamage::guessedSequenceText(std::int64_t count, const std::optional<std::string>& name)
{
    // The rule of choice is told in both forms here, because the user has to judge a guess; the
    // name, when there is one, only precedes it.
    const std::string chosen = hasName(name) ? quoted(*name) + ", the one with the most tracks" : "the one with the most tracks";
    return "This file doesn\u2019t name its delivered sequence, so Turnvale guessed: it opened " + chosen + " among "
        + countWord(count) + " possible sequences. The guess may be wrong.";
}

// The list must not be empty: zero sources would take the plural form and name nothing.
// timelineDamageText keeps this by calling only when at least one staged source was found.
std::string OpenDamage::unreadableFormatRecordsText(const std::vector<DamagedSource>& sources)
{
    if (sources.size() == 1)
        return "The format record for " + callOf(sources.front())
            + " is unreadable; the format was read from the audio itself.";
    std::vector<std::string> calls;
    for (const DamagedSource& source : sources)
        calls.push_back(callOf(source));
    return "The format records for " + joinedAsList(calls) + " are unreadable; the formats were read from the audio itself.";
}

// Collects every condition that applies, in a fixed order: unreadable timeline records, several
// top-level sequences, a guessed sequence, unreadable format records. The order matters to the
// callers, since headerBanner and partialFailure join all the texts but take their hint from the
// first condition alone. Moving a block therefore changes which advice the user sees.
std::vector<OpenDamage::Condition> OpenDamage::timelineDamageText(const std::optional<std::string>& compositionName,
                                                                  const IsSourceStaged& isSourceStaged,
                                                                  const OpenDamage& damage)
{
    std::vector<Condition> conditions;
    if (const auto timeline = timelineDamage(damage.diagnostics)) {
        const std::string phrase = damagedRecordPhrase(*timeline);
        // The banner stands alone and needs the whole sentence. The notice is just the phrase with
        // a capital, because partialFailure puts it under a title that already says part of the
        // file is damaged.
        conditions.push_back({"Part of this file\u2019s timeline couldn\u2019t be read: " + phrase + ".",
                              withFirstCharacterUppercased(phrase) + ".",
                              "The damage is inside the file, not on a drive \u2014 re-export the sequence from your editing system."});
    }
    if (const auto ambiguous = ambiguousTopLevel(damage.diagnostics)) {
        const std::string text = ambiguousTopLevelText(ambiguous->count, compositionName);
        conditions.push_back({text, text, "If that\u2019s the wrong one, re-export just the sequence you need."});
    }
    // The guess is recorded in sequenceChoice and not as a diagnostic, so it is tested apart from
    // the list that the two blocks above search.
    if (damage.sequenceChoice.kind == SequenceChoice::Kind::guessed) {
        const std::string text = guessedSequenceText(damage.sequenceChoice.candidateCount, compositionName);
        conditions.push_back({text, text,
                              "If this isn\u2019t the sequence you expected, re-export just the sequence you need from your "
                              "editing system \u2014 an export that names one sequence opens without guessing."});
    }
    // Only sources whose audio is staged are told here, since the text claims that the format was
    // read from the audio itself.
    std::vector<DamagedSource> staged;
    for (const DamagedSource& source : damagedSources(keelson::sourcediagnostics::descriptionUnreadable, damage)) {
        // Calling an empty std::function throws, so the lookup is tested first. Without a lookup
        // no source counts as staged and this condition is left out.
        if (isSourceStaged && isSourceStaged(source.mobID))
            staged.push_back(source);
    }
    if (!staged.empty()) {
        const std::string text = unreadableFormatRecordsText(staged);
        conditions.push_back({text, text,
                              "Playback here is unaffected, but other applications may refuse this file \u2014 re-export "
                              "it if it has to travel."});
    }
    return conditions;
}

// Returns nothing when no condition applies, so an undamaged file shows no banner. With two
// conditions the detail holds both banner sentences, separated by a space, and the hint of the
// first.
std::optional<HeaderBannerText> OpenDamage::headerBanner(const std::optional<std::string>& compositionName,
                                                         const IsSourceStaged& isSourceStaged, const OpenDamage& damage)
{
    const std::vector<Condition> conditions = timelineDamageText(compositionName, isSourceStaged, damage);
    if (conditions.empty())
        return std::nullopt;
    std::vector<std::string> banners;
    for (const Condition& condition : conditions)
        banners.push_back(condition.banner);
    return HeaderBannerText {"Damaged file", joined(banners, " "), conditions.front().hint};
}

std::vector<std::string> OpenDamage::diagnosticLines(const OpenDamage& damage)
{
    std::vector<std::string> lines;
    for (const OpenDiagnostic& diagnostic : damage.diagnostics)
        lines.push_back(diagnostic.line());
    // A guessed sequence has no diagnostic of its own, so its line is added after the recorded
    // ones. The details then show the guess even when the diagnostics list is empty.
    if (damage.sequenceChoice.kind == SequenceChoice::Kind::guessed)
        lines.push_back(fmt::format("Sequence chosen by Turnvale: none of {} candidate sequences declares "
                                    "Usage_TopLevel; picked by slot count",
                                    damage.sequenceChoice.candidateCount));
    return lines;
}

// The sheet counterpart of headerBanner: it is built from the same conditions, so both appear or
// stay away together for the same arguments. It uses the shorter notices, names the file in the
// title and adds the technical lines as the diagnostic.
std::optional<UserFacingFailure> OpenDamage::partialFailure(const std::string& fileName,
                                                            const std::optional<std::string>& compositionName,
                                                            const IsSourceStaged& isSourceStaged,
                                                            const OpenDamage& damage)
{
    const std::vector<Condition> conditions = timelineDamageText(compositionName, isSourceStaged, damage);
    if (conditions.empty())
        return std::nullopt;
    std::vector<std::string> notices;
    for (const Condition& condition : conditions)
        notices.push_back(condition.notice);
    UserFacingFailure failure;
    failure.title = "Part of \u201C" + fileName + "\u201D is damaged";
    failure.message = joined(notices, " ");
    failure.suggestion = conditions.front().hint;
    const std::vector<std::string> lines = diagnosticLines(damage);
    if (!lines.empty())
        failure.diagnostic = joined(lines, "\n");
    return failure;
}

// Merges up to three contributions into one failure. The title comes from the first one present,
// in the order first, second, then the audio notice or count line; the messages are all kept, as
// separate paragraphs. Suggestions and diagnostics are collected only where a contribution has
// them.
std::optional<UserFacingFailure> OpenDamage::damageFailure(const std::optional<UserFacingFailure>& first,
    const std::optional<UserFacingFailure>& second,
    const std::optional<std::pair<std::string, std::string>>& noPlayableAudio,
    const std::optional<std::string>& countLine, const std::optional<std::string>& remedy,
    const std::optional<std::string>& countTitle)
{
    std::optional<std::string> title;
    std::vector<std::string> messages;
    std::vector<std::string> suggestions;
    std::vector<std::string> diagnostics;
    // The loop variable points to an optional, so one dereference gives the optional and a second
    // its failure. Pointers spare a copy of both failures.
    for (const auto* failure : {&first, &second}) {
        if (!*failure)
            continue;
        if (!title)
            title = (*failure)->title;
        messages.push_back((*failure)->message);
        if ((*failure)->suggestion)
            suggestions.push_back(*(*failure)->suggestion);
        if ((*failure)->diagnostic)
            diagnostics.push_back(*(*failure)->diagnostic);
    }
    // The pair holds title and message. It takes precedence over the count line: when no audio can
    // be played, neither countLine nor its remedy is told.
    if (noPlayableAudio) {
        if (!title)
            title = noPlayableAudio->first;
        messages.push_back(noPlayableAudio->second);
    } else if (countLine) {
        if (!title)
            title = countTitle.value_or("Part of this file is damaged");
        messages.push_back(*countLine);
        if (remedy)
            suggestions.push_back(*remedy);
    }
    // Each contribution sets the title if none is set yet, so a missing title means that nothing
    // contributed.
    if (!title)
        return std::nullopt;
    // Drops repeated advice but keeps the order of first appearance, which a set would not.
    // Suggestions A, B, A become "A B".
    std::vector<std::string> uniqueSuggestions;
    for (const std::string& suggestion : suggestions) {
        if (std::find(uniqueSuggestions.begin(), uniqueSuggestions.end(), suggestion) == uniqueSuggestions.end())
            uniqueSuggestions.push_back(suggestion);
    }
    UserFacingFailure failure;
    failure.title = *title;
    failure.message = joined(messages, "\n\n");
    if (!uniqueSuggestions.empty())
        failure.suggestion = joined(uniqueSuggestions, " ");
    if (!diagnostics.empty())
        failure.diagnostic = joined(diagnostics, "\n");
    return failure;
}

// Builds separate lines for the export, one per kind of damage that applies, and an empty list
// when none does. The first three concern the opened file and appear for every export format; the
// last depends on isAAFExport.
std::vector<std::string> OpenDamage::exportNotice(bool isAAFExport, const std::optional<std::string>& compositionName,
                                                  const std::set<std::string>& exportedSourceMobIDs,
                                                  const OpenDamage& damage)
{
    std::vector<std::string> lines;
    if (const auto timeline = timelineDamage(damage.diagnostics)) {
        lines.push_back("Part of the AAF you opened couldn\u2019t be read \u2014 " + damagedRecordPhrase(*timeline)
                        + " \u2014 from this export as well as from the timeline.");
    }
    if (const auto ambiguous = ambiguousTopLevel(damage.diagnostics)) {
        const std::string chosen = hasName(compositionName) ? quoted(*compositionName) + ", the one Turnvale opened"
                                                            : "the one Turnvale opened, which has the most tracks";
        lines.push_back("The AAF you opened has " + countWord(ambiguous->count)
                        + " top-level sequences; this export comes from " + chosen + ".");
    }
    if (damage.sequenceChoice.kind == SequenceChoice::Kind::guessed) {
        const std::string chosen = hasName(compositionName) ? quoted(*compositionName) : "the one with the most tracks";
        lines.push_back("The AAF you opened doesn\u2019t name its delivered sequence, so this export comes from the one "
                        "Turnvale guessed \u2014 " + chosen + ", of " + countWord(damage.sequenceChoice.candidateCount)
                        + " possible \u2014 and the guess may be wrong.");
    }
    // The notice about travelling format records is for AAF exports only, as these copy the opened
    // file's own records.
    if (isAAFExport) {
        std::vector<std::string> calls;
        for (const std::string_view code :
            {keelson::sourcediagnostics::descriptionMissing, keelson::sourcediagnostics::descriptionUnreadable}) {
            for (const DamagedSource& source : damagedSources(code, damage)) {
                // The comparison is exact and the damaged sources carry lower-cased mob ids, so
                // the caller's set must hold lower-cased ids too. Damaged sources that are not
                // part of this export go unmentioned.
                if (exportedSourceMobIDs.contains(source.mobID))
                    calls.push_back(callOf(source));
            }
        }
        if (!calls.empty()) {
            // The verb is part of the subject so that it agrees with the number: one record
            // "travels", two or more "travel".
            const std::string subject = calls.size() == 1
                ? "the damaged format record for " + calls.front() + " travels"
                : "the damaged format records for " + joinedAsList(calls) + " travel";
            lines.push_back("This AAF copies the opened file\u2019s own records, so " + subject
                            + " with it; other applications may refuse the result. A re-export from your editing "
                              "system is the clean fix.");
        }
    }
    return lines;
}

// Complements the last line of exportNotice: that one tells of damaged records copied into the
// AAF, this one of damaged records replaced by a description taken from the media. It looks under
// the same two codes, and describedFromMedia needs lower-cased ids to match.
std::optional<std::string> OpenDamage::describedFromMediaNotice(
    const std::set<std::string>& describedFromMedia, const OpenDamage& damage)
{
    std::vector<std::string> calls;
    for (const std::string_view code :
        {keelson::sourcediagnostics::descriptionMissing, keelson::sourcediagnostics::descriptionUnreadable})
        for (const DamagedSource& source : damagedSources(code, damage))
            if (describedFromMedia.contains(source.mobID))
                calls.push_back(callOf(source));
    if (calls.empty())
        return std::nullopt;
    const std::string subject = calls.size() == 1 ? "the damaged format record for " + calls.front()
                                                  : "the damaged format records for " + joinedAsList(calls);
    return "This AAF describes the sound it embeds from the media as it plays here, in place of " + subject + ".";
}

// Merges the banners that are present, in argument order, so the caller sets the priority by
// position. The title of the first becomes the banner of the whole condition, the details become
// the notice and the recovery hints the hint.
std::optional<OpenDamage::Condition> OpenDamage::condition(const std::optional<HeaderBannerText>& first,
    const std::optional<HeaderBannerText>& second, const std::optional<HeaderBannerText>& third,
    const std::optional<HeaderBannerText>& fourth, const std::optional<HeaderBannerText>& fifth,
    const std::optional<HeaderBannerText>& sixth, const std::optional<HeaderBannerText>& seventh)
{
    std::vector<HeaderBannerText> banners;
    for (const auto* banner : {&first, &second, &third, &fourth, &fifth, &sixth, &seventh}) {
        if (*banner)
            banners.push_back(**banner);
    }
    if (banners.empty())
        return std::nullopt;
    if (banners.size() == 1)
        return Condition {banners.front().title, banners.front().detail, banners.front().recoveryHint};
    std::vector<std::string> details;
    std::vector<std::string> hints;
    for (const HeaderBannerText& banner : banners) {
        details.push_back(banner.detail);
        hints.push_back(banner.recoveryHint);
    }
    // Titles after the first are dropped, but no detail or hint is. Hints go on lines of their own
    // and repeated ones stay, unlike the suggestions in damageFailure.
    return Condition {banners.front().title, joined(details, " "), joined(hints, "\n")};
}

} // namespace turnvale
