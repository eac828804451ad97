#pragma once

#include "Keelson/storage/AUID.h"

namespace keelson {

// Identifiers of the built-in typedefs that decoders dispatch on, parsed once
// per process on first use; read-only afterwards, any thread.
struct BuiltinTypedefIDs {
    AUID aafUInt8;
    AUID aafUInt16;
    AUID aafUInt32;
    AUID aafUInt64;
    AUID aafInt8;
    AUID aafInt16;
    AUID aafInt32;
    AUID aafInt64;
    AUID aafCharacter;
    AUID auid;
    AUID aafUUID;
    AUID productReleaseType;
    AUID rgbaComponentKind;
    AUID channelStatusModeType;
    AUID userDataModeType;
    AUID aafIndirect;
    AUID aafOpaque;

    static const BuiltinTypedefIDs& get();
};

} // namespace keelson
