/*
 * Checks the library's compound file reader against olefile by running a Python script as a child
 * process and comparing its JSON with our own walk. The script lists each fixture's streams as
 * path, size and CRC-32, and the test builds the same rows by recursing through the storages. Both
 * lists are sorted before they are compared, so directory order does not matter. The fixture
 * folder reaches the script through an environment variable that has to be set before the command
 * runs. An absent folder, interpreter or olefile module skips the test instead of failing it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/CompoundFile.h"
#include "tests/support/FixturePaths.h"

// Compares every stream of every fixture AAF with python3-olefile, an
// independent reader: the same stream paths, sizes and CRC-32 of the bytes.
namespace {

using namespace keelson;
namespace fs = std::filesystem;

// The system interpreter: the first python3 on PATH may lack olefile.
constexpr const char* kPython = "/usr/bin/python3";

// Reads the fixture folder from the environment, so no path is ever spliced
// into the command line.
constexpr const char* kOracleScript = R"PY(
import json, os, sys, zlib
import olefile
root = os.environ["TURNVALE_ORACLE_ROOT"]
out = {}
for dirpath, _, files in os.walk(root):
    for name in files:
        if not name.endswith(".aaf"):
            continue
        path = os.path.join(dirpath, name)
        try:
            ole = olefile.OleFileIO(path)
            streams = []
            for entry in ole.listdir(streams=True, storages=False):
                data = ole.openstream(entry).read()
                streams.append(["/".join(entry), len(data), zlib.crc32(data) & 0xffffffff])
            ole.close()
            out[os.path.relpath(path, root)] = sorted(streams)
        except Exception as e:
            out[os.path.relpath(path, root)] = {"error": str(e)}
sys.stdout.buffer.write(json.dumps(out).encode("utf-8"))
)PY";

// Has to give the same number as zlib.crc32 in the script, so it uses the same reflected
// polynomial, starts from all ones and inverts at the end. The lookup table is built once, on the
// first call. Empty input skips the loop and gives 0xFFFFFFFF ^ 0xFFFFFFFF = 0, which is also
// zlib's value for no bytes.
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

using StreamRow = std::tuple<std::string, std::uint64_t, std::uint32_t>;

// Appends one row per stream below the given storage, depth first. The depth limit stops runaway
// recursion on a damaged tree; the fatal assertion only leaves the current call, so the callers
// carry on with their remaining children while the test is already marked as failed.
void collect(const CompoundFile& file, const DirEntry& storage, const std::string& prefix,
             std::vector<StreamRow>& rows, int depth) {
    ASSERT_LT(depth, 64) << "storage nesting too deep at " << prefix;
    for (const auto& [name, child] : file.children(storage)) {
        // Paths carry no leading slash, because the script builds its own with "/".join(entry): a
        // stream b in storage a is "a/b" on both sides.
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (child.objectType() == CFBObjectType::stream) {
            CFBStream stream(file, child);
            const auto bytes = stream.readAll();
            rows.emplace_back(path, bytes.size(), crc32(bytes));
        } else if (child.isStorage()) {
            collect(file, child, path, rows, depth + 1);
        }
    }
}

bool runCommand(const std::string& command, std::string& output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    std::array<char, 65536> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    // The exit status is known only after the pipe is closed. A non-zero status gives false, but
    // whatever was read stays in output, so the caller can print it.
    return ::pclose(pipe) == 0;
}

TEST(OleFileOracle, StreamsMatchOleFileForEveryFixture) {
    const fs::path root = testsupport::aafFixturesFolder();
    if (!fs::is_directory(root)) GTEST_SKIP() << "fixture folder absent: " << root;
    if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " not found";
    std::string ignored;
    if (!runCommand(std::string(kPython) + " -c 'import olefile' 2>/dev/null", ignored)) {
        GTEST_SKIP() << "python3-olefile not installed";
    }

    ::setenv("TURNVALE_ORACLE_ROOT", root.c_str(), 1);
    std::string script = kOracleScript;
    // The script goes through a single-quoted shell word; it holds no quote of that kind.
    ASSERT_EQ(script.find('\''), std::string::npos);
    std::string output;
    ASSERT_TRUE(runCommand(std::string(kPython) + " -c '" + script + "'", output)) << output;
    const auto oracle = nlohmann::json::parse(output);

    std::size_t compared = 0;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file() || item.path().extension() != ".aaf") continue;
        const std::string rel = fs::relative(item.path(), root).string();
        SCOPED_TRACE(rel);
        // Both sides key a file by its path relative to the same root. A missing key means the
        // script never listed this file.
        ASSERT_TRUE(oracle.contains(rel));
        const auto& expected = oracle.at(rel);
        // The script stores an array of rows for a file it could read and an object with an
        // "error" text for one it could not, so the JSON type tells the two apart.
        ASSERT_FALSE(expected.is_object()) << "olefile could not read it: " << expected.dump();

        std::vector<StreamRow> ours;
        try {
            const CompoundFile file(item.path());
            collect(file, file.dirEntries().front(), "", ours, 0);
        } catch (const CFBError& e) {
            ADD_FAILURE() << e.description();
            continue;
        }
        // The script sorts its rows by path, then size, then CRC, and the tuple compares its
        // members in that same order. Byte order of UTF-8 text equals code point order, so both
        // sorts agree on non-ASCII names too.
        std::sort(ours.begin(), ours.end());
        std::vector<StreamRow> theirs;
        for (const auto& row : expected) {
            theirs.emplace_back(row.at(0).get<std::string>(), row.at(1).get<std::uint64_t>(),
                                row.at(2).get<std::uint32_t>());
        }
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
        // Only the common length is walked, since a differing count is reported above. When the
        // printed path and size are equal on both sides, it is the CRC, and so the content, that
        // differs.
        for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
            if (ours[i] != theirs[i]) {
                ADD_FAILURE() << "first difference: ours " << std::get<0>(ours[i]) << " " << std::get<1>(ours[i])
                              << " vs olefile " << std::get<0>(theirs[i]) << " " << std::get<1>(theirs[i]);
                break;
            }
        }
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "no .aaf fixtures under " << root;
}

} // namespace
