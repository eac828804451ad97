#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace testsupport {

// The rates a written AAF's sound descriptors store, as another reader meets
// them: for each storage named "C4701" (a SourceMob's EssenceDescription),
// its SampleRate and then, where it has one, its AudioSamplingRate, each as
// the signed numerator and denominator its property stream holds. Reads the
// compound file and the property streams itself, not through the walker.
std::vector<std::pair<std::int32_t, std::int32_t>> writtenSoundRates(const std::filesystem::path& file);

} // namespace testsupport
