#include "tests/fuzz/ParseFuzzEntry.h"

#include "Keelson/parse/AAFNativeParser.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// One memory-backed file for the whole run, opened by path as the
// application opens files.
std::string parseInputPath(const std::uint8_t* data, std::size_t size) {
    static const int fd = [] {
        const int made = ::memfd_create("keelson_parse_fuzz", MFD_CLOEXEC);
        if (made < 0) std::abort();
        return made;
    }();
    if (::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

void fuzzParse(const std::uint8_t* data, std::size_t size) {
    // A private parser: the cache and counter of the shared one stay untouched.
    static keelson::AAFNativeParser parser;
    const std::string path = parseInputPath(data, size);
    try {
        const keelson::AAFNativeParseResult result = parser.parse(path);
        // Read a little of every embedded essence, as staging would.
        for (const auto& essence : result.document.essences) {
            (void)parser.embeddedEssenceSize(result.documentToken, essence.index);
            (void)parser.readEmbeddedEssence(result.documentToken, essence.index, 0, 4096);
        }
    } catch (const keelson::AAFNativeParserError&) {
        try {
            (void)parser.inspect(path);
        } catch (...) {
            std::abort(); // inspect must answer with an outcome
        }
    }
}
