/*
 * Lays out an export's outcome from the model, once, in the constructor; afterwards just the save
 * message changes. The buttons go through the replaceable members reveal, saveDialog and
 * onDismiss, the first two of which start out as the functions defined here. A save passes the
 * dialog's answer to the model, and the message label is then redrawn from what the model says.
 */
#include "Turnvale/export/widgets/ExportReportSheet.h"
#include "Turnvale/export/widgets/ExportSheetColours.h"
#include "Turnvale/export/widgets/ReportLinesView.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace turnvale {

namespace {

// File names and messages are shown as they read, never as markup.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// Scales whatever font the widget has now, so it is meant to run once per widget: a second call
// would give 0.85 × 0.85, about 0.72 of the size.
void useCaptionFont(QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    widget->setFont(font);
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto* label = plainLabel(text, parent);
    useCaptionFont(label);
    label->setWordWrap(true);
    return label;
}

// Colours the WindowText role, which a label draws with by default. A label switched to the
// PlaceholderText role would not show this colour, so the headings below get either a colour or
// that role.
void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// A list's items, one "• item" line each, in one widget whatever their
// number: a widget per line costs the window the square of the lines. Up to
// six take their natural height; more scroll in a view capped in height that
// lays out only the lines it shows.
QWidget* listLines(const ExportReportList& list, QWidget* parent)
{
    const std::vector<std::string>* items = list.items;
    // Captures the pointer and not the strings, so the vector has to outlive any view that keeps
    // this function to make lines later.
    const auto line = [items](std::size_t index) {
        return QStringLiteral("• ") + QString::fromStdString(ExportReportText::sanitizedLine((*items)[index]));
    };
    if (!ExportReportSheetModel::listIsCapped(list)) {
        QStringList lines;
        for (std::size_t i = 0; i < items->size(); ++i) lines.push_back(line(i));
        QLabel* label = captionLabel(lines.join(QLatin1Char('\n')), parent);
        label->setForegroundRole(QPalette::PlaceholderText);
        return label;
    }
    auto* view = new ReportLinesView(items->size(), line, 2, parent);
    useCaptionFont(view);
    view->setForegroundRole(QPalette::PlaceholderText);
    // An unfilled viewport lets the sheet's own background show, so a long list looks like a short
    // one.
    view->viewport()->setAutoFillBackground(false);
    view->setFrameShape(QFrame::NoFrame);
    view->setFixedHeight(ExportReportSheetModel::cappedListHeight);
    return view;
}

const QColor kGreen(0x2E, 0x9E, 0x44);
const QColor kRed(0xD3, 0x2F, 0x2F);

} // namespace

// Tries the file manager over the session bus first and falls back to opening a folder. The call
// blocks the calling thread for up to 3 seconds, and an error reply or a timeout leads to the
// fallback.
void revealInFileManager(const std::filesystem::path& url)
{
    // ShowItems takes URIs rather than paths, followed by a startup id string.
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(url.string())).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
    // No file manager answers on the bus: open the folder that holds it.
    std::error_code error;
    // The overload with an error code does not throw: a path that is gone or unreadable counts as
    // no directory, and its parent is opened.
    const auto folder = std::filesystem::is_directory(url, error) ? url : url.parent_path();
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

// Runs the dialog in its own event loop and returns once it closes. A cancelled dialog gives
// nullopt, which the model receives as the answer.
std::optional<std::filesystem::path> ExportReportSheet::runSaveDialog(QWidget* host, const QString& proposedName)
{
    QFileDialog dialog(host, QStringLiteral("Save Export Report"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Plain text (*.txt)"));
    // Added when the typed name has no suffix: "mix" becomes "mix.txt".
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // The report's own guarded write decides what may be replaced.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

// The argument is moved into model_ first, so the body reads model_ and not the emptied parameter.
ExportReportSheet::ExportReportSheet(ExportReportSheetModel model, QWidget* parent)
    : QDialog(parent), model_(std::move(model))
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    setWindowTitle(QString::fromStdString(model_.outcome().headline));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto* headlineRow = new QHBoxLayout;
    headlineRow->setSpacing(8);
    icon_ = new QLabel(this);
    const bool warning = model_.icon() == ExportReportSheetModel::Icon::warning;
    icon_->setObjectName(warning ? QStringLiteral("warningIcon") : QStringLiteral("successIcon"));
    icon_->setText(warning ? QStringLiteral("\u26A0") : QStringLiteral("\u2714"));
    setTextColour(icon_, warning ? kExportOrange : kGreen);
    auto* headline = plainLabel(QString::fromStdString(model_.outcome().headline), this);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    headline->setWordWrap(true);
    headlineRow->addWidget(icon_);
    headlineRow->addWidget(headline, 1);
    layout->addLayout(headlineRow);

    if (!model_.outcome().details.empty()) {
        auto* details = new QVBoxLayout;
        details->setSpacing(3);
        for (const auto& line : model_.outcome().details) {
            auto* label = plainLabel(QString::fromStdString(line), this);
            label->setWordWrap(true);
            label->setForegroundRole(QPalette::PlaceholderText);
            details->addWidget(label);
        }
        layout->addLayout(details);
    }

    for (const auto& section : model_.visibleLists()) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        // The length is passed along, so the heading's text needs no terminating zero.
        const QString title = QString::fromUtf8(section.heading.data(), static_cast<qsizetype>(section.heading.size()));
        auto* heading = captionLabel(title, this);
        heading->setObjectName(title);
        QFont semibold = heading->font();
        semibold.setWeight(QFont::DemiBold);
        heading->setFont(semibold);
        if (section.heading == "Not written")
            setTextColour(heading, kRed);
        else if (section.heading == "Please note")
            setTextColour(heading, kExportOrange);
        else
            heading->setForegroundRole(QPalette::PlaceholderText);
        block->addWidget(heading);
        QWidget* list = listLines(section, this);
        // The list is named after its heading, such as "Written list", so the two can be found
        // apart.
        list->setObjectName(title + QStringLiteral(" list"));
        block->addWidget(list);
        layout->addLayout(block);
    }

    auto* buttons = new QHBoxLayout;
    reveal_ = new QPushButton(QStringLiteral("Reveal in File Manager"), this);
    save_ = new QPushButton(QStringLiteral("Save Report…"), this);
    done_ = new QPushButton(QStringLiteral("Done"), this);
    // In a dialog an auto-default button takes over Return when it gets the focus; switching that
    // off here leaves Return with Done.
    reveal_->setAutoDefault(false);
    save_->setAutoDefault(false);
    done_->setDefault(true);
    buttons->addWidget(reveal_);
    buttons->addWidget(save_);
    buttons->addStretch(1);
    buttons->addWidget(done_);
    layout->addLayout(buttons);
    connect(reveal_, &QPushButton::clicked, this, [this] { revealItem(); });
    connect(save_, &QPushButton::clicked, this, [this] { saveReport(); });
    // The sheet is hidden before onDismiss runs, so the owner's handler finds it already closed.
    connect(done_, &QPushButton::clicked, this, [this] {
        accept();
        if (onDismiss)
            onDismiss();
    });

    saveMessage_ = captionLabel(QString(), this);
    // Hidden until there is a message, since a layout gives a hidden widget no room.
    saveMessage_->setVisible(false);
    layout->addWidget(saveMessage_);
}

void ExportReportSheet::revealItem()
{
    if (reveal)
        reveal(model_.outcome().revealURL);
}

// A cancelled dialog and an empty saveDialog both hand nullopt to finishSave, and the message is
// refreshed either way.
void ExportReportSheet::saveReport()
{
    // The sheet hosts its own save dialog; the rendering happens now, but its
    // date line is the export's completion, not the save.
    model_.finishSave(saveDialog ? saveDialog(this, QString::fromStdString(model_.proposedFileName())) : std::nullopt);
    refreshSaveMessage();
}

void ExportReportSheet::refreshSaveMessage()
{
    const auto message = model_.saveMessage();
    saveMessage_->setVisible(message.has_value());
    saveMessage_->setText(QString::fromStdString(message.value_or("")));
    // The red stays in the label's palette after a failure, so any other outcome has to put the
    // sheet's palette back, or a later success would still read in red.
    if (model_.saveMessageIsFailure())
        setTextColour(saveMessage_, kRed);
    else
        saveMessage_->setPalette(palette());
}

} // namespace turnvale
