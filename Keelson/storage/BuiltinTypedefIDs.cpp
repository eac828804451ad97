/*
 * Supplies one shared table of identifiers, built from text literals.
 */
#include "Keelson/storage/BuiltinTypedefIDs.h"

namespace keelson {

const BuiltinTypedefIDs& BuiltinTypedefIDs::get() {
    // The literals fill the members in declaration order, so an entry added or moved here must be
    // added or moved in the header too; two swapped lines still compile. Initialisation of a local
    // static is thread-safe and runs once, and if a parse throws, the next call tries again.
    static const BuiltinTypedefIDs ids{
        AUID::parse("01010100-0000-0000-060e-2b3401040101"),
        AUID::parse("01010200-0000-0000-060e-2b3401040101"),
        AUID::parse("01010300-0000-0000-060e-2b3401040101"),
        AUID::parse("01010400-0000-0000-060e-2b3401040101"),
        AUID::parse("01010500-0000-0000-060e-2b3401040101"),
        AUID::parse("01010600-0000-0000-060e-2b3401040101"),
        AUID::parse("01010700-0000-0000-060e-2b3401040101"),
        AUID::parse("01010800-0000-0000-060e-2b3401040101"),
        AUID::parse("01100100-0000-0000-060e-2b3401040101"),
        AUID::parse("01030100-0000-0000-060e-2b3401040101"),
        AUID::parse("01030300-0000-0000-060e-2b3401040101"),
        AUID::parse("02010101-0000-0000-060e-2b3401040101"),
        AUID::parse("0201010e-0000-0000-060e-2b3401040101"),
        AUID::parse("02010125-0000-0000-060e-2b3401040101"),
        AUID::parse("02010126-0000-0000-060e-2b3401040101"),
        AUID::parse("04100300-0000-0000-060e-2b3401040101"),
        AUID::parse("04100400-0000-0000-060e-2b3401040101"),
    };
    return ids;
}

} // namespace keelson
