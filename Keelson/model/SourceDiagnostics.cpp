/*
 * Turns one diagnostic code and its detail words into a SourceTrouble in two steps: the code picks
 * the kind, helped by the `description` word for unplayable media, and then the detail supplies
 * the mob id. If either step fails the result is none, so a returned trouble has both a kind and
 * an id.
 */
#include "Keelson/model/SourceDiagnostics.h"

namespace keelson {

std::optional<SourceTrouble> sourceTrouble(std::string_view code, const std::map<std::string, std::string>& detail)
{
    namespace sd = sourcediagnostics;
    // A missing key and an empty value look alike to the code below: both give an empty view.
    const auto word = [&detail](std::string_view key) -> std::string_view {
        const auto found = detail.find(std::string(key));
        return found == detail.end() ? std::string_view() : std::string_view(found->second);
    };
    SourceTrouble trouble;
    if (code == sd::mobUnreadable) {
        trouble.kind = SourceTrouble::Kind::descriptionUnreadable;
    } else if (code == sd::descriptionMissing) {
        trouble.kind = SourceTrouble::Kind::descriptionMissing;
    } else if (code == sd::descriptionUnreadable || code == sd::locationUnreadable) {
        trouble.kind = SourceTrouble::Kind::descriptionUnreadable;
    } else if (code == sd::descriptionUnplayable) {
        // Any word but the two tested here, and a missing one too, ends as notSoundDescriptor.
        const std::string_view how = word(sd::descriptionKey);
        trouble.kind = how == sd::insideMultiple ? SourceTrouble::Kind::insideMultipleDescriptor
            : how == sd::listUnreadable          ? SourceTrouble::Kind::descriptionUnreadable
                                                 : SourceTrouble::Kind::notSoundDescriptor;
    } else {
        return std::nullopt;
    }
    const std::string_view mob = word(code == sd::mobUnreadable ? sd::masterMobIDKey : sd::sourceMobIDKey);
    if (mob.empty())
        return std::nullopt;
    trouble.mobIDHex = std::string(mob);
    return trouble;
}

} // namespace keelson
