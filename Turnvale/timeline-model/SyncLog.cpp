#include "Turnvale/timeline-model/SyncLog.h"

#include "Turnvale/timeline-model/UnicodeText.h"

#include <cstdlib>
#include <string_view>

namespace turnvale {

namespace {

constexpr const char* variableName = "TURNVALE_SYNC_LOG";

bool switchValueIsOn(std::string_view value)
{
    std::string lowered(trimWhitespaceAndNewlines(value));
    // Only ASCII can lower-case into "1", "true" or "yes".
    for (char& character : lowered) {
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    }
    return lowered == "1" || lowered == "true" || lowered == "yes";
}

} // namespace

bool isSyncLogEnabled(const std::map<std::string, std::string>& environment)
{
    const auto found = environment.find(variableName);
    return found != environment.end() && switchValueIsOn(found->second);
}

bool isSyncLogEnabled()
{
    const char* value = std::getenv(variableName);
    return value != nullptr && switchValueIsOn(value);
}

} // namespace turnvale
