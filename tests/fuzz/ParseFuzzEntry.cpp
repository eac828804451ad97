#include "tests/fuzz/ParseFuzzEntry.h"
#include "tests/fuzz/FuzzInput.h"

#include "Keelson/parse/AAFNativeParser.h"

#include <cstdlib>
#include <string>

void fuzzParse(const std::uint8_t* data, std::size_t size) {
    // A private parser: the cache and counter of the shared one stay untouched.
    static keelson::AAFNativeParser parser;
    const std::string path = fuzzInputPath(data, size);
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
