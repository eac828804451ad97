#pragma once

#include "Turnvale/export/AudioDestinationAuthorization.h"
#include "Turnvale/export/ClipExportPlan.h"
#include "Turnvale/export/ExportDestinationPolicy.h"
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
#include <variant>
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
// clashes settled with the user, every output name authorized. Main thread.
class ExportCoordinator final {
public:
    enum class ClashAnswer { keepBoth, replace, cancel };

    struct Proceed {
        ClipExportPlanSet planSet;
        std::optional<std::string> note;
        AudioDestinationAuthorization authorization;
    };
    struct Cancelled {};
    // proceed, refused (the error to show) or cancelled.
    using DestinationResolution = std::variant<Proceed, std::exception_ptr, Cancelled>;

    // `termination` may be null (nothing is ever terminating).
    ExportCoordinator(ExportDialogs& dialogs, QSettings& settings, AppTerminationCoordinator* termination);

    std::optional<std::pair<ApprovedLocation, std::shared_ptr<OutputScope>>>
    chooseAudioFolder(const std::string& suggestedName, const ExportDestinationPolicy& policy,
                      const ProtectedSourcesProvider& provider);
    std::optional<std::filesystem::path> runAudioFolderDialog(const std::string& suggestedName);
    DestinationResolution resolveAudioDestination(const std::vector<ClipExportPlan>& plans,
                                                  const std::vector<ClipExportExclusion>& exclusions,
                                                  const ApprovedLocation& location,
                                                  const ExportDestinationPolicy& policy,
                                                  const ProtectedSourcesProvider& provider);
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
