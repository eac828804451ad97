#pragma once

#include "Turnvale/opening/Clipboard.h"
#include "Turnvale/opening/UserFacingFailure.h"

#include <functional>
#include <optional>
#include <string>

namespace turnvale {

// The failure sheet's model: what the sheet shows and what its buttons do.
// The widget (window-modal dialog, 460 wide) draws these texts and forwards
// OK/Return/Esc to dismiss() and Copy Details to copyDetails(). Main thread.
class FailureSheet final {
public:
    // Points, drawn as device-independent pixels.
    static constexpr int width = 460;
    static constexpr int padding = 20;
    static constexpr int spacing = 12;       // between the rows, and symbol to text
    static constexpr int symbolSize = 28;
    static constexpr int textSpacing = 6;    // title, message, suggestion
    static constexpr int detailsSpacing = 6; // diagnostic text to Copy Details
    static constexpr int detailsTopPadding = 4;
    static constexpr int detailsMaximumHeight = 160;
    static constexpr int detailsCornerRadius = 6;
    static constexpr int detailsTextPadding = 8;

    FailureSheet(UserFacingFailure failure, std::function<void()> onDismiss);

    const UserFacingFailure& failure() const { return failure_; }
    const std::string& title() const { return failure_.title; }
    const std::string& message() const { return failure_.message; }
    // Absent: no suggestion line.
    const std::optional<std::string>& suggestion() const { return failure_.suggestion; }
    // The accessibility label of the whole sheet.
    const std::string& accessibilityLabel() const { return failure_.title; }

    // The Details disclosure and the Copy Details button exist only with a diagnostic.
    bool hasDetails() const { return failure_.diagnostic.has_value(); }
    static constexpr const char* detailsLabel = "Details";
    static constexpr const char* copyDetailsLabel = "Copy Details";
    static constexpr const char* okLabel = "OK";

    // Starts false for every sheet built; not remembered between sheets.
    bool showsDetails() const { return showsDetails_; }
    void setShowsDetails(bool shows) { showsDetails_ = shows && hasDetails(); }

    // Clears the clipboard, then puts the diagnostic on it as plain text.
    // Nothing without a diagnostic (there is no button then).
    void copyDetails(Clipboard& clipboard) const;
    // OK, Return and Esc: the presenter clears its failure.
    void dismiss() const;

private:
    UserFacingFailure failure_;
    std::function<void()> onDismiss_;
    bool showsDetails_ = false;
};

} // namespace turnvale
