#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keelsonwrite {

// One progress report of a subset export. Immutable value; any thread.
class AAFSubsetProgress {
public:
    enum class Phase {
        planning,  // 0 and 0, before any work
        copying,   // bytes copied so far and the copy pass's total
        finishing, // once, both numbers the bytes copied, before the move into place
    };

    // The raw text of a phase, and the phase of a raw text (none for any other).
    static std::string_view rawValue(Phase phase);
    static std::optional<Phase> phaseFromRaw(std::string_view raw);

    AAFSubsetProgress(Phase phase, std::uint64_t bytesCopied, std::uint64_t totalBytes)
        : phase_(phase), bytesCopied_(bytesCopied), totalBytes_(totalBytes) {}

    Phase phase() const { return phase_; }
    std::uint64_t bytesCopied() const { return bytesCopied_; }
    std::uint64_t totalBytes() const { return totalBytes_; }

    bool operator==(const AAFSubsetProgress&) const = default;

private:
    Phase phase_;
    std::uint64_t bytesCopied_;
    std::uint64_t totalBytes_;
};

} // namespace keelsonwrite
