#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "tests/support/DictionaryJson.h"
#include "tests/support/WalkerWalk.h"

namespace keelson::test {

// A fixture file opened and walked as the parse front end does, with the sink
// and document the dictionary came from.
struct WalkedDocument {
    std::unique_ptr<DiagnosticsSink> sink = std::make_unique<DiagnosticsSink>();
    std::unique_ptr<AAFDocument> document;
    testsupport::Json dictionary = testsupport::Json::object();
};

inline WalkedDocument walkFixtureFile(const std::filesystem::path& path) {
    WalkedDocument walked;
    walked.document = AAFDocument::open(path, *walked.sink);
    walked.dictionary = testsupport::walkWholeDocument(*walked.document);
    return walked;
}

// A truth file's "25" or "30000/1001" as {"num", "den"}.
inline testsupport::Json rationalFromText(const std::string& text) {
    const auto slash = text.find('/');
    const std::int64_t num = std::stoll(text.substr(0, slash));
    const std::int64_t den = slash == std::string::npos ? 1 : std::stoll(text.substr(slash + 1));
    return {{"num", num}, {"den", den}};
}

} // namespace keelson::test
