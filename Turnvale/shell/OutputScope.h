#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

namespace turnvale {

// Access to an export destination, given back exactly once: by release() or
// when the last reference goes. As InputGrant: no sandbox, so only the
// optional stop action runs. Release from any thread.
class OutputScope final {
public:
    using StopAccess = std::function<void(const std::filesystem::path&)>;

    explicit OutputScope(std::filesystem::path url, StopAccess stopAccess = {});
    ~OutputScope();
    OutputScope(const OutputScope&) = delete;
    OutputScope& operator=(const OutputScope&) = delete;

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
