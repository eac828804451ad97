#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

namespace turnvale {

// Read access to one file the user chose, given back exactly once: by
// release() or, failing that, when the last reference goes. There is no
// sandbox on Linux, so giving access back does nothing but call the optional
// stop action (tests count it). Shared by reference (std::shared_ptr);
// release from any thread, from several at once.
class InputGrant final {
public:
    using StopAccess = std::function<void(const std::filesystem::path&)>;

    explicit InputGrant(std::filesystem::path url, StopAccess stopAccess = {});
    ~InputGrant();
    InputGrant(const InputGrant&) = delete;
    InputGrant& operator=(const InputGrant&) = delete;

    const std::filesystem::path& url() const { return url_; }
    void release();
    bool isReleased() const;

private:
    const std::filesystem::path url_;
    const StopAccess stopAccess_;
    mutable std::mutex lock_;
    bool released_ = false;
};

} // namespace turnvale
