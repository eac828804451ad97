/*
 * Checks the class kind table from three sides: the ancestor relation, the mapping between kinds
 * and AUIDs in both directions, and the names.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Keelson/model/AAFClassKind.h"
#include "tests/support/ModelFileBuilder.h"

namespace keelson {
namespace {

using testsupport::testAUID;

TEST(AAFClassKindTest, ParentsAndNames) {
    struct Row {
        AAFClassKind kind;
        AAFClassKind ancestor;
        bool isA;
    };
    using K = AAFClassKind;
    // The true rows cover direct parents, ancestors several levels up, and a kind compared with
    // itself. The false rows cover siblings and the reversed direction, such as mob against
    // compositionMob.
    const std::vector<Row> rows = {
        {K::sourceClip, K::sourceReference, true}, {K::sourceClip, K::segment, true},
        {K::sourceClip, K::component, true},       {K::transition, K::segment, false},
        {K::transition, K::component, true},       {K::descriptiveMarker, K::event, true},
        {K::pcmDescriptor, K::soundDescriptor, true}, {K::waveDescriptor, K::soundDescriptor, false},
        {K::importDescriptor, K::physicalDescriptor, true}, {K::cdciDescriptor, K::fileDescriptor, true},
        {K::tapeDescriptor, K::fileDescriptor, false}, {K::compositionMob, K::mob, true},
        {K::mob, K::compositionMob, false},        {K::timelineMobSlot, K::mobSlot, true},
        {K::constantValue, K::parameter, true},    {K::controlPoint, K::parameter, false},
        {K::taggedValueDef, K::definitionObject, true}, {K::header, K::object, true},
        {K::object, K::component, false},          {K::segment, K::segment, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(aafClassIsA(row.kind, row.ancestor), row.isA)
            << aafClassName(row.kind) << " of " << aafClassName(row.ancestor);
    }
    // every class AUID is distinct and maps back to its class
    int withAUID = 0;
    // Counting from zero relies on the enumerators being contiguous. The round trip also proves
    // distinctness: if two kinds shared an AUID, the reverse lookup could return only one of them
    // and the other would fail.
    for (int i = 0; i < aafClassKindCount; ++i) {
        const auto kind = static_cast<AAFClassKind>(i);
        if (const auto auid = aafClassAUID(kind)) {
            ++withAUID;
            EXPECT_EQ(aafClassKindForAUID(*auid), kind) << aafClassName(kind);
        }
    }
    // Kinds without an AUID are skipped above, so this count catches an entry that silently gains
    // or loses one.
    EXPECT_EQ(withAUID, 63);
    EXPECT_EQ(aafClassAUID(K::header)->description(), "0d010101-0101-2f00-060e-2b3402060101");
    EXPECT_EQ(aafClassAUID(K::rootObject)->description(), "b3b398a5-1c90-11d4-8053-080036210804");
    EXPECT_EQ(aafClassName(K::waveDescriptor), "WAVEDescriptor");
    EXPECT_EQ(aafClassName(K::object), "AAFObject");
    EXPECT_EQ(aafClassKindForAUID(testAUID(1)), std::nullopt);
}

} // namespace
} // namespace keelson
