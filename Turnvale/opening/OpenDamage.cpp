/*
 * Turns the diagnostics of a parse into what an open can tell the user about damage. fromParse()
 * copies them and judges from the compositions' usage codes whether the choice of sequence was a
 * guess. The other functions read the stored list back by code and detail key, so those strings
 * are the contract between the parser and this code. timelineDamage() sorts the damaged records
 * into counts, which damagedRecordPhrase() puts into words, while damagedDescriptions() adds
 * diagnostics for sound descriptions that were not reported yet.
 */
#include "Turnvale/opening/OpenDamage.h"
#include "Turnvale/opening/AsciiText.h"
#include "Turnvale/platform/TextJoin.h"

#include "Keelson/model/SourceDiagnostics.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace turnvale {

namespace {

// Text made up of spaces and tabs alone gives an empty string, which splitTrimmed() relies on to
// drop blank pieces.
std::string trimmedSpacesAndTabs(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Blank pieces are dropped: "A, , B" split at ", " gives "A" and "B". The separator must not be
// empty, since the search would then find it at the same place again and the loop would not end.
std::vector<std::string> splitTrimmed(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(separator, start);
        const std::string piece = trimmedSpacesAndTabs(text.substr(start, found == std::string_view::npos ? std::string_view::npos : found - start));
        if (!piece.empty())
            pieces.push_back(piece);
        if (found == std::string_view::npos)
            break;
        start = found + separator.size();
    }
    return pieces;
}

std::optional<std::int64_t> parseSignedDecimal(std::string_view text)
{
    // std::from_chars accepts a minus sign but no plus, so one plus is removed first; the next
    // check refuses "++5".
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12x" stops at the x and is refused, as is a number too
    // large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The result points into the caller's vector, so it holds only while that vector lives and is not
// changed. Null means that no entry has the code.
const OpenDiagnostic* firstWithCode(const std::vector<OpenDiagnostic>& diagnostics, std::string_view code)
{
    for (const OpenDiagnostic& diagnostic : diagnostics) {
        if (diagnostic.code == code)
            return &diagnostic;
    }
    return nullptr;
}

// A missing key and an empty value look the same to the caller.
std::string detailValue(const OpenDiagnostic& diagnostic, const std::string& key)
{
    const auto found = diagnostic.detail.find(key);
    return found == diagnostic.detail.end() ? std::string() : found->second;
}

} // namespace

std::string OpenDiagnostic::line() const
{
    // An empty place is shown as a dash, so the message stays the third part. With code "a.b", no
    // place, message "m" and detail k=v, the line reads "a.b · — · m · k=v".
    std::string text = code + " \u00B7 " + (at.empty() ? std::string("\u2014") : at) + " \u00B7 " + message;
    if (!detail.empty()) {
        std::vector<std::string> pairs;
        for (const auto& [key, value] : detail) // std::map: ascending keys
            pairs.push_back(key + "=" + value);
        text += " \u00B7 " + fmt::format("{}", fmt::join(pairs, ", "));
    }
    return text;
}

std::vector<OpenDiagnostic> OpenDamage::damagedDescriptions(
    const TimelineDocument& document, const HeldSoundFormatLookup& heldFormat, const OpenDamage& told)
{
    std::vector<OpenDiagnostic> diagnostics;
    if (!heldFormat)
        return diagnostics;
    // Seeded with the sources already told, so that none of them is reported twice. The IDs are
    // held in lower case, the form damagedSources() returns.
    std::set<std::string> named;
    for (const DamagedSource& source : damagedSources(keelson::sourcediagnostics::descriptionUnreadable, told))
        named.insert(source.mobID);
    for (std::size_t i = 0; i < document.essences.size(); ++i) {
        const TimelineEssence& essence = document.essences[i];
        if (!essence.sourceMobID)
            continue;
        // The held format is looked up by position in the essences list, not by the essence's own
        // index.
        const DescribedSoundFormat format = describedSoundFormat(essence, heldFormat(static_cast<std::int64_t>(i)));
        // The order matters: an undamaged essence is not entered in the set, so a later damaged
        // one of the same source is still reported. Of several damaged essences that share a
        // source, the first one speaks for all.
        if (!format.isDamaged() || !named.insert(asciiLowercased(*essence.sourceMobID)).second)
            continue;
        OpenDiagnostic diagnostic;
        diagnostic.code = std::string(keelson::sourcediagnostics::descriptionUnreadable);
        diagnostic.message = format.damageText();
        diagnostic.detail = {{std::string(keelson::sourcediagnostics::sourceMobIDKey), *essence.sourceMobID},
            {std::string(keelson::sourcediagnostics::masterNameKey), essence.name.value_or("")}, {"kind", "Sound"}};
        diagnostics.push_back(std::move(diagnostic));
    }
    return diagnostics;
}

OpenDamage OpenDamage::fromParse(const std::vector<keelson::AAFParsedDiagnostic>& diagnostics,
                                 const std::vector<keelson::AAFParsedCompositionInfo>& compositions)
{
    OpenDamage damage;
    damage.diagnostics.reserve(diagnostics.size());
    for (const keelson::AAFParsedDiagnostic& diagnostic : diagnostics)
        damage.diagnostics.push_back({diagnostic.code, diagnostic.at, diagnostic.message, diagnostic.detail});
    std::vector<std::optional<std::string>> usages;
    usages.reserve(compositions.size());
    for (const keelson::AAFParsedCompositionInfo& composition : compositions)
        usages.push_back(composition.usageCode);
    damage.sequenceChoice = choiceFromUsages(usages);
    return damage;
}

// Candidates are the usages that are absent, empty or contain "TopLevel"; if there are none, every
// composition is a candidate. The choice counts as a guess when several candidates remain and none
// declares itself. Two absent usages and one "X" give guessed(2), "X" and "Y" also give
// guessed(2), while one absent usage beside one containing "TopLevel" gives declared.
OpenDamage::SequenceChoice OpenDamage::choiceFromUsages(const std::vector<std::optional<std::string>>& usageCodes)
{
    const auto declaresTopLevel = [](const std::optional<std::string>& usage) {
        return usage && !usage->empty() && usage->find("TopLevel") != std::string::npos;
    };
    std::vector<std::optional<std::string>> candidates;
    for (const auto& usage : usageCodes) {
        if (!usage || usage->empty() || usage->find("TopLevel") != std::string::npos)
            candidates.push_back(usage);
    }
    if (candidates.empty())
        candidates = usageCodes;
    const bool anyDeclared = std::any_of(candidates.begin(), candidates.end(), declaresTopLevel);
    // A single candidate leaves nothing to guess, and neither does an empty list.
    if (candidates.size() > 1 && !anyDeclared)
        return SequenceChoice::guessed(static_cast<std::int64_t>(candidates.size()));
    return SequenceChoice::declared();
}

// One entry is returned for each matching diagnostic, duplicates included. The ID is lowered for
// comparison and the name keeps its spelling.
std::vector<DamagedSource> OpenDamage::damagedSources(std::string_view code, const OpenDamage& damage)
{
    std::vector<DamagedSource> sources;
    for (const OpenDiagnostic& diagnostic : damage.diagnostics) {
        if (diagnostic.code == code)
            sources.push_back(
                {asciiLowercased(detailValue(diagnostic, std::string(keelson::sourcediagnostics::sourceMobIDKey))),
                    detailValue(diagnostic, std::string(keelson::sourcediagnostics::masterNameKey))});
    }
    return sources;
}

std::optional<OpenDamage::AmbiguousTopLevel> OpenDamage::ambiguousTopLevel(const std::vector<OpenDiagnostic>& diagnostics)
{
    const OpenDiagnostic* diagnostic = firstWithCode(diagnostics, "sequence.ambiguous_top_level");
    if (diagnostic == nullptr)
        return std::nullopt;
    AmbiguousTopLevel result;
    result.names = splitTrimmed(detailValue(*diagnostic, "names"), ", ");
    const auto countText = diagnostic->detail.find("count");
    std::optional<std::int64_t> count;
    if (countText != diagnostic->detail.end())
        count = parseSignedDecimal(countText->second);
    // A count that is missing, unreadable or below 1 falls back to the number of names: "0" with
    // two names gives 2.
    result.count = (count && *count >= 1) ? *count : static_cast<std::int64_t>(result.names.size());
    return result;
}

const std::set<std::string>& OpenDamage::componentClassNames()
{
    static const std::set<std::string> names {
        "SourceClip", "Sequence", "OperationGroup", "Filler", "Transition", "ScopeReference",
        "Selector", "NestedScope", "EssenceGroup", "Pulldown", "Timecode", "EdgeCode",
        "Event", "CommentMarker", "DescriptiveMarker", "GPITrigger", "Component", "Segment",
    };
    return names;
}

std::optional<OpenDamage::TimelineDamage> OpenDamage::timelineDamage(const std::vector<OpenDiagnostic>& diagnostics)
{
    const OpenDiagnostic* root = firstWithCode(diagnostics, "sequence.required_object_unreadable");
    if (root == nullptr)
        return std::nullopt;
    const std::vector<std::string> paths = splitTrimmed(detailValue(*root, "paths"), ",");
    // Maps each path to its property diagnostic; the pointers refer to the caller's list, which
    // outlives this call.
    std::map<std::string, const OpenDiagnostic*> propertyByPath;
    for (const OpenDiagnostic& diagnostic : diagnostics) {
        if (diagnostic.code.starts_with("property."))
            propertyByPath.emplace(diagnostic.at, &diagnostic); // the first one counts
    }
    TimelineDamage damage;
    for (const std::string& path : paths) {
        // The root sets a flag and adds to no count, as damagedRecordPhrase() treats it as the
        // loss of the whole timeline.
        if (path == root->at) {
            damage.rootDamaged = true;
            continue;
        }
        const auto found = propertyByPath.find(path);
        const OpenDiagnostic* property = found == propertyByPath.end() ? nullptr : found->second;
        // A path without a property diagnostic has no known class, but it is still counted so that
        // the damage is not lost.
        if (property == nullptr) {
            ++damage.others;
            continue;
        }
        const std::string className = detailValue(*property, "class");
        // The first match wins, so the order decides. This test looks at the property and goes
        // before those on the class, so such a record counts as an effect even when its class is a
        // component. "Sequence" is also in componentClassNames(), and testing it before the clips
        // makes it a track.
        if (property->code == "property.index_unreadable" && detailValue(*property, "pid") == "0x0b03")
            ++damage.effects;
        else if (className.find("Slot") != std::string::npos || className == "Sequence")
            ++damage.tracks;
        else if (componentClassNames().contains(className))
            ++damage.clips;
        else
            ++damage.others;
    }
    // Each listed path sets the flag or raises a count, so this holds only when the list was
    // empty. One record is then assumed, which gives the phrase something to name.
    if (!damage.rootDamaged && damage.tracks == 0 && damage.clips == 0 && damage.effects == 0 && damage.others == 0)
        damage.others = 1;
    return damage;
}

// Expects the root flag or at least one count above zero, as timelineDamage() returns; otherwise
// the list of items would be empty.
std::string OpenDamage::damagedRecordPhrase(const TimelineDamage& damage)
{
    if (damage.rootDamaged)
        return "its timeline record is damaged, so nothing loaded";
    std::vector<std::string> items;
    const auto add = [&items](std::int64_t count, std::string_view noun) {
        if (count >= 1)
            items.push_back(plural(count, noun));
    };
    add(damage.tracks, "track record");
    add(damage.clips, "clip record");
    add(damage.effects, "effect record");
    add(damage.others, "timeline record");
    // The total over all kinds picks the verb: one track and two clips make 3, hence "are".
    const std::int64_t total = damage.tracks + damage.clips + damage.effects + damage.others;
    std::string consequence;
    // A specific consequence is given when one kind alone is damaged. Mixed kinds, and records
    // counted under others, get the general wording at the end.
    const bool onlyEffects = damage.effects > 0 && damage.tracks == 0 && damage.clips == 0 && damage.others == 0;
    const bool onlyTracks = damage.tracks > 0 && damage.clips == 0 && damage.effects == 0 && damage.others == 0;
    const bool onlyClips = damage.clips > 0 && damage.tracks == 0 && damage.effects == 0 && damage.others == 0;
    if (onlyEffects)
        consequence = damage.effects == 1 ? "so its gain or fade isn\u2019t applied" : "so their gain or fade isn\u2019t applied";
    else if (onlyTracks)
        consequence = damage.tracks == 1 ? "so its clips are missing" : "so their clips are missing";
    else if (onlyClips)
        consequence = damage.clips == 1 ? "so that clip is missing" : "so those clips are missing";
    else
        consequence = "so what they held is missing";
    return joinedAsList(items) + " " + (total == 1 ? "is" : "are") + " damaged, " + consequence;
}

// Puts no comma before the "and": "a", "b" and "c" become "a, b and c", and two words become "a
// and b".
std::string joinedAsList(const std::vector<std::string>& words)
{
    if (words.empty())
        return {};
    if (words.size() == 1)
        return words.front();
    std::string text;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += words[i];
    }
    return text + " and " + words.back();
}

} // namespace turnvale
