/*
 * Builds the user-facing error text by putting a prefix chosen by kind before the carried text.
 */
#include "KeelsonWrite/CFBWriteError.h"

namespace keelsonwrite {

namespace {

const char* prefixFor(CFBWriteError::Kind kind)
{
    switch (kind) {
    case CFBWriteError::Kind::ioError: return "CFB write I/O error: ";
    case CFBWriteError::Kind::invalidArgument: return "CFB write invalid argument: ";
    case CFBWriteError::Kind::treeCorrupt: return "CFB write tree corrupt: ";
    case CFBWriteError::Kind::limitExceeded: return "CFB write limit exceeded: ";
    case CFBWriteError::Kind::alreadyExists: return "CFB write: already exists: ";
    case CFBWriteError::Kind::notFound: return "CFB write: not found: ";
    case CFBWriteError::Kind::createFailed: return "CFB write: cannot create output: ";
    case CFBWriteError::Kind::cancelled: return "CFB write: cancelled";
    }
    // Reached for a value outside the enumeration; the empty text keeps the description valid.
    return "";
}

} // namespace

CFBWriteError::CFBWriteError(Kind kind, std::string text, int errorNumber)
    : kind_(kind), text_(std::move(text)), description_(prefixFor(kind)), errorNumber_(errorNumber)
{
    // Cancellation is described by its prefix alone. The member is appended because the parameter
    // has been moved from.
    if (kind_ != Kind::cancelled)
        description_ += text_;
}

} // namespace keelsonwrite
