#include "tests/fuzz/WalkerFuzzEntry.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzLog.h"
#include "tests/fuzz/ModelFuzzEntry.h"

#include <memory>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "tests/support/WalkerWalk.h"

void fuzzObjectModel(const std::uint8_t* data, std::size_t size)
{
    quietLibraryLog();
    keelson::DiagnosticsSink sink;
    std::unique_ptr<keelson::AAFDocument> document;
    try {
        document = keelson::AAFDocument::open(fuzzInputPath(data, size), sink);
    } catch (const keelson::CFBError&) {
        return; // a refused container is an expected outcome
    }
    // One open serves both, since the open costs as much as either visit. The
    // walk goes first so that it meets the freshly opened document the parse
    // front end meets; the accessors then reach what it leaves unloaded. The
    // walk itself must not throw: every defect becomes a default, a walker
    // error or a diagnostic.
    (void)testsupport::walkWholeDocument(*document);
    visitModel(*document, sink);
}
