/*
 * Gives a file's access back at most once per object, whether release() is called early or left to
 * the destructor. Both classes pass their own mutex, flag, callback and path to one shared helper,
 * so a release behaves the same for reading and for writing.
 */
#include "Turnvale/shell/InputGrant.h"
#include "Turnvale/shell/OutputScope.h"

namespace turnvale {

namespace {

// Test-and-set under the lock; the stop itself runs outside it, once.
template <typename StopAccess>
void releaseOnce(std::mutex& lock, bool& released, const StopAccess& stopAccess, const std::filesystem::path& url)
{
    bool wasReleased = false;
    {
        const std::lock_guard guard(lock);
        wasReleased = released;
        released = true;
    }
    // The flag is already set here, so with an empty callback isReleased() still answers true. A
    // second caller may return while the first is still inside the callback.
    if (!wasReleased && stopAccess)
        stopAccess(url);
}

} // namespace

InputGrant::InputGrant(std::filesystem::path url, StopAccess stopAccess)
    : url_(std::move(url)), stopAccess_(std::move(stopAccess))
{
}

InputGrant::~InputGrant() { release(); }

void InputGrant::release() { releaseOnce(lock_, released_, stopAccess_, url_); }

bool InputGrant::isReleased() const
{
    const std::lock_guard guard(lock_);
    return released_;
}

OutputScope::OutputScope(std::filesystem::path url, StopAccess stopAccess)
    : url_(std::move(url)), stopAccess_(std::move(stopAccess))
{
}

OutputScope::~OutputScope() { release(); }

void OutputScope::release() { releaseOnce(lock_, released_, stopAccess_, url_); }

bool OutputScope::isReleased() const
{
    const std::lock_guard guard(lock_);
    return released_;
}

} // namespace turnvale
