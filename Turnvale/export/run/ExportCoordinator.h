#pragma once

#include "Turnvale/export/AudioDestinationAuthorization.h"
#include "Turnvale/export/ClipExportPlan.h"
#include "Turnvale/export/ExportDestinationPolicy.h"
#include "Turnvale/export/ExportFileNames.h"
#include "Turnvale/opening/ProtectedSourceSet.h"
#include "Turnvale/shell/FileAccess.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QSettings;

namespace turnvale {

class AppTerminationCoordinator;

// One alert as the export asks for it, shown as a window-modal message box; the
// texts, buttons, their order and key rules are the export's.
struct ExportAlert {
    enum class Style { warning, critical };
    enum class Key { none, escape };
    struct Button {
        std::string title;
        Key key = Key::none;
        bool isDefault = false; // Return presses it
        bool operator==(const Button&) const = default;
    };

    Style style = Style::warning;
    std::string message;
    std::string informativeText;
    std::vector<Button> buttons; // empty: a single OK button

    bool operator==(const ExportAlert&) const = default;
};

// The dialogs and alerts of an export, run modally on the main thread. The
// application's are Qt dialogs; tests script the answers.
class ExportDialogs {
public:
    virtual ~ExportDialogs() = default;
    // A folder dialog with the prompt "Export Here"; nothing when cancelled.
    virtual std::optional<std::filesystem::path> runAudioFolderDialog(
        const std::string& suggestedName, const std::optional<std::filesystem::path>& startFolder) = 0;
    // The index of the button pressed.
    virtual int runAlert(const ExportAlert& alert) = 0;
};

// Answers the session's protected sources again, or throws ExportSafetyError.
using ProtectedSourcesProvider = std::function<ProtectedSourceSet()>;

// The audio destination dialogue: folder choice judged by the policy, name
// clashes settled with the user, every output name authorized. Main thread,
// but for the static survey and authorization, which read the folder once per
// name of a big export and so run on the export's worker: any thread.
class ExportCoordinator final {
public:
    enum class ClashAnswer { keepBoth, replace, cancel };

    // The approved folder's names (one read of it) and the planned names
    // that clash with them, unfolded and in plan order.
    struct DestinationSurvey {
        UsedFileNames taken;
        std::vector<std::string> clashes;
    };
    struct Proceed {
        ClipExportPlanSet planSet;
        std::optional<std::string> note;
        AudioDestinationAuthorization authorization;
    };

    // `termination` may be null (nothing is ever terminating).
    ExportCoordinator(ExportDialogs& dialogs, QSettings& settings, AppTerminationCoordinator* termination);

    std::optional<std::pair<ApprovedLocation, std::shared_ptr<OutputScope>>>
    chooseAudioFolder(const std::string& suggestedName, const ExportDestinationPolicy& policy,
                      const ProtectedSourcesProvider& provider);
    std::optional<std::filesystem::path> runAudioFolderDialog(const std::string& suggestedName);
    // Throws ExportDestinationError::locationUnverifiable when the folder
    // cannot be listed. Any thread.
    static DestinationSurvey surveyAudioDestination(
        const std::vector<ClipExportPlan>& plans, const ApprovedLocation& location);
    // The user's answer to the survey's clashes; keepBoth (nothing renamed)
    // when there are none.
    ClashAnswer settleNameClashes(const DestinationSurvey& survey, const ApprovedLocation& location);
    // The plans renamed for Keep Both, the report's note, and every output
    // name authorized against `sources`, proved again just before; throws
    // what authorizeAudioOutputs throws. `answer` is keepBoth or replace.
    // Any thread.
    static Proceed authorizeAudioDestination(ClipExportPlanSet planSet, const DestinationSurvey& survey,
        ClashAnswer answer, const ApprovedLocation& location, const ExportDestinationPolicy& policy,
        const ProtectedSourceSet& sources);
    ClashAnswer askAboutNameClashes(const std::vector<std::string>& names, const std::string& folderName);
    bool confirmReplacement(std::size_t count, const std::string& folderName);
    bool showLocationRefusedAlert(const std::exception& error);
    void showAAFNotExportableAlert(const std::exception& error);
    void forgetExportFolderIfSubstituted(const std::exception& error);

    // Folded entry names; throws std::filesystem::filesystem_error.
    static std::set<std::string> listExistingNames(const std::filesystem::path& folder);
    static std::string nameClashDetailText(const std::vector<std::string>& names);
    static ExportDestinationError makeNoLocationAccepted(const std::exception& lastRefusal);

    static constexpr int maximumFolderDialogs = 5;

private:
    bool isTerminating() const;
    // Nothing while terminating; otherwise the alert's answer, counted in the
    // modal depth for the length of the run.
    std::optional<int> runAlert(const ExportAlert& alert);

    ExportDialogs& dialogs_;
    QSettings& settings_;
    AppTerminationCoordinator* termination_;
};

} // namespace turnvale
