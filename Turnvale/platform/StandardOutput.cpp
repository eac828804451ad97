#include "Turnvale/platform/StandardOutput.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace turnvale {

void writeStandardOutputLine(std::string_view line)
{
    static std::mutex mutex;
    std::string text(line);
    text.push_back('\n');
    std::lock_guard guard(mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace turnvale
