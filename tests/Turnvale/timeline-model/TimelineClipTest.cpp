/*
 * Checks two things about a clip: how it picks the name to display, and how it behaves as a value.
 * The name comes in two steps, resolvePrimaryEssence finding the essence in the document and
 * displayName choosing between clip, essence and a numbered fallback. The second test copies,
 * changes, assigns and moves one clip in sequence, so its later checks depend on the state left by
 * the earlier ones.
 */
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

TEST(TimelineClipTest, PrimaryEssenceAndDisplayName)
{
    TimelineDocument document;
    TimelineEssence named;
    named.name = "Boom";
    named.uniqueName = "Boom.01";
    TimelineEssence onlyName;
    onlyName.name = "Wind";
    onlyName.uniqueName = "";
    document.essences = {named, onlyName};

    const auto reference = [](std::optional<std::int64_t> index) {
        TimelineSourceReference source;
        source.essenceIndex = index;
        return source;
    };
    struct Row {
        const char* name;
        std::optional<std::string> clipName;
        std::vector<TimelineSourceReference> sources;
        const char* expected;
    };
    // The order is clip name, the essence's unique name, its plain name, then "Clip" with the
    // clip's index, which is 4 in these rows. Empty text counts as missing at the first two steps.
    // The document has two essences, so reference 2 is just out of range.
    const std::vector<Row> rows = {
        {"clip name first", "Door slam", {reference(0)}, "Door slam"},
        {"unique name next", std::nullopt, {reference(0)}, "Boom.01"},
        {"empty clip name is skipped", "", {reference(0)}, "Boom.01"},
        {"empty unique name falls to name", std::nullopt, {reference(1)}, "Wind"},
        {"no sources", std::nullopt, {}, "Clip 4"},
        // only the first reference counts, even when a later one is valid
        {"first reference out of range", std::nullopt, {reference(2), reference(0)}, "Clip 4"},
        {"negative reference", std::nullopt, {reference(-1)}, "Clip 4"},
        {"absent reference", std::nullopt, {reference(std::nullopt), reference(0)}, "Clip 4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TimelineClip clip;
        clip.index = 4;
        clip.name = row.clipName;
        clip.sourceReferences = row.sources;
        EXPECT_EQ(clip.displayName(clip.resolvePrimaryEssence(document)), row.expected);
    }
}

// A clip's rarely-present parts live behind a pointer: a copied clip must own
// its own, and clips compare by what they hold, not where it is.
TEST(TimelineClipTest, CopiesOwnTheirGainFadesAndEffect)
{
    TimelineClip original;
    original.fadeIn = TimelineFade{};
    original.fadeIn->durationEditUnits = 10;
    original.renderedEffect.emplace().operationName = "EQ";

    TimelineClip copy = original;
    EXPECT_EQ(copy, original);
    // Equal contents at different addresses show a deep copy; a shared pointer would let the edits
    // below reach the original.
    EXPECT_NE(copy.fadeIn.get(), original.fadeIn.get());
    copy.fadeIn->durationEditUnits = 20;
    copy.renderedEffect->operationName = "Reverb";
    EXPECT_EQ(original.fadeIn->durationEditUnits, 10);
    EXPECT_EQ(original.renderedEffect->operationName, "EQ");
    EXPECT_NE(copy, original);

    // Assignment must replace parts that already hold other values, here 20 and "Reverb".
    copy = original;
    EXPECT_EQ(copy, original);
    // The optional parts mimic std::optional: assigning nullopt clears them, and value() on an
    // empty one throws.
    copy.fadeIn = std::nullopt;
    EXPECT_FALSE(copy.fadeIn);
    EXPECT_NE(copy, original);
    EXPECT_TRUE(original.fadeIn);
    EXPECT_THROW((void)copy.fadeIn.value(), std::bad_optional_access);

    // The move must carry over both states, the cleared fade and the effect that is still set.
    const TimelineClip moved = std::move(copy);
    EXPECT_FALSE(moved.fadeIn);
    EXPECT_EQ(moved.renderedEffect, original.renderedEffect);
    EXPECT_EQ(moved.staticGain, std::nullopt);
}

} // namespace
} // namespace turnvale
