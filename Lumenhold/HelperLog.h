#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumenhold {

// The helper's log: each line (beginning "[helper] ") goes to the system log
// and, whole, to standard error; never to standard output. Any thread.
void helperLog(std::string_view line);

// Tests take the lines here instead; pass {} to restore.
void setHelperLogCaptureForTesting(std::function<void(const std::string&)> capture);

} // namespace lumenhold
