/*
 * Writes whole lines to standard output, or hands them to a sink the current thread has set.
 */
#include "Turnvale/platform/StandardOutput.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace turnvale {

namespace {

thread_local std::function<void(std::string_view)>* heldLines = nullptr;

} // namespace

void writeHeldLine(std::string_view line)
{
    static std::mutex mutex;
    std::string text(line);
    // The line feed joins the text first, so one fwrite under the lock carries both.
    text.push_back('\n');
    std::lock_guard guard(mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void writeStandardOutputLine(std::string_view line)
{
    if (heldLines != nullptr)
        return (*heldLines)(line);
    writeHeldLine(line);
}

ThreadLineHold::ThreadLineHold(std::function<void(std::string_view)> sink) : sink_(std::move(sink))
{
    // Points into this object, so the hold must end on the thread that made it.
    heldLines = &sink_;
}

ThreadLineHold::~ThreadLineHold() { heldLines = nullptr; }

} // namespace turnvale
