/*
 * Draws the help window from HelpWindowState and opens the app's other informational windows and
 * links. Typing, clearing and picking a topic are written to the state; its signals then rebuild
 * the list and refill the detail pane. The help and acknowledgements windows are created on first
 * request and held in function-local statics, so later requests bring the same one forward.
 */
#include "Turnvale/shell/widgets/HelpWindow.h"

#include "Turnvale/shell/Acknowledgements.h"
#include "Turnvale/shell/HelpSearch.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace turnvale {

namespace {
// Topic text ends up inside HTML, so a title containing < or & has to show those characters rather
// than be parsed as markup.
QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }
} // namespace

QString helpTopicHtml(const HelpTopic& topic)
{
    QString html = QStringLiteral("<h2>%1</h2>").arg(escaped(topic.title));
    for (const HelpBlock& block : topic.blocks) {
        switch (block.kind) {
        case HelpBlock::Kind::heading:
            html += QStringLiteral("<h4>%1</h4>").arg(escaped(block.text));
            break;
        case HelpBlock::Kind::body:
            html += QStringLiteral("<p>%1</p>").arg(escaped(block.text));
            break;
        case HelpBlock::Kind::note:
            // Qt's rich text handles a limited set of HTML, so the tinted box is a one-cell table.
            // The colour is in #AARRGGBB form: alpha 1f is 31 of 255, about 12 percent, a faint
            // blue.
            html += QStringLiteral("<table width=\"100%\" cellpadding=\"10\" bgcolor=\"#1f3f7fff\"><tr><td>"
                                   "\u2139 %1</td></tr></table>")
                        .arg(escaped(block.text));
            break;
        case HelpBlock::Kind::steps:
            html += QStringLiteral("<ol>");
            for (const std::string& step : block.steps)
                html += QStringLiteral("<li>%1</li>").arg(escaped(step));
            html += QStringLiteral("</ol>");
            break;
        case HelpBlock::Kind::shortcuts:
            html += QStringLiteral("<table cellspacing=\"4\">");
            // Both strings go through one arg call, which substitutes in a single pass; with
            // chained calls, a %2 inside the key text would be replaced by the action.
            for (const HelpShortcut& row : block.shortcuts)
                html += QStringLiteral("<tr><td width=\"120\"><code>%1</code></td><td>%2</td></tr>")
                            .arg(escaped(row.keys), escaped(row.action));
            html += QStringLiteral("</table>");
            break;
        }
    }
    return html;
}

// The window keeps a reference to the state, so the state must outlive it. The signals report only
// later changes, which is why the list and the detail pane are filled once by hand at the end.
HelpWindow::HelpWindow(HelpWindowState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state)
{
    setWindowTitle(QStringLiteral("Turnvale Help"));
    resize(800, 580);
    setMinimumSize(640, 420);

    auto* sidebar = new QWidget;
    sidebar->setMinimumWidth(190);
    sidebar->setMaximumWidth(300);
    auto* sidebarLayout = new QVBoxLayout(sidebar);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 10, 10, 10);
    searchRow->setSpacing(5);
    search_ = new QLineEdit;
    search_->setPlaceholderText(QStringLiteral("Search help"));
    clear_ = new QToolButton;
    clear_->setText(QStringLiteral("\u2715"));
    clear_->setToolTip(QStringLiteral("Clear the search"));
    clear_->setAutoRaise(true);
    searchRow->addWidget(search_);
    searchRow->addWidget(clear_);
    sidebarLayout->addLayout(searchRow);
    list_ = new QTreeWidget;
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    sidebarLayout->addWidget(list_);

    detail_ = new QTextBrowser;
    // A clicked link must not make the browser navigate away from the topic.
    detail_->setOpenLinks(false);
    detail_->setMinimumWidth(400);

    auto* splitter = new QSplitter;
    splitter->addWidget(sidebar);
    splitter->addWidget(detail_);
    // Extra width goes to the detail pane when the window grows. The starting sizes, 220 and 580,
    // add up to the initial width of 800.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 580});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // Set before textChanged is connected, so showing the stored query does not write it back to
    // the state.
    search_->setText(QString::fromStdString(state_.query()));
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { state_.setQuery(text.toStdString()); });
    connect(clear_, &QToolButton::clicked, this, [this] { state_.setQuery({}); });
    // While the user types, the field already equals the query and is left alone; calling setText
    // then would move the cursor to the end. After the clear button the two differ, so the field
    // is updated here.
    connect(&state_, &HelpWindowState::queryChanged, this, [this] {
        const QString text = QString::fromStdString(state_.query());
        if (search_->text() != text)
            search_->setText(text);
        rebuildList();
    });
    connect(&state_, &HelpWindowState::selectedTopicIDChanged, this, [this] {
        rebuildList();
        showSelectedTopic();
    });
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // Clearing and refilling the list also changes the current item. Without this check a
        // rebuild would be taken for the user's choice and overwrite the selected topic.
        if (rebuilding_ || item == nullptr)
            return;
        const QString id = item->data(0, Qt::UserRole).toString();
        // Header and no-match rows store no ID, so landing on one leaves the selection as it was.
        if (!id.isEmpty())
            state_.setSelectedTopicID(id.toStdString());
    });
    rebuildList();
    showSelectedTopic();
}

void HelpWindow::rebuildList()
{
    rebuilding_ = true;
    list_->clear();
    clear_->setVisible(state_.showsClearButton());
    QTreeWidgetItem* selected = nullptr;
    for (const auto& row : state_.sidebarRows()) {
        auto* item = new QTreeWidgetItem(list_, QStringList{QString::fromStdString(row.text)});
        using Kind = HelpWindowState::SidebarRow::Kind;
        if (row.kind == Kind::topic) {
            item->setData(0, Qt::UserRole, QString::fromStdString(row.topicID));
            if (state_.selectedTopicID() == row.topicID)
                selected = item;
        } else {
            // Enabled but not selectable: the row is not greyed out, yet cannot be highlighted
            // like a topic.
            item->setFlags(Qt::ItemIsEnabled);
            QFont font = item->font(0);
            font.setBold(row.kind == Kind::groupHeader);
            font.setItalic(row.kind == Kind::noMatches);
            item->setFont(0, font);
        }
    }
    // When the search filters out the selected topic, no row is current, but the state keeps its
    // selection and the detail pane still shows it.
    if (selected)
        list_->setCurrentItem(selected);
    rebuilding_ = false;
}

// The placeholder appears both when nothing is selected and when helpTopic finds no topic for the
// ID.
void HelpWindow::showSelectedTopic()
{
    const auto& id = state_.selectedTopicID();
    const HelpTopic* topic = id ? helpTopic(*id) : nullptr;
    if (topic)
        detail_->setHtml(helpTopicHtml(*topic));
    else
        detail_->setHtml(QStringLiteral("<p style=\"color:gray\">Select a topic</p>"));
    detail_->moveCursor(QTextCursor::Start); // a new topic starts at the top
}

namespace {
// Returns a reference to the pointer so that showHelpWindow can fill it; it is null until then.
HelpWindow*& helpWindowSlot()
{
    static HelpWindow* window = nullptr;
    return window;
}

QPlainTextEdit*& acknowledgementsSlot()
{
    static QPlainTextEdit* window = nullptr;
    return window;
}

void bringForward(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}
} // namespace

void showHelpWindow(const std::optional<std::string>& topicID)
{
    // Runs before the window is built, because the constructor reads the state: a new window
    // starts at the requested topic, and an existing one follows through the state's signals.
    HelpWindowState::shared().prepareToShow(topicID);
    if (!helpWindowSlot())
        helpWindowSlot() = new HelpWindow(HelpWindowState::shared()); // kept for the run; closing hides it
    bringForward(helpWindowSlot());
}

// Null until showHelpWindow has run once; afterwards it returns the window even while hidden.
HelpWindow* existingHelpWindow() { return helpWindowSlot(); }

void showAcknowledgementsWindow()
{
    if (QPlainTextEdit* window = acknowledgementsSlot()) {
        bringForward(window);
        return;
    }
    auto* window = new QPlainTextEdit; // kept for the run; closing hides it
    window->setWindowTitle(QStringLiteral("Acknowledgements"));
    window->setReadOnly(true);
    // Comes after setReadOnly, which replaces the interaction flags; the keyboard flag lets text
    // be selected without a mouse.
    window->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(11);
    window->setFont(font);
    window->document()->setDocumentMargin(16);
    window->setPlainText(QString::fromStdString(loadAcknowledgementsText()));
    window->resize(720, 640);
    acknowledgementsSlot() = window;
    bringForward(window);
}

void openSupportMail(const std::string& subject)
{
    const QUrl url(QString::fromStdString(supportMailURL(subject)));
    // Success means the desktop accepted the link, not that a mail was sent. An invalid URL or a
    // refused one falls through to the clipboard.
    if (url.isValid() && QDesktopServices::openUrl(url))
        return;
    const QString address = QString::fromLatin1(kSupportMailAddress);
    QGuiApplication::clipboard()->setText(address);
    QMessageBox box;
    box.setText(QStringLiteral("Support address copied"));
    box.setInformativeText(QStringLiteral("This computer has no mail app set up, so ") + address
                           + QStringLiteral(" has been copied to the clipboard."));
    box.setStandardButtons(QMessageBox::Ok);
    // Blocks until dismissed, so the box can live on the stack.
    box.exec();
}

void openProductPage() { QDesktopServices::openUrl(QUrl(QString::fromStdString(productPageURL()))); }

void showAboutBox()
{
    // The version reads 0 when the application has set none.
    QMessageBox::about(nullptr, QStringLiteral("About Turnvale"),
                       QStringLiteral("Turnvale %1\nA player and QC tool for AAF turnovers.")
                           .arg(QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("0")
                                                                                 : QCoreApplication::applicationVersion()));
}

} // namespace turnvale
