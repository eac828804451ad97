#pragma once

#include <exception>
#include <string>

namespace keelsonwrite {

// The writer's refusal of a source whose storage structure it cannot copy safely:
// `malformed` (damaged or contradictory) or `limitExceeded` (too deep, too many keys,
// totals that overflow). The text says where; description() is the text itself.
class SourceStructureFailure : public std::exception {
public:
    enum class Kind { malformed, limitExceeded };

    static SourceStructureFailure malformed(std::string text) { return {Kind::malformed, std::move(text)}; }
    static SourceStructureFailure limitExceeded(std::string text) { return {Kind::limitExceeded, std::move(text)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const std::string& description() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    SourceStructureFailure(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

} // namespace keelsonwrite
