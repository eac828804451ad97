#pragma once

#include <filesystem>

namespace testsupport {

// The shared AAF fixtures (read-only inputs); tests that need them skip when
// the folder is absent.
inline std::filesystem::path aafFixturesFolder()
{
    return std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf";
}

// The generated turnovers among them.
inline std::filesystem::path generatedAAFFixturesFolder()
{
    return aafFixturesFolder() / "generated";
}

} // namespace testsupport
