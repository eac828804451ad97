#pragma once

#include <map>
#include <string>
#include <utility>

#include "Keelson/storage/AAFParsedDiagnostic.h"

namespace keelson::test {

// A diagnostic at "/" whose layer is the code's first word.
inline AAFParsedDiagnostic diag(std::string code, std::map<std::string, std::string> detail = {}) {
    return AAFParsedDiagnostic{code, code.substr(0, code.find('.')), "/", "m", std::move(detail)};
}

} // namespace keelson::test
