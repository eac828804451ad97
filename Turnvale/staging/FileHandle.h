#pragma once

#include "Turnvale/platform/UniqueFd.h"

#include <filesystem>

namespace turnvale {

// A read-only handle (O_RDONLY | O_CLOEXEC). Throws std::system_error with the
// system's errno unchanged. Any thread.
UniqueFd openFileHandleForReading(const std::filesystem::path& url);

// Closes the handle; a failure to close is ignored.
void closeFileHandle(UniqueFd& handle);

} // namespace turnvale
