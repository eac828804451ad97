#pragma once

#include "Turnvale/shell/HelpContent.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QLineEdit;
class QTextBrowser;
class QToolButton;
class QTreeWidget;

namespace turnvale {

class HelpWindowState;

// The detail pane's content for a topic, as rich text.
QString helpTopicHtml(const HelpTopic& topic);

// The help window: a searchable topic list beside the selected topic. It
// draws HelpWindowState and writes the user's choices back into it.
class HelpWindow final : public QWidget {
public:
    explicit HelpWindow(HelpWindowState& state, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    QTreeWidget* topicList() const { return list_; }
    QTextBrowser* detail() const { return detail_; }
    QToolButton* clearButton() const { return clear_; }

private:
    void rebuildList();
    void showSelectedTopic();

    HelpWindowState& state_;
    QLineEdit* search_ = nullptr;
    QToolButton* clear_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QTextBrowser* detail_ = nullptr;
    bool rebuilding_ = false;
};

// Shows the one help window (built on first use, kept when closed), at the
// given topic or as it was left. Main thread.
void showHelpWindow(const std::optional<std::string>& topicID);
HelpWindow* existingHelpWindow();

// The acknowledgements window (built once, reused), the support mail with its
// clipboard fallback, the product page and the About box. Main thread.
void showAcknowledgementsWindow();
void openSupportMail(const std::string& subject);
void openProductPage();
void showAboutBox();

} // namespace turnvale
