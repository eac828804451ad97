#include "tests/fuzz/WalkerFuzzEntry.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzLog.h"
#include "tests/fuzz/ModelFuzzEntry.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "tests/support/WalkerWalk.h"

void fuzzWalker(const std::uint8_t* data, std::size_t size) {
    keelson::DiagnosticsSink sink;
    std::unique_ptr<keelson::AAFDocument> document;
    try {
        document = keelson::AAFDocument::open(fuzzInputPath(data, size), sink);
    } catch (const std::exception&) {
        return; // a refused container is an expected outcome
    }
    // The walk itself must not throw: every defect becomes a default, a walker
    // error or a diagnostic.
    (void)testsupport::walkWholeDocument(*document);
}

void fuzzObjectModel(const std::uint8_t* data, std::size_t size) {
    quietLibraryLog();
    fuzzModel(data, size);
    fuzzWalker(data, size);
}
