#include "Turnvale/shell/FileAccess.h"

namespace turnvale {

FileAccess::FileAccess(std::filesystem::path url, StopAccess stopAccess)
    : url_(std::move(url)), stopAccess_(std::move(stopAccess))
{
}

FileAccess::~FileAccess() { release(); }

void FileAccess::release()
{
    // Test-and-set under the lock; the stop itself runs outside it, once.
    bool wasReleased = false;
    {
        const std::lock_guard guard(lock_);
        wasReleased = released_;
        released_ = true;
    }
    if (!wasReleased && stopAccess_)
        stopAccess_(url_);
}

bool FileAccess::isReleased() const
{
    const std::lock_guard guard(lock_);
    return released_;
}

} // namespace turnvale
