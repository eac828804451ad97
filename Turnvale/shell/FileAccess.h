#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

namespace turnvale {

// Access to one file or folder the user chose, given back exactly once: by
// release() or, failing that, when the last reference goes. The program reads
// and writes with the user's own permissions, so giving access back does
// nothing but call the optional stop action (tests count it). Shared by
// reference (std::shared_ptr); release from any thread, from several at once.
class FileAccess final {
public:
    using StopAccess = std::function<void(const std::filesystem::path&)>;

    explicit FileAccess(std::filesystem::path url, StopAccess stopAccess = {});
    ~FileAccess();
    FileAccess(const FileAccess&) = delete;
    FileAccess& operator=(const FileAccess&) = delete;

    const std::filesystem::path& url() const { return url_; }
    void release();
    bool isReleased() const;

private:
    const std::filesystem::path url_;
    const StopAccess stopAccess_;
    mutable std::mutex lock_;
    bool released_ = false;
};

// An opened file's access: carried by its open, then by its session, and
// released when that ends.
using InputGrant = FileAccess;
// An export destination's access: released by whichever path ends the export.
using OutputScope = FileAccess;

} // namespace turnvale
