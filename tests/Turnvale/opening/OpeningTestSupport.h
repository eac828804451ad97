#pragma once

#include "Turnvale/opening/OpenDamage.h"
#include "tests/support/ScratchFolder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace openingtest {

using testsupport::ScratchFolder;
using testsupport::writeBytes;

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::filesystem::path fixturesFolder()
{
    return std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf";
}

inline turnvale::OpenDiagnostic diag(std::string code, std::string at = {}, std::map<std::string, std::string> detail = {})
{
    return {std::move(code), std::move(at), "msg", std::move(detail)};
}

} // namespace openingtest
