/*
 * Gives the export tests a temporary folder to fill and a way to read files back as bytes. file()
 * and folder() take names relative to that folder and create the missing parents.
 */
#pragma once

#include "tests/support/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <system_error>
#include <vector>

namespace turnvale::exporttest {

// A fresh folder under the temporary folder, by its real path, removed (with
// permissions restored) when the test ends.
struct ScratchFolder {
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path file(const std::string& name, const std::string& contents = "x") const
    {
        const auto p = path / name;
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the contents are on file
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    std::filesystem::path folder(const std::string& name) const
    {
        const auto p = path / name;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    testsupport::ScratchFolder folder_{"turnvale-export"};

public:
    // Must stay declared after folder_: members are initialised in declaration order, and this one
    // reads folder_.
    const std::filesystem::path path = folder_.path();
};

inline std::vector<unsigned char> readAll(const std::filesystem::path& p)
{
    // A file that cannot be opened reads as empty.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace turnvale::exporttest
