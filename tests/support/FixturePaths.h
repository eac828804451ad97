#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

// Skips the test (GoogleTest's skip) when a fixture it needs is absent.
#define REQUIRE_FIXTURE(path)                 \
    if (!std::filesystem::exists(path))       \
    GTEST_SKIP() << "fixture absent: " << (path)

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

// Every .aaf file below the folder, in path order; none when the folder is absent.
inline std::vector<std::filesystem::path> aafFilesBelow(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(folder)) {
        return files;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".aaf") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace testsupport
