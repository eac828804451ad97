#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace testsupport {

// A uniquely named file under the temporary folder holding the given bytes,
// removed when the object goes away. Test thread only.
class TempFile {
public:
    explicit TempFile(std::span<const std::uint8_t> bytes, const std::string& suffix = ".bin");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
