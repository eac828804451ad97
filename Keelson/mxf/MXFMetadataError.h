/*
 * Exception that MXFMetadata::read throws when no usable content storage is found; what() returns
 * one fixed text whatever the kind, so a further Case would need its own.
 */
#pragma once

#include <exception>
#include <string>

namespace keelson {

// Why an MXF file gives no metadata summary.
class MXFMetadataError : public std::exception {
public:
    enum class Case { noHeaderMetadata };

    explicit MXFMetadataError(Case kind = Case::noHeaderMetadata) noexcept : kind_(kind) {}

    Case kind() const noexcept { return kind_; }
    std::string description() const { return what(); }
    const char* what() const noexcept override {
        return "no MXF header metadata found (preface/content storage missing)";
    }

private:
    Case kind_;
};

} // namespace keelson
