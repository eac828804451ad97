/*
 * Gives the tests a decode context that needs no full document: it opens a compound file, from
 * bytes or from a path, and serves it together with freshly filled built-in tables. Code under
 * test reads through the overridden accessors and writes back through the setters. The results
 * land in public members, which a test can inspect afterwards or, for the walk flag and the object
 * cache, set beforehand. It also adds the printer that gtest finds by argument lookup for
 * AAFValue.
 */
#pragma once

#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "Keelson/storage/MetaDictionaryData.h"
#include "Keelson/storage/PropertyCatalog.h"
#include "Keelson/storage/PropertyDecodeContext.h"
#include "Keelson/storage/TypedefRegistry.h"
#include "tests/support/TempFile.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace keelson {

// gtest printer: enough of a value to read a failing expectation.
inline void PrintTo(const AAFValue& value, std::ostream* os) {
    *os << "AAFValue#" << static_cast<int>(value.kind());
    // Each get returns null unless the value holds that kind, so at most one branch prints. Other
    // kinds show just their number.
    if (const auto* e = value.get<AAFValue::EnumValue>()) {
        *os << "(" << e->typeName << " " << e->label.value_or("<none>") << " " << e->rawInt << ")";
    } else if (const auto* r = value.get<AAFValue::Raw>()) {
        *os << "(raw " << r->bytes.size() << " bytes)";
    } else if (const auto* s = value.get<AAFValue::Utf16String>()) {
        *os << "(\"" << s->text << "\")";
    } else if (const auto* rec = value.get<AAFValue::Record>()) {
        *os << "(record " << rec->typeName << " " << rec->fields.size() << " fields)";
    }
}

} // namespace keelson

namespace testsupport {

// A document stand-in over a real compound file built in the test: built-in
// catalog and registry, a sink, a settable walk flag and object cache.
class TestDecodeContext final : public keelson::PropertyDecodeContext {
public:
    // The bytes go to a temporary file first because CompoundFile is opened by path. This works
    // because temp_ is declared before file_: members are initialised in declaration order,
    // whatever the order of this list.
    explicit TestDecodeContext(const std::vector<std::uint8_t>& fileBytes)
        : temp_(std::make_unique<TempFile>(fileBytes, ".aaf")),
          file_(std::make_unique<keelson::CompoundFile>(temp_->path(), &sink)) {
        fillTables();
    }
    // Over an existing file; throws CFBError when it does not open.
    explicit TestDecodeContext(const std::filesystem::path& path)
        : file_(std::make_unique<keelson::CompoundFile>(path, &sink)) {
        fillTables();
    }

    const keelson::CompoundFile& compoundFile() const override { return *file_; }
    const keelson::PropertyCatalog& propertyCatalog() const override { return catalog_; }
    keelson::PropertyCatalog& mutablePropertyCatalog() override { return catalog_; }
    const keelson::TypedefRegistry& typedefRegistry() const override { return registry_; }
    keelson::DiagnosticsSink* diagnostics() override { return &sink; }
    bool sequenceWalkActive() const override { return walkActive; }
    // Looks the path up exactly as given, with no normalising, so a test must store the object
    // under the same spelling that the code under test asks for.
    std::optional<CachedObject> cachedObject(const std::string& storagePath) const override {
        if (auto it = objects.find(storagePath); it != objects.end()) {
            return it->second;
        }
        return std::nullopt;
    }
    // Appends on each call without removing repeats, so a test can also see how often a path was
    // reported.
    void setSlotsIndexUnreadable(const std::string& storagePath) override {
        slotsIndexUnreadable.push_back(storagePath);
    }
    void setMetaDictionary(keelson::MetaDictionaryData data) override { metaDictionary = std::move(data); }

    // Declared ahead of file_, which is given its address on construction. The sink is therefore
    // alive before the file opens and is destroyed after it.
    keelson::DiagnosticsSink sink;
    bool walkActive = false;
    std::map<std::string, CachedObject> objects;
    std::vector<std::string> slotsIndexUnreadable;
    std::optional<keelson::MetaDictionaryData> metaDictionary;

private:
    // Each context fills its own copies of the tables, so changes made through
    // mutablePropertyCatalog do not leak into another test.
    void fillTables() {
        keelson::TypedefRegistry::registerBuiltins(registry_);
        catalog_.registerBuiltins();
    }

    // Stays null when the context is opened over an existing path. Otherwise it outlives file_,
    // since members are destroyed in reverse order of declaration.
    std::unique_ptr<TempFile> temp_;
    std::unique_ptr<keelson::CompoundFile> file_;
    keelson::TypedefRegistry registry_;
    keelson::PropertyCatalog catalog_;
};

} // namespace testsupport
