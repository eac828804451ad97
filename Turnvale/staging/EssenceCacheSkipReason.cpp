#include "Turnvale/staging/EssenceCacheSkipReason.h"

namespace turnvale {

std::string EssenceCacheSkipReason::message() const
{
    switch (kind) {
    case Kind::missingMetadata: return "metadata missing (" + detail + ")";
    case Kind::bridgeFailure: return "bridge read failed (" + detail + ")";
    case Kind::ioFailure: return "cache write failed (" + detail + ")";
    case Kind::externalPathNotResolved: return "external path not resolved (" + detail + ")";
    case Kind::externalContainerUnsupported: return "external container unsupported (" + detail + ")";
    case Kind::unsupported: return "unsupported (" + detail + ")";
    case Kind::notReady: return "essence not ready";
    }
    return "essence not ready";
}

} // namespace turnvale
