#include "tests/fuzz/ParseFuzzEntry.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzLog.h"

#include "Keelson/parse/AAFNativeParser.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

void fuzzParse(const std::uint8_t* data, std::size_t size) {
    quietLibraryLog();
    // A private parser: the cache and counter of the shared one stay untouched.
    static keelson::AAFNativeParser parser{keelson::AAFNativeParser::OnCallingThread{}};
    const std::string path = fuzzInputPath(data, size);
    // Inspection runs the whole parse and then explains a failure, so one call
    // reaches everything parse() would, without parsing a failing input twice.
    std::optional<keelson::AAFDocumentToken> cached;
    try {
        keelson::AAFInspectionOutcome outcome = parser.inspect(path);
        if (auto* readable = std::get_if<keelson::AAFInspectionOutcome::Readable>(&outcome.value)) {
            cached = readable->result.documentToken;
            // Read a little of every embedded essence, as staging would.
            for (const auto& essence : readable->result.document.essences) {
                (void)parser.embeddedEssenceSize(*cached, essence.index);
                (void)parser.readEmbeddedEssence(*cached, essence.index, 0, 4096);
            }
        }
    } catch (const keelson::AAFNativeParserError&) {
        // An essence read may fail on a damaged file.
    } catch (...) {
        std::abort(); // inspect must answer with an outcome
    }
    // Nothing of this input outlives it: a document left cached looks like a
    // leak to the fuzzer, which then runs the leak checker over the whole
    // heap after every input.
    if (cached)
        parser.discard(*cached);
}
