/*
 * Carries a failure kind, an optional detail and a finished sentence as one throwable value. The
 * converting constructor is private, so callers go through the static factories. Only
 * rootIdentityUnavailable takes a detail; the other kinds leave it empty.
 */
#pragma once

#include <exception>
#include <string>

namespace turnvale {

// Why a staging folder could not be established. description() is the text
// shown to the user (inside the extractor's own message).
class EssenceCacheActivationError final : public std::exception {
public:
    enum class Kind { rootIdentityUnavailable, terminating, unavailable, rootAlreadyExists };

    static EssenceCacheActivationError rootIdentityUnavailable(std::string detail)
    {
        return EssenceCacheActivationError(Kind::rootIdentityUnavailable, std::move(detail));
    }
    static EssenceCacheActivationError terminating() { return EssenceCacheActivationError(Kind::terminating, {}); }
    static EssenceCacheActivationError unavailable() { return EssenceCacheActivationError(Kind::unavailable, {}); }
    static EssenceCacheActivationError rootAlreadyExists() { return EssenceCacheActivationError(Kind::rootAlreadyExists, {}); }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const std::string& description() const { return description_; }
    // The pointer leads into description_, so it is valid only while this exception object lives
    // and is not assigned to.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    EssenceCacheActivationError(Kind kind, std::string detail);

    Kind kind_;
    std::string detail_;
    std::string description_;
};

} // namespace turnvale
