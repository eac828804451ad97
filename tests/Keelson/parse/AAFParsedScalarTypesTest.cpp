/*
 * Decodes four small parsed types straight from JSON maps, with no document around them. One table
 * drives the test: each row names its map, the decoder to run and either the expected value or the
 * exact error text. The loop runs the decoder and lets the outcome, a value or a thrown
 * DictionaryDecodingError, decide which side of the row is compared.
 */
#include "Keelson/parse/AAFParsedDiagnosticDecoding.h"
#include "Keelson/parse/AAFParsedMobID.h"
#include "Keelson/parse/AAFParsedRational.h"
#include "Keelson/parse/AAFParsedWalkerError.h"
#include "Keelson/parse/DictDecoder.h"

#include <gtest/gtest.h>

#include "tests/support/JsonDecoder.h"

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace keelson {
namespace {

using testsupport::Json;

// The small value types decoded on their own: each row is a map and what it
// gives, or the error text.
TEST(AAFParsedScalarTypesTest, Decoding) {
    using Decoded = std::variant<AAFParsedRational, AAFParsedMobID, AAFParsedWalkerError, AAFParsedDiagnostic>;
    struct Row {
        const char* what;
        Json map;
        std::function<Decoded(const DictDecoder&)> decode;
        // Rows wrap a value in Decoded to choose the first alternative, while a bare literal
        // becomes the error text.
        std::variant<Decoded, std::string> expected;
    };
    // Each lambda fixes one type to decode and returns it as Decoded, so that rows of different
    // types fit one table.
    auto rational = [](const DictDecoder& d) -> Decoded { return d.decode<AAFParsedRational>(); };
    auto mobID = [](const DictDecoder& d) -> Decoded { return d.decode<AAFParsedMobID>(); };
    auto walkerError = [](const DictDecoder& d) -> Decoded { return d.decode<AAFParsedWalkerError>(); };
    auto diagnostic = [](const DictDecoder& d) -> Decoded { return d.decode<AAFParsedDiagnostic>(); };
    const std::string raw = "urn:smpte:umid:060a2b34.01010101.01010f00.13000000.060e2b34.7f7f2a80.5e6c1c1e.24b40e97";
    // This hex is not derived from the raw text above, and the row using both must still decode:
    // the two fields are taken as given and not compared.
    const std::string hex(64, 'a');
    const std::vector<Row> rows = {
        // taken as written: neither reduced nor checked for a zero denominator
        {"unreduced ratio", {{"num", 2}, {"den", 4}}, rational, Decoded(AAFParsedRational(2, 4))},
        {"zero denominator", {{"num", 48000}, {"den", 0}}, rational, Decoded(AAFParsedRational(48000, 0))},
        {"numerator above Int32", {{"num", 2147483648LL}, {"den", 1}}, rational,
         "DictionaryDecoder: cannot decode Int32 from Int64"},
        {"ratio without den", {{"num", 1}}, rational, "no value for key den"},
        {"mob id", {{"raw", raw}, {"hex", hex}}, mobID, Decoded(AAFParsedMobID{raw, hex})},
        {"mob id with null hex", {{"raw", raw}, {"hex", nullptr}}, mobID, "null for key hex"},
        {"walker error", {{"_pyaaf2_error", "too deep"}, {"_at", "emitClip"}}, walkerError,
         Decoded(AAFParsedWalkerError{"too deep", "emitClip"})},
        {"walker error without _at", {{"_pyaaf2_error", "too deep"}}, walkerError, "no value for key _at"},
        {"diagnostic",
         {{"code", "file.too_short"}, {"layer", "file"}, {"at", ""}, {"message", "short"}, {"detail", {{"bytes", "100"}}}},
         diagnostic, Decoded(AAFParsedDiagnostic{"file.too_short", "file", "", "short", {{"bytes", "100"}}})},
        {"diagnostic with empty detail",
         {{"code", "c.d"}, {"layer", "c"}, {"at", "/"}, {"message", "m"}, {"detail", Json::object()}}, diagnostic,
         Decoded(AAFParsedDiagnostic{"c.d", "c", "/", "m", {}})},
        {"diagnostic whose detail holds a number",
         {{"code", "c.d"}, {"layer", "c"}, {"at", "/"}, {"message", "m"}, {"detail", {{"bytes", 100}}}}, diagnostic,
         "DictionaryDecoder: cannot decode String from Int64"},
        {"diagnostic without detail", {{"code", "c.d"}, {"layer", "c"}, {"at", "/"}, {"message", "m"}}, diagnostic,
         "no value for key detail"},
    };
    for (const Row& row : rows) {
        try {
            // The temporary decoder lives until this call returns, so the decoded value must stand
            // on its own afterwards.
            const Decoded got = row.decode(testsupport::JsonDecoder(row.map));
            // A row that expected an error but decoded stops the test here, before std::get could
            // throw on the wrong alternative.
            ASSERT_TRUE(std::holds_alternative<Decoded>(row.expected)) << row.what << ": decoded";
            EXPECT_EQ(got, std::get<Decoded>(row.expected)) << row.what;
        } catch (const DictionaryDecodingError& error) {
            // The reverse case: an error where a value was expected stops the test and prints the
            // message that came instead.
            ASSERT_TRUE(std::holds_alternative<std::string>(row.expected)) << row.what << ": " << error.description();
            EXPECT_EQ(error.description(), std::get<std::string>(row.expected)) << row.what;
        }
    }
}

} // namespace
} // namespace keelson
