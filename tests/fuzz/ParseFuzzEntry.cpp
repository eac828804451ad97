#include "tests/fuzz/ParseFuzzEntry.h"
#include "tests/fuzz/FuzzInput.h"

#include "Keelson/parse/AAFNativeParser.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

void fuzzParse(const std::uint8_t* data, std::size_t size) {
    // A private parser: the cache and counter of the shared one stay untouched.
    static keelson::AAFNativeParser parser;
    const std::string path = fuzzInputPath(data, size);
    std::optional<keelson::AAFDocumentToken> cached;
    try {
        const keelson::AAFNativeParseResult result = parser.parse(path);
        cached = result.documentToken;
        // Read a little of every embedded essence, as staging would.
        for (const auto& essence : result.document.essences) {
            (void)parser.embeddedEssenceSize(result.documentToken, essence.index);
            (void)parser.readEmbeddedEssence(result.documentToken, essence.index, 0, 4096);
        }
    } catch (const keelson::AAFNativeParserError&) {
        try {
            const keelson::AAFInspectionOutcome outcome = parser.inspect(path);
            if (const auto* readable = std::get_if<keelson::AAFInspectionOutcome::Readable>(&outcome.value))
                cached = readable->result.documentToken;
        } catch (...) {
            std::abort(); // inspect must answer with an outcome
        }
    }
    // Nothing of this input outlives it: a document left cached, or freed
    // later on the releasing thread, looks like a leak to the fuzzer, which
    // then runs the leak checker over the whole heap after every input.
    if (cached)
        parser.discard(*cached);
    parser.waitForReleases();
}
