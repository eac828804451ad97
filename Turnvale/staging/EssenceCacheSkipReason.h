#pragma once

#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
        // The linked essence names no file to look for.
        noExternalPath,
        // The media is there but is not sound this program reads: a linked
        // file that cannot be read, is no regular file or holds no sound
        // that decodes, or embedded sound that does not decode.
        mediaUnreadable,
        // The linked path is a symbolic link that loops back on itself.
        linkLoop,
        // The linked file was replaced while it was being staged.
        mediaChanged,
    };

    // The details of missingMetadata: what the essence's description lacks.
    static constexpr std::string_view embeddingUnsaid = "essence.isEmbedded is nil";
    static constexpr std::string_view lengthUnsaid = "essence.lengthSamplesPerChannel";
    static constexpr std::string_view lengthZero = "essence.lengthSamplesPerChannel == 0";

    Kind kind = Kind::notReady;
    std::string detail;
    // Where a linked file was found that did not stage; empty when none was.
    std::string foundAt = {};
    // The described values that kept sound whose description is its only
    // record from staging (unusableValues); empty when none did.
    std::vector<TimelineDescriptorRejection> unusableFormat = {};
    // For a length that kept such sound from staging: the length as the file
    // writes it; none where it does not carry one.
    std::optional<std::int64_t> writtenLength = std::nullopt;

    static EssenceCacheSkipReason missingMetadata(std::string d) { return {Kind::missingMetadata, std::move(d), {}}; }
    static EssenceCacheSkipReason bridgeFailure(std::string d) { return {Kind::bridgeFailure, std::move(d), {}}; }
    static EssenceCacheSkipReason ioFailure(std::string d) { return {Kind::ioFailure, std::move(d), {}}; }
    static EssenceCacheSkipReason externalPathNotResolved(std::string d) { return {Kind::externalPathNotResolved, std::move(d), {}}; }
    static EssenceCacheSkipReason externalContainerUnsupported(std::string d) { return {Kind::externalContainerUnsupported, std::move(d), {}}; }
    static EssenceCacheSkipReason unsupported(std::string d) { return {Kind::unsupported, std::move(d), {}}; }
    static EssenceCacheSkipReason notReady() { return {Kind::notReady, {}}; }
    static EssenceCacheSkipReason noExternalPath() { return {Kind::noExternalPath, "no path on essence", {}}; }
    static EssenceCacheSkipReason mediaUnreadable(std::string d) { return {Kind::mediaUnreadable, std::move(d), {}}; }
    static EssenceCacheSkipReason linkLoop(std::string path) { return {Kind::linkLoop, std::move(path), {}}; }
    static EssenceCacheSkipReason mediaChanged(std::string path) { return {Kind::mediaChanged, std::move(path), {}}; }

    // "metadata missing (<detail>)", ..., "essence not ready": staging's own
    // words, for its log.
    std::string message() const;

    // What a user is told: the plain words of what it says of the media
    // (mediaTroubleWords), the detail after them in parentheses.
    std::string words() const;

    // What the reason says of the media, the one place that sorts staging's
    // reasons: only a file that is not there is missing; one that is there
    // but does not read as sound, or an essence that names no file, is not;
    // sound held in the file whose description gives no usable format is
    // told by that format.
    MediaTrouble trouble() const;

    bool operator==(const EssenceCacheSkipReason&) const = default;
};

} // namespace turnvale
