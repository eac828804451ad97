/*
 * Keeps the state of a click-to-type counter and builds the texts shown around the counters.
 * begin() copies the counter into both the edit text and the original, and as long as the two are
 * equal the user counts as not having typed. A following counter then replaces both together,
 * while commit() returns text only when they differ. lastAutoText_ marks a followed value still in
 * the field, so the next real edit can be told from the model's own update.
 */
#include "Turnvale/transport/CounterEditing.h"

#include <fmt/format.h>

#include <cmath>

namespace turnvale {

bool CounterEditModel::begin(const std::string& counterText, bool editable)
{
    // A second click during an edit must not overwrite what was typed.
    if (editing_ || !editable)
        return false;
    editText_ = counterText;
    originalText_ = counterText;
    lastAutoText_.reset();
    editing_ = true;
    return true;
}

std::optional<std::string> CounterEditModel::commit()
{
    if (!editing_)
        return std::nullopt;
    std::string text = editText_;
    // Editing ends even when nothing changed, so Return followed by focus loss commits once at
    // most.
    editing_ = false;
    lastAutoText_.reset();
    if (text == originalText_)
        return std::nullopt;
    return text;
}

void CounterEditModel::cancel()
{
    editing_ = false;
    lastAutoText_.reset();
}

void CounterEditModel::counterTextChanged(const std::string& newText)
{
    if (!follows_ || !editing_ || editText_ != originalText_)
        return;
    editText_ = newText;
    originalText_ = newText;
    lastAutoText_ = newText;
}

// After a followed "10:00", a field text of "10:007" becomes "7". An edit that does not append,
// such as "10:0", is kept whole.
void CounterEditModel::editTextChanged(const std::string& newText)
{
    editText_ = newText;
    if (!editing_ || !lastAutoText_)
        return;
    // The field reporting back the value the model just set is not typing, so the marker stays.
    if (newText == *lastAutoText_)
        return;
    // The first keystroke after a followed value replaces it rather than
    // appending to it.
    if (newText.size() > lastAutoText_->size() && newText.starts_with(*lastAutoText_))
        editText_ = newText.substr(lastAutoText_->size());
    // Only the first edit is treated this way; a later "75" stays "75".
    lastAutoText_.reset();
}

std::string shortRateText(double value)
{
    // fmt's "g" matches printf's "%g" and never follows the locale.
    return fmt::format("{:g}", value);
}

ShuttleIndicator shuttleIndicator(bool isPlaying, double rate)
{
    ShuttleIndicator out;
    if (!isPlaying)
        return out;
    if (rate == 0 || rate == 1) {
        out.kind = ShuttleIndicator::Kind::playingDot;
        out.accessibility = "Playing";
        out.help = "Playing";
        return out;
    }
    out.kind = ShuttleIndicator::Kind::badge;
    // The sign goes into the flag and the text shows the magnitude: -2 gives "2×" with reverse
    // set. Rate -1 also gets a badge, since only 0 and 1 show the dot.
    out.reverse = rate < 0;
    const std::string magnitude = shortRateText(std::fabs(rate));
    out.text = magnitude + "×";
    out.accessibility = "Shuttle " + std::string(out.reverse ? "reverse" : "forward") + " " + magnitude + " times";
    out.help = "Shuttle speed — J reverse, K stop, L forward";
    return out;
}

std::string mainCounterHelp(bool editable)
{
    return editable ? "Current position — click to type a timecode (clears the selection)" : "Current position";
}

std::string subCounterHelp(SubCounterMode mode)
{
    return mode == SubCounterMode::samples ? "Current position in samples"
                                           : "Current position in hours, minutes, seconds";
}

std::string subCounterModeItemText(SubCounterMode mode)
{
    return mode == SubCounterMode::samples ? "samples" : "H:M:S";
}

std::string selectionRowHelp(const std::string& label)
{
    // Compares the exact label; anything but "Start" and "End" gets the length text.
    if (label == "Start")
        return "Selection start — click to type a timecode (I marks in at the playhead)";
    if (label == "End")
        return "Selection end — click to type a timecode (O marks out at the playhead)";
    return "Selection length — click to type a duration; keeps the start, moves the end";
}

} // namespace turnvale
