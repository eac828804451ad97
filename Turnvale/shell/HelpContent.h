#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace turnvale {

// The user guide, shipped as a Qt resource and read once. Plain values.
struct HelpShortcut {
    std::string keys;   // as shown, in Linux form ("Ctrl+L")
    std::string action;
    bool operator==(const HelpShortcut&) const = default;
};

struct HelpBlock {
    enum class Kind { heading, body, note, steps, shortcuts };
    Kind kind = Kind::body;
    std::string text;                     // heading, body, note
    std::vector<std::string> steps;       // steps, numbered from 1
    std::vector<HelpShortcut> shortcuts;  // shortcuts
    bool operator==(const HelpBlock&) const = default;
};

struct HelpTopic {
    std::string id;    // stable lower-case key, unique
    std::string title;
    std::vector<HelpBlock> blocks;

    // The searchable text: every block's text joined by single spaces, the
    // title left out.
    std::string plainText() const;
};

struct HelpGroup {
    std::string title;
    std::vector<HelpTopic> topics;
};

// The support address used in the guide and by "Email Support…".
inline constexpr const char* kSupportMailAddress = "support@turnvale.example";

// The four groups, built on first use (once, any thread) and then read-only.
const std::vector<HelpGroup>& helpContent();
// Every topic in group order (19; "welcome" first, "shortcuts" last).
const std::vector<HelpTopic>& allHelpTopics();
// The first topic with exactly this id.
const HelpTopic* helpTopic(const std::string& id);

// Builds the table from the resource's JSON; throws std::runtime_error when
// it is malformed. Exposed for tests.
std::vector<HelpGroup> parseHelpContent(const std::string& json);

} // namespace turnvale
