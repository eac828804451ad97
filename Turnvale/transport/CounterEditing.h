#pragma once

#include "Turnvale/timeline-view/TimeFormatters.h"

#include <optional>
#include <string>

namespace turnvale {

// Click-to-type editing of one counter. The main counter follows its moving
// value while the user has not typed; selection rows keep their start text.
class CounterEditModel {
public:
    explicit CounterEditModel(bool followsValue) : follows_(followsValue) {}

    bool isEditing() const { return editing_; }
    const std::string& editText() const { return editText_; }
    const std::string& originalText() const { return originalText_; }
    const std::optional<std::string>& lastAutoText() const { return lastAutoText_; }

    // A click. Only editable counters start editing; true when they did.
    bool begin(const std::string& counterText, bool editable);

    // Return, focus loss or Space: the text to hand to the commit handler,
    // or none when not editing or nothing changed.
    std::optional<std::string> commit();

    // Esc: nothing committed.
    void cancel();

    // The shown value moved while editing.
    void counterTextChanged(const std::string& newText);

    // The field's text changed (typed or set by the model).
    void editTextChanged(const std::string& newText);

private:
    bool follows_;
    bool editing_ = false;
    std::string editText_;
    std::string originalText_;
    std::optional<std::string> lastAutoText_;
};

// What sits at the right of the main counter's caption while playing.
struct ShuttleIndicator {
    enum class Kind { none, playingDot, badge };
    Kind kind = Kind::none;
    bool reverse = false;
    std::string text;          // "2×"
    std::string accessibility; // "Shuttle reverse 2 times" / "Playing"
    std::string help;
    bool operator==(const ShuttleIndicator&) const = default;
};

ShuttleIndicator shuttleIndicator(bool isPlaying, double rate);

// "%g" in the C locale.
std::string shortRateText(double value);

std::string mainCounterHelp(bool editable);

std::string subCounterHelp(SubCounterMode mode);
std::string subCounterModeItemText(SubCounterMode mode);
inline constexpr const char* subCounterSwitchHelp =
    "Switch the sub-counter between hours/minutes/seconds and samples";

std::string selectionRowHelp(const std::string& label);

inline constexpr const char* counterTogglePlaybackCommand = "togglePlayback";

} // namespace turnvale
