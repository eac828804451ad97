#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace testsupport {

// A private scratch folder (mkdtemp, mode 0700) named by its real path, removed
// with its contents; the owner's rights on every folder inside are restored
// first, for tests that take them away. Work a test started may still be
// finishing inside it (a worker's partial file comes and goes while it is
// removed): removal is tried again until the folder is gone, for a few
// seconds at most. Test thread only.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view stem = "turnvale-test")
        : ScratchFolder(std::filesystem::temp_directory_path(), stem)
    {
    }
    // Under `parent` instead, for a bench that measures a given disk.
    ScratchFolder(const std::filesystem::path& parent, std::string_view stem)
    {
        std::string pattern = (parent / (std::string(stem) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = std::filesystem::canonical(pattern);
    }
    ~ScratchFolder()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!removeOnce() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    // True once the folder is gone.
    bool removeOnce() const
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
        return !fs::exists(fs::symlink_status(path_, ignored));
    }

    std::filesystem::path path_;
};

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace testsupport
