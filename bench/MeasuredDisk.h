#pragma once

// The disk a writing bench measures: $TURNVALE_BENCH_DIR when set, else the
// temporary folder. The bench's files go in a scratch folder made there.

#include "tests/support/ScratchFolder.h"

#include <cstdlib>
#include <filesystem>

namespace benchdisk {

inline std::filesystem::path measuredDisk()
{
    const char* dir = std::getenv("TURNVALE_BENCH_DIR");
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

// One scratch folder on the measured disk for the whole run, removed at exit.
inline const std::filesystem::path& runFolder()
{
    static const testsupport::ScratchFolder folder(measuredDisk(), "turnvale-bench");
    return folder.path();
}

} // namespace benchdisk
