/*
 * Words a protected item for messages, from its role and its first known path.
 */
#include "Turnvale/opening/ProtectedSource.h"

namespace turnvale {

std::string_view ProtectedSource::phrase(Role role)
{
    switch (role) {
    case Role::openedAAF: return "the AAF";
    case Role::linkedMedia: return "media";
    case Role::stagedCacheFile: return "staged audio";
    case Role::cacheRoot: return "the staged-audio folder";
    }
    // Reached only by a value that is none of the enumerators.
    return "media";
}

std::string ProtectedSource::displayPath() const
{
    return paths.empty() ? std::string("an unnamed location") : paths.front();
}

} // namespace turnvale
