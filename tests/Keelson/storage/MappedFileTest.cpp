#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Keelson/storage/MappedFile.h"
#include "tests/support/TempFile.h"

namespace keelson {
namespace {

std::vector<std::uint8_t> patternBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// Prefetching is only a hint: any range, even past the end or of a file that
// shrank under the mapping, leaves the bytes read afterwards as they were.
TEST(MappedFilePrefetch, AnyRangeLeavesTheBytesAsTheyAre) {
    const std::vector<std::uint8_t> bytes = patternBytes(300 * 1024);
    const testsupport::TempFile file(bytes);
    const auto mapped = MappedFile::open(file.path());
    ASSERT_TRUE(mapped->isMapped());
    const std::uint64_t size = bytes.size();
    const std::uint64_t ranges[][2] = {
        {0, size}, {4097, 70000}, {size - 1, 1}, {size, 10}, {size + 4096, 4096}, {0, ~std::uint64_t{0}}, {5, 0}};
    for (const auto& range : ranges) {
        mapped->prefetch(range[0], range[1]);
    }
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped->bytes().begin()));

    const auto inMemory = MappedFile::fromBytes(bytes);
    inMemory->prefetch(0, size);
    EXPECT_EQ(inMemory->bytes()[1000], bytes[1000]);

    // Shrunk on disk: the hint must not raise SIGBUS for the missing pages.
    ASSERT_EQ(::truncate(file.path().c_str(), 4096), 0);
    mapped->prefetch(0, size);
    std::uint8_t first[16] = {};
    EXPECT_EQ(mapped->readAt(0, first, sizeof first), sizeof first);
    EXPECT_EQ(first[5], bytes[5]);
}

// Resident kilobytes of this process's mapping that starts at `address`, from
// smaps; -1 when there is none.
long residentKiB(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        char* end = nullptr;
        const std::uintptr_t begin = std::strtoull(line.c_str(), &end, 16);
        if (end != line.c_str() && *end == '-') {
            if (inside) break;
            inside = begin == at;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            return std::strtol(line.c_str() + 4, nullptr, 10);
        }
    }
    return -1;
}

// Dropping the resident pages loses nothing: the mapping reads the file again.
TEST(MappedFileResidentPages, ReleasedPagesReadBackTheSameBytes) {
    const std::vector<std::uint8_t> bytes = patternBytes(1024 * 1024);
    const testsupport::TempFile file(bytes);
    const auto mapped = MappedFile::open(file.path());
    ASSERT_TRUE(mapped->isMapped());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped->bytes().begin()));
    EXPECT_GE(residentKiB(mapped->bytes().data()), 1024);
    mapped->releaseResidentPages();
    EXPECT_EQ(residentKiB(mapped->bytes().data()), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped->bytes().begin()));
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file opened again while it is still mapped shares the mapping only while
// that shows exactly what a new mapping would: the same file at the same size.
TEST(MappedFileSharing, OnlyTheSameFileAtTheSameSizeSharesALiveMapping) {
    const std::vector<std::uint8_t> bytes = patternBytes(64 * 1024);
    const testsupport::TempFile file(bytes);
    const auto first = MappedFile::open(file.path());
    ASSERT_TRUE(first->isMapped());
    EXPECT_EQ(MappedFile::open(file.path()), first);

    // Rewritten in place at the same size: the shared mapping shows the new bytes.
    std::vector<std::uint8_t> rewritten = bytes;
    std::reverse(rewritten.begin(), rewritten.end());
    writeFile(file.path(), rewritten);
    const auto again = MappedFile::open(file.path());
    EXPECT_EQ(again, first);
    EXPECT_TRUE(std::equal(rewritten.begin(), rewritten.end(), again->bytes().begin()));

    // Grown: a mapping of its own, of the new size; the old one is untouched.
    std::vector<std::uint8_t> grown = rewritten;
    grown.resize(grown.size() + 5000, 0x5A);
    writeFile(file.path(), grown);
    const auto larger = MappedFile::open(file.path());
    EXPECT_NE(larger, first);
    EXPECT_EQ(larger->size(), grown.size());
    EXPECT_EQ(first->size(), bytes.size());

    // Replaced by another file of the same size under the same name.
    const testsupport::TempFile other(grown);
    std::filesystem::rename(other.path(), file.path());
    const auto replaced = MappedFile::open(file.path());
    EXPECT_NE(replaced, larger);
    EXPECT_TRUE(std::equal(grown.begin(), grown.end(), replaced->bytes().begin()));
}

} // namespace
} // namespace keelson
