#include "tests/fuzz/WalkerFuzzEntry.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "tests/support/WalkerWalk.h"

namespace {

// One memory-backed file for the whole run, opened by path as the
// application opens files.
std::string walkerInputPath(const std::uint8_t* data, std::size_t size) {
    static const int fd = [] {
        const int made = ::memfd_create("keelson_walker_fuzz", MFD_CLOEXEC);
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

void fuzzWalker(const std::uint8_t* data, std::size_t size) {
    keelson::DiagnosticsSink sink;
    std::unique_ptr<keelson::AAFDocument> document;
    try {
        document = keelson::AAFDocument::open(walkerInputPath(data, size), sink);
    } catch (const std::exception&) {
        return; // a refused container is an expected outcome
    }
    // The walk itself must not throw: every defect becomes a default, a walker
    // error or a diagnostic.
    (void)testsupport::walkWholeDocument(*document);
}
