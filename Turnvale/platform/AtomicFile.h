#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace turnvale {

// Writes `bytes` to a new private file (mode 0600, O_EXCL) beside `path` and
// renames it over `path`, so a reader sees either the old file or the whole
// new one. Replacing by rename never writes into the item that stood at the
// name (a hard link to someone's file stays intact). Throws std::system_error;
// the temporary file is removed on failure. Any thread.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace turnvale
