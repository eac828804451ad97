#pragma once

#include "Turnvale/export/ClipExportPlan.h"

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace turnvale {

// Case-folded (no locale) and canonically composed, so names that differ only
// in letter case or in precomposed versus decomposed accents are one name.
std::string foldFileName(std::string_view name);

// The folded names given so far (and any taken before the first), with the
// counter each folded stem goes on from: every counter below it is known to
// be used, so k clips of one name cost k lookups, not k * k / 2.
class UsedFileNames {
public:
    UsedFileNames() = default;
    // Folded names, as foldFileName gives them.
    explicit UsedFileNames(std::set<std::string> folded) : folded_(std::move(folded)) {}
    UsedFileNames(std::initializer_list<std::string> folded) : folded_(folded) {}

    bool contains(const std::string& folded) const { return folded_.contains(folded); }

private:
    friend ClipExportPlan assignUniqueFileName(ClipExportPlan plan, UsedFileNames& used);
    std::set<std::string> folded_;
    std::unordered_map<std::string, std::int64_t> nextCounter_; // by folded stem
};

// The name's scalars with controls, line and paragraph separators and the
// bidirectional formatting characters replaced by "_".
std::u32string sanitizeFileNameScalars(std::string_view name);

// A safe file-name stem for a clip: never empty, no leading ".", no trailing
// "." or space, at most 200 UTF-16 units in NFD.
std::string fileNameStem(std::string_view name, std::int64_t clipID);

// Sets the plan's fileName to the stem + ".wav", or with "-01", "-02", ... when
// that is used (regardless of case), and records it in `used`.
ClipExportPlan assignUniqueFileName(ClipExportPlan plan, UsedFileNames& used);

// Every plan named anew from its stem against the taken names and each other.
std::vector<ClipExportPlan> renameForKeepBoth(std::vector<ClipExportPlan> plans, const UsedFileNames& taken);

// The planned names, unfolded and in plan order, whose folded form is taken.
std::vector<std::string> conflictingFileNames(const std::vector<ClipExportPlan>& plans, const UsedFileNames& taken);

// The name an AAF export is written under, from the name typed in its dialog:
// a self-contained AAF ends in one ".aaf" (as typed, in any case; added when
// there is none), a bundle folder in none. A name that would be left empty,
// white space alone, "." or ".." stays as typed.
std::string aafExportItemName(std::string_view typed, bool bundle);

// The AAF inside a bundle folder: the folder's name with one ".aaf".
std::string bundleAAFFileName(std::string_view folderName);

} // namespace turnvale
