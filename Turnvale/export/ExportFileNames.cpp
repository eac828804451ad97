/*
 * Turns clip names and typed export names into names a file can carry. A clip's name has its
 * control and illegal characters replaced, is trimmed, loses a typed ".wav" and is cut to length;
 * the stem left over gets ".wav" and, where needed, a counter. Names are compared in folded form
 * but written in their own spelling, so the two forms must not be mixed up. UsedFileNames is the
 * shared state: each assignment adds to it, so the order of the plans decides which clip gets the
 * plain name.
 */
#include "Turnvale/export/ExportFileNames.h"

#include "Turnvale/timeline-model/UnicodeText.h"

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

namespace turnvale {

namespace {

// Limits the stem alone, counted after decomposition; the ending comes on top, so "-01.wav" can
// bring a name to 207 units.
constexpr std::int32_t maximumStemUnits = 200;

// The instance belongs to ICU, so callers must not delete it.
const icu::Normalizer2& normalizer(bool decompose)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = decompose ? icu::Normalizer2::getNFDInstance(status)
                                                 : icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || instance == nullptr)
        throw std::runtime_error("ICU normalizer unavailable");
    return *instance;
}

// Counts UTF-16 units after decomposition, so a precomposed "é" counts 2: the letter and its
// accent.
std::int32_t nfdUnits(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = normalizer(true).normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))), status);
    return decomposed.length();
}

bool isIllegalFileNameCharacter(char32_t c)
{
    switch (c) {
    case U'/': case U'\\': case U':': case U'*': case U'?': case U'"':
    case U'<': case U'>': case U'|': case U'\r': case U'\n': case U'\t':
        return true;
    default:
        return false;
    }
}

bool isBidiFormatting(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendUtf8(std::string& out, char32_t c)
{
    icu::UnicodeString one(static_cast<UChar32>(c));
    one.toUTF8String(out);
}

void trimTrailingDotsAndSpaces(std::string& text)
{
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
}

std::string fallbackStem(std::int64_t clipID) { return fmt::format("Clip {}", clipID); }

// Whether `name` ends in `extension` (lower-case ASCII), in any case.
bool endsInExtension(std::string_view name, std::string_view extension)
{
    // Without this the subtraction below would wrap around for a short name.
    if (name.size() < extension.size())
        return false;
    const std::string_view tail = name.substr(name.size() - extension.size());
    return std::equal(tail.begin(), tail.end(), extension.begin(),
        [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

// Clips are often named after their files ("Door slam.wav"); the export adds ".wav"
// itself, so a name that already ends in it keeps one.
void dropWavExtensions(std::string& text)
{
    constexpr std::string_view extension = ".wav";
    // Trimming inside the loop lets the next pass see an ending that stood before a space:
    // "Door.wav .WAV" becomes "Door.wav", then "Door". A text that is exactly ".wav" is left alone
    // by the size test.
    while (text.size() > extension.size() && endsInExtension(text, extension)) {
        text.resize(text.size() - extension.size());
        trimTrailingDotsAndSpaces(text);
    }
}

} // namespace

// Decomposing first makes both spellings of an accent fold alike. Folding can change the length:
// "ß" becomes "ss", so "Straße" and "STRASSE" are one name.
std::string foldFileName(std::string_view name)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = normalizer(true).normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size()))), status);
    text.foldCase(U_FOLD_CASE_DEFAULT);
    const icu::UnicodeString composed = normalizer(false).normalize(text, status);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

std::u32string sanitizeFileNameScalars(std::string_view name)
{
    std::u32string out;
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    for (std::int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        // A scalar above U+FFFF takes two units; a step of one would land in its middle.
        i += U16_LENGTH(c);
        const auto type = u_charType(c);
        const bool replace = type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
                             isBidiFormatting(static_cast<char32_t>(c));
        out.push_back(replace ? U'_' : static_cast<char32_t>(c));
    }
    return out;
}

std::string fileNameStem(std::string_view name, std::int64_t clipID)
{
    std::string text;
    for (const char32_t c : sanitizeFileNameScalars(name)) {
        if (isIllegalFileNameCharacter(c))
            text.push_back('_');
        else
            appendUtf8(text, c);
    }
    // Line breaks and tabs have become "_" by now and stay: "Door" plus a newline gives "Door_".
    text = std::string(trimWhitespaceAndNewlines(text));
    std::size_t leadingDots = 0;
    while (leadingDots < text.size() && text[leadingDots] == '.')
        ++leadingDots;
    text.erase(0, leadingDots);
    trimTrailingDotsAndSpaces(text);
    dropWavExtensions(text);
    // Tested after the ".wav" step, which can use up the rest of a name: ". .wav" loses its dot,
    // then its extension, then the space, and clip 7 becomes "Clip 7".
    if (text.empty())
        return fallbackStem(clipID);
    if (nfdUnits(text) <= maximumStemUnits)
        return text;

    std::string cut;
    std::int32_t units = 0;
    // Cutting between clusters keeps an accent with its letter. With 199 units used, a cluster of
    // 2 no longer fits and the stem ends at 199.
    for (const std::string_view cluster : graphemeClusters(text)) {
        const std::int32_t clusterUnits = nfdUnits(cluster);
        if (units + clusterUnits > maximumStemUnits)
            break;
        units += clusterUnits;
        cut += cluster;
    }
    // The cut can expose a dot or space from the middle of the name. If even the first cluster was
    // too long, nothing is left and the fallback steps in.
    trimTrailingDotsAndSpaces(cut);
    return cut.empty() ? fallbackStem(clipID) : cut;
}

// With nothing used yet, clips "Kick", "kick" and "Kick" become "Kick.wav", "kick-01.wav" and
// "Kick-02.wav".
ClipExportPlan assignUniqueFileName(ClipExportPlan plan, UsedFileNames& used)
{
    const std::string stem = fileNameStem(plan.clipName, plan.clipID);
    // The suffixes are ASCII that neither folds nor composes with what goes
    // before it, so a candidate's folded form is the folded stem + its suffix.
    const std::string foldedStem = foldFileName(stem);
    std::string folded = foldedStem + ".wav";
    // The insertion is test and record in one: its second value is false when the name was there
    // already.
    if (used.folded_.insert(folded).second) {
        plan.fileName = stem + ".wav";
        return plan;
    }
    // Names only ever join the used ones, so every counter a stem of this
    // folded form has passed is still used.
    std::int64_t& counter = used.nextCounter_.try_emplace(foldedStem, 1).first->second;
    for (;; ++counter) {
        folded = fmt::format("{}-{:02d}.wav", foldedStem, counter);
        if (used.folded_.insert(folded).second)
            break;
    }
    plan.fileName = fmt::format("{}-{:02d}.wav", stem, counter);
    // Moves past the number just given, and only after the file name was built from it.
    ++counter;
    return plan;
}

// Works on a copy, so the caller's `taken` does not change.
std::vector<ClipExportPlan> renameForKeepBoth(std::vector<ClipExportPlan> plans, const UsedFileNames& taken)
{
    UsedFileNames working = taken;
    for (auto& plan : plans)
        plan = assignUniqueFileName(std::move(plan), working);
    return plans;
}

std::vector<std::string> conflictingFileNames(const std::vector<ClipExportPlan>& plans, const UsedFileNames& taken)
{
    std::vector<std::string> clashes;
    for (const auto& plan : plans)
        if (taken.contains(foldFileName(plan.fileName)))
            clashes.push_back(plan.fileName);
    return clashes;
}

std::string aafExportItemName(std::string_view typed, bool bundle)
{
    constexpr std::string_view extension = ".aaf";
    // Every ".aaf" at the end goes, the last one typed kept for the file.
    std::string_view stem = typed;
    std::optional<std::string_view> typedExtension;
    // "Mix.AAF.aaf" loses both endings and comes back as "Mix.aaf", or as "Mix" for a bundle.
    while (endsInExtension(stem, extension)) {
        const std::string_view shorter = stem.substr(0, stem.size() - extension.size());
        // Looks ahead before removing: ".aaf" would leave nothing and "..aaf" a lone ".", so both
        // come back as typed.
        if (trimWhitespaceAndNewlines(shorter).empty() || shorter == "." || shorter == "..")
            return std::string(typed);
        if (!typedExtension)
            typedExtension = stem.substr(shorter.size());
        stem = shorter;
    }
    if (bundle)
        return std::string(stem);
    // White space alone names nothing, so nothing is added to it.
    if (trimWhitespaceAndNewlines(stem).empty())
        return std::string(typed);
    return std::string(stem) + std::string(typedExtension.value_or(extension));
}

std::string bundleAAFFileName(std::string_view folderName) { return aafExportItemName(folderName, false); }

} // namespace turnvale
