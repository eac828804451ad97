#pragma once

#include <string>

namespace turnvale {

// Why an essence was not staged. Plain value; every case but notReady
// carries a detail text.
struct EssenceCacheSkipReason {
    enum class Kind {
        missingMetadata,
        bridgeFailure,
        ioFailure,
        externalPathNotResolved,
        externalContainerUnsupported,
        unsupported,
        notReady,
    };

    Kind kind = Kind::notReady;
    std::string detail;

    static EssenceCacheSkipReason missingMetadata(std::string d) { return {Kind::missingMetadata, std::move(d)}; }
    static EssenceCacheSkipReason bridgeFailure(std::string d) { return {Kind::bridgeFailure, std::move(d)}; }
    static EssenceCacheSkipReason ioFailure(std::string d) { return {Kind::ioFailure, std::move(d)}; }
    static EssenceCacheSkipReason externalPathNotResolved(std::string d) { return {Kind::externalPathNotResolved, std::move(d)}; }
    static EssenceCacheSkipReason externalContainerUnsupported(std::string d) { return {Kind::externalContainerUnsupported, std::move(d)}; }
    static EssenceCacheSkipReason unsupported(std::string d) { return {Kind::unsupported, std::move(d)}; }
    static EssenceCacheSkipReason notReady() { return {Kind::notReady, {}}; }

    // "metadata missing (<detail>)", ..., "essence not ready".
    std::string message() const;

    bool operator==(const EssenceCacheSkipReason&) const = default;
};

} // namespace turnvale
