#include "Turnvale/staging/EssenceCacheSkipReason.h"

namespace turnvale {

std::string EssenceCacheSkipReason::message() const
{
    switch (kind) {
    case Kind::missingMetadata: return "metadata missing (" + detail + ")";
    case Kind::bridgeFailure: return "bridge read failed (" + detail + ")";
    case Kind::ioFailure: return "cache write failed (" + detail + ")";
    case Kind::externalPathNotResolved:
    case Kind::noExternalPath:
        return "external path not resolved (" + detail + ")";
    case Kind::externalContainerUnsupported: return "external container unsupported (" + detail + ")";
    case Kind::unsupported: return "unsupported (" + detail + ")";
    case Kind::notReady: return "essence not ready";
    case Kind::mediaUnreadable:
        return "media is not sound this app can read (" + detail + ")";
    }
    return "essence not ready";
}

MediaTrouble EssenceCacheSkipReason::trouble() const
{
    switch (kind) {
    case Kind::externalPathNotResolved:
        return MediaTrouble::notThere;
    case Kind::noExternalPath:
        return MediaTrouble::noLocation;
    case Kind::mediaUnreadable:
    case Kind::externalContainerUnsupported:
    case Kind::bridgeFailure:
    case Kind::unsupported:
        return MediaTrouble::notSound;
    case Kind::missingMetadata:
    case Kind::ioFailure:
    case Kind::notReady:
        return MediaTrouble::notStaged;
    }
    return MediaTrouble::notStaged;
}

} // namespace turnvale
