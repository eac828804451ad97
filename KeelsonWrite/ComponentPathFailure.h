/*
 * Exception that tells why a component path could not be followed, with slot, path and reason as
 * fields beside a ready text. Instances come from the two static factories, since the constructor
 * is private.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace keelsonwrite {

// A dropped clip's component path that leads nowhere the writer can replace.
class ComponentPathFailure : public std::exception {
public:
    enum class Kind { slotNotFound, unresolvable };

    // The path stays empty. The whole text is passed as the reason, and the constructor takes it
    // unchanged as the description.
    static ComponentPathFailure slotNotFound(std::uint32_t slotID)
    {
        return {Kind::slotNotFound, slotID, {}, "slot not found: " + std::to_string(slotID)};
    }
    static ComponentPathFailure unresolvable(std::uint32_t slotID, std::vector<std::int64_t> path, std::string reason)
    {
        return {Kind::unresolvable, slotID, std::move(path), std::move(reason)};
    }

    Kind kind() const noexcept { return kind_; }
    std::uint32_t slotID() const noexcept { return slotID_; }
    const std::vector<std::int64_t>& path() const noexcept { return path_; }
    // For `unresolvable`, the reason; for `slotNotFound`, a short text.
    const std::string& reason() const noexcept { return reason_; }
    const std::string& description() const noexcept { return description_; }
    // Points into description_, so the text lasts only as long as this exception object.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ComponentPathFailure(Kind kind, std::uint32_t slotID, std::vector<std::int64_t> path, std::string reason);

    Kind kind_;
    std::uint32_t slotID_;
    std::vector<std::int64_t> path_;
    std::string reason_;
    std::string description_;
};

} // namespace keelsonwrite
