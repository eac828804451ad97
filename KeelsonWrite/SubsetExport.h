#pragma once

#include "KeelsonWrite/AAFSubsetExportError.h"
#include "KeelsonWrite/AAFSubsetExportRequest.h"
#include "KeelsonWrite/AAFSubsetExportSummary.h"
#include "KeelsonWrite/AAFSubsetProgress.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <stop_token>
#include <vector>

namespace keelson {
struct AAFParsedDocument;
}

namespace keelsonwrite {

// Called from the caller's thread (planning, finishing) and from the export's own
// thread (copying); it must tolerate both.
using AAFSubsetProgressHandler = std::function<void(const AAFSubsetProgress&)>;

// Writes a subset AAF of the source next to the destination as a hidden partial
// file and moves it onto the destination name only once it is complete; the
// destination is never replaced. Blocks until done; the writing runs on a thread of
// its own. A stop request on `cancel` ends the export with `cancelled` and no file
// left behind. Throws only AAFSubsetExportError.
AAFSubsetExportSummary exportAAFSubset(const AAFSubsetExportRequest& request,
    const AAFSubsetProgressHandler& progress, std::stop_token cancel = {});
AAFSubsetExportSummary exportAAFClipSubset(const AAFClipSubsetExportRequest& request,
    const AAFSubsetProgressHandler& progress, std::stop_token cancel = {});

// Any failure of the writer as the public error. Never throws.
AAFSubsetExportError makeAAFSubsetExportError(const std::exception_ptr& error);
// The same for an export to `destination`: a write refused for a full disk or
// an exhausted quota names the destination and says so, as a move would.
AAFSubsetExportError makeAAFSubsetExportError(const std::exception_ptr& error, const std::filesystem::path& destination);

// Each dropped path replaced by its highest ancestor whose every known descendant
// (in `all`) is dropped, so one Filler covers it whole.
std::set<ComponentPath> collapseDroppedPaths(const std::set<ComponentPath>& dropped, const std::set<ComponentPath>& all);

// The clip form's dropped component paths per kept slot, from the parsed source.
// Throws AAFSubsetExportError.
std::map<std::uint32_t, std::vector<ComponentPath>> mapKeptClipsToSlots(const keelson::AAFParsedDocument& document,
    const std::string& compositionMobID, const std::map<std::uint32_t, std::set<ComponentPath>>& keptClips);

// "." + destination name + ".keelson-partial-" + a fresh upper-case UUID, beside it.
std::filesystem::path partialFilePath(const std::filesystem::path& destination);

// Moves `from` to `to` unless something exists at `to` (renameat2 RENAME_NOREPLACE,
// link + unlink where the file system lacks it). Throws std::system_error.
void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace keelsonwrite
