#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace keelsonwrite {

// The embedding plan's refusal of the supplied media or of an essence it cannot
// embed. Fields not used by a case are empty.
class EmbedPlanFailure : public std::exception {
public:
    enum class Kind { missingMedia, unexpectedMedia, unreadableMedia, formatMismatch, lengthMismatch, notEmbeddable };

    static EmbedPlanFailure missingMedia(std::vector<std::string> mobIDHexes);
    static EmbedPlanFailure unexpectedMedia(std::vector<std::string> texts);
    static EmbedPlanFailure unreadableMedia(std::string mobIDHex, std::string path, std::string reason);
    static EmbedPlanFailure formatMismatch(std::string mobIDHex, std::string field, std::string declared,
                                           std::string supplied);
    static EmbedPlanFailure lengthMismatch(std::string mobIDHex, std::int64_t declaredSamples, std::int64_t suppliedFrames);
    static EmbedPlanFailure notEmbeddable(std::string mobIDHex, std::string reason);

    Kind kind() const noexcept { return kind_; }
    // missingMedia and unexpectedMedia.
    const std::vector<std::string>& texts() const noexcept { return texts_; }
    const std::string& mobIDHex() const noexcept { return mobIDHex_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& reason() const noexcept { return reason_; }
    const std::string& field() const noexcept { return field_; }
    const std::string& declared() const noexcept { return declared_; }
    const std::string& supplied() const noexcept { return supplied_; }
    std::int64_t declaredSamples() const noexcept { return declaredSamples_; }
    std::int64_t suppliedFrames() const noexcept { return suppliedFrames_; }

    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit EmbedPlanFailure(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::vector<std::string> texts_;
    std::string mobIDHex_, path_, reason_, field_, declared_, supplied_;
    std::int64_t declaredSamples_ = 0;
    std::int64_t suppliedFrames_ = 0;
    std::string description_;
};

} // namespace keelsonwrite
