/*
 * Carries a failure of the MXF reader as a kind, the detail given by the thrower, and a message
 * joined from both when the error is constructed.
 */
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace keelson {

// The one error of the MXF reader. Any thread; a plain value once thrown.
class MXFError : public std::exception {
public:
    enum class Case { truncated, malformed };

    static MXFError truncated(std::string what) { return MXFError(Case::truncated, std::move(what)); }
    static MXFError malformed(std::string what) { return MXFError(Case::malformed, std::move(what)); }

    MXFError(Case kind, std::string payload)
        : kind_(kind), payload_(std::move(payload)), text_(makeText(kind_, payload_)) {}

    Case kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    const std::string& description() const noexcept { return text_; }
    // Returns a pointer into this object, valid as long as the error lives. Nothing is built here,
    // so the call can't throw.
    const char* what() const noexcept override { return text_.c_str(); }

private:
    static std::string makeText(Case kind, const std::string& payload) {
        return (kind == Case::truncated ? "MXF data truncated while reading " : "malformed MXF data: ") + payload;
    }

    // Members are initialized in declaration order, and text_ is made from the two before it, so
    // it must stay last.
    Case kind_;
    std::string payload_;
    std::string text_;
};

} // namespace keelson
