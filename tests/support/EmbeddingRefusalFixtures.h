#pragma once

#include "KeelsonWrite/EmbedPlanFailure.h"
#include "tests/support/LinkedSourceTurnover.h"

#include <string>
#include <vector>

namespace testsupport {

// One way the writer refuses to embed a linked sound, as a turnover whose
// first source ("dialog", on the first track) is refused and whose second
// ("music", a plain PCM source on the second track) is not. Plain value.
struct EmbeddingRefusalFixture {
    std::string name;
    keelsonwrite::EmbedPlanFailure::Refusal refusal;
    LinkedSourceTurnover turnover;
    std::string plainReason; // as the report gives it
};

// A row for every refusal the writer has, but those no open of a turnover can
// reach (see refusalsNoOpenReaches).
std::vector<EmbeddingRefusalFixture> embeddingRefusalFixtures();

// Refusals no opened turnover reaches: the open leaves out of play any
// essence above 768 kHz or 64 channels, far short of the four billion bytes a
// second a PCM descriptor cannot state.
std::vector<keelsonwrite::EmbedPlanFailure::Refusal> refusalsNoOpenReaches();

} // namespace testsupport
