/*
 * Chooses the wording of an activation failure once, at construction, so that description() and
 * what() can later hand out the stored string.
 */
#include "Turnvale/staging/EssenceCacheActivationError.h"

namespace turnvale {

EssenceCacheActivationError::EssenceCacheActivationError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail))
{
    switch (kind_) {
    case Kind::rootIdentityUnavailable:
        // Reads detail_ and not the parameter, whose text was already moved out in the initializer
        // list.
        description_ = "the staged-audio folder could not be identified after it was created (" + detail_ + ").";
        break;
    case Kind::terminating:
        description_ = "Turnvale is quitting, so no new staged-audio folder was created.";
        break;
    case Kind::unavailable:
        description_ = "this document's staged-audio folder could not be established.";
        break;
    case Kind::rootAlreadyExists:
        description_ = "the staged-audio folder path was already in use.";
        break;
    }
}

} // namespace turnvale
