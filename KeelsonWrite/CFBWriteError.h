#pragma once

#include <exception>
#include <string>

namespace keelsonwrite {

// The one error of the compound-file writer. Thrown by every layer of it (entries,
// tables, streams, the output file) and by the property/index parsers for malformed
// input. description() is the user-facing text; what() returns the same.
class CFBWriteError : public std::exception {
public:
    enum class Kind {
        ioError,
        invalidArgument,
        treeCorrupt,
        limitExceeded,
        alreadyExists,
        notFound,
        createFailed,
        cancelled,
    };

    static CFBWriteError ioError(std::string text) { return {Kind::ioError, std::move(text)}; }
    // A failed system call: the text stays as given, the errno is kept beside it.
    static CFBWriteError ioError(std::string text, int errorNumber) { return {Kind::ioError, std::move(text), errorNumber}; }
    static CFBWriteError invalidArgument(std::string text) { return {Kind::invalidArgument, std::move(text)}; }
    static CFBWriteError treeCorrupt(std::string text) { return {Kind::treeCorrupt, std::move(text)}; }
    static CFBWriteError limitExceeded(std::string text) { return {Kind::limitExceeded, std::move(text)}; }
    static CFBWriteError alreadyExists(std::string text) { return {Kind::alreadyExists, std::move(text)}; }
    static CFBWriteError notFound(std::string text) { return {Kind::notFound, std::move(text)}; }
    static CFBWriteError createFailed(std::string text) { return {Kind::createFailed, std::move(text)}; }
    static CFBWriteError createFailed(std::string text, int errorNumber)
    {
        return {Kind::createFailed, std::move(text), errorNumber};
    }
    static CFBWriteError cancelled() { return {Kind::cancelled, {}}; }

    Kind kind() const noexcept { return kind_; }
    // The carried text; empty for `cancelled`.
    const std::string& text() const noexcept { return text_; }
    const std::string& description() const noexcept { return description_; }
    // The errno of the system call that failed; 0 when none is known.
    int errorNumber() const noexcept { return errorNumber_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    CFBWriteError(Kind kind, std::string text, int errorNumber = 0);

    Kind kind_;
    std::string text_;
    std::string description_;
    int errorNumber_ = 0;
};

} // namespace keelsonwrite
