#pragma once

#include "Keelson/parse/AAFParsedCompositionInfo.h"
#include "Keelson/storage/AAFParsedDiagnostic.h"
#include "Turnvale/opening/HeaderBannerText.h"
#include "Turnvale/timeline-model/DescribedSoundFormat.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace turnvale {

struct UserFacingFailure;

// One diagnostic of the parse as the opened document keeps it (without layer).
struct OpenDiagnostic {
    std::string code;
    std::string at; // object path, or empty
    std::string message;
    std::map<std::string, std::string> detail;

    bool operator==(const OpenDiagnostic&) const = default;

    // code · at (or —) · message [· key=value, ... in key order]
    std::string line() const;
};

// A source whose format record (essence descriptor) is damaged.
struct DamagedSource {
    std::string mobID; // lower-cased; empty when the diagnostic named none
    std::string name;  // master clip name; empty when unknown
    bool operator==(const DamagedSource&) const = default;
};

// The damage found while opening a document, kept for its whole life. Plain
// value; the analysis and the texts are pure functions of it. Any thread.
struct OpenDamage {
    struct SequenceChoice {
        enum class Kind { guessed, declared };
        Kind kind = Kind::declared;
        std::int64_t candidateCount = 0; // guessed only

        static SequenceChoice guessed(std::int64_t count) { return {Kind::guessed, count}; }
        static SequenceChoice declared() { return {Kind::declared, 0}; }
        bool operator==(const SequenceChoice&) const = default;
    };

    struct TimelineDamage {
        bool rootDamaged = false;
        std::int64_t tracks = 0;
        std::int64_t clips = 0;
        std::int64_t effects = 0;
        std::int64_t others = 0;
        bool operator==(const TimelineDamage&) const = default;
    };

    // One explained condition for banners, notices and sheets.
    struct Condition {
        std::string banner;
        std::string notice;
        std::string hint;
        bool operator==(const Condition&) const = default;
    };

    struct AmbiguousTopLevel {
        std::int64_t count = 0;
        std::vector<std::string> names;
        bool operator==(const AmbiguousTopLevel&) const = default;
    };

    // Is the source with this lower-cased mob id staged (its audio cached)?
    using IsSourceStaged = std::function<bool(const std::string&)>;

    std::vector<OpenDiagnostic> diagnostics;
    SequenceChoice sequenceChoice = SequenceChoice::declared();

    bool operator==(const OpenDamage&) const = default;

    static OpenDamage fromParse(const std::vector<keelson::AAFParsedDiagnostic>& diagnostics,
                                const std::vector<keelson::AAFParsedCompositionInfo>& compositions);
    static SequenceChoice choiceFromUsages(const std::vector<std::optional<std::string>>& usageCodes);
    static std::vector<DamagedSource> damagedSources(std::string_view code, const OpenDamage& damage);
    static std::optional<AmbiguousTopLevel> ambiguousTopLevel(const std::vector<OpenDiagnostic>& diagnostics);
    static std::optional<TimelineDamage> timelineDamage(const std::vector<OpenDiagnostic>& diagnostics);
    static std::string damagedRecordPhrase(const TimelineDamage& damage);
    // The 18 AAF class names counted as clip records.
    static const std::set<std::string>& componentClassNames();

    // Texts for the user (U+2019, U+201C/U+201D and U+2014 as written).
    static std::vector<Condition> timelineDamageText(const std::optional<std::string>& compositionName,
                                                     const IsSourceStaged& isSourceStaged, const OpenDamage& damage);
    static std::optional<HeaderBannerText> headerBanner(const std::optional<std::string>& compositionName,
                                                        const IsSourceStaged& isSourceStaged, const OpenDamage& damage);
    static std::optional<UserFacingFailure> partialFailure(const std::string& fileName,
                                                           const std::optional<std::string>& compositionName,
                                                           const IsSourceStaged& isSourceStaged,
                                                           const OpenDamage& damage);
    static std::vector<std::string> diagnosticLines(const OpenDamage& damage);
    // The essences whose description gives no usable sample rate, channel
    // count or sample size while their staged media (`heldFormat` of the
    // essence's index) holds its own (describedSoundFormat's rule): the
    // session plays them as the media holds them, read from the audio
    // itself, and their format records are told as damaged, one diagnostic
    // per source, as a record that does not read. A source `told` already
    // names as such is not named again.
    static std::vector<OpenDiagnostic> damagedDescriptions(
        const TimelineDocument& document, const HeldSoundFormatLookup& heldFormat, const OpenDamage& told);
    // `countTitle` names the notice of a count line; "Part of this file is
    // damaged" when absent.
    static std::optional<UserFacingFailure> damageFailure(const std::optional<UserFacingFailure>& first,
        const std::optional<UserFacingFailure>& second,
        const std::optional<std::pair<std::string, std::string>>& noPlayableAudio,
        const std::optional<std::string>& countLine, const std::optional<std::string>& remedy,
        const std::optional<std::string>& countTitle = std::nullopt);
    static std::vector<std::string> exportNotice(bool isAAFExport, const std::optional<std::string>& compositionName,
                                                 const std::set<std::string>& exportedSourceMobIDs,
                                                 const OpenDamage& damage);
    // For an AAF export that writes the format of `describedFromMedia`'s
    // sources from their media: the line naming those of them whose record
    // is damaged; none when no such source is.
    static std::optional<std::string> describedFromMediaNotice(
        const std::set<std::string>& describedFromMedia, const OpenDamage& damage);
    static std::optional<Condition> condition(const std::optional<HeaderBannerText>& first,
        const std::optional<HeaderBannerText>& second, const std::optional<HeaderBannerText>& third,
        const std::optional<HeaderBannerText>& fourth = std::nullopt,
        const std::optional<HeaderBannerText>& fifth = std::nullopt,
        const std::optional<HeaderBannerText>& sixth = std::nullopt,
        const std::optional<HeaderBannerText>& seventh = std::nullopt);

    static std::string ambiguousTopLevelText(std::int64_t count, const std::optional<std::string>& name);
    static std::string guessedSequenceText(std::int64_t count, const std::optional<std::string>& name);
    static std::string unreadableFormatRecordsText(const std::vector<DamagedSource>& sources);
};

// "", "a", "a and b", "a, b and c".
std::string joinedAsList(const std::vector<std::string>& words);

} // namespace turnvale
