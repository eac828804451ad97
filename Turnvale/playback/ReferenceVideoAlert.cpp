/*
 * Shows a warning without blocking the caller, modal to the window that alertParent finds, or to
 * the whole application when it finds none.
 */
#include "Turnvale/playback/ReferenceVideoAlert.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

namespace turnvale {

namespace {

QWidget* alertParent()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    // There may be no active window, for instance while another application has the focus; hidden
    // main windows are passed over.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(widget) && widget->isVisible())
            return widget;
    }
    return nullptr;
}

} // namespace

void showReferenceVideoAlert(const std::string& text)
{
    QWidget* parent = alertParent();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Reference Video"), QStringLiteral("Reference Video"),
                                QMessageBox::Ok, parent);
    box->setInformativeText(QString::fromStdString(text));
    // No one keeps the pointer, so closing the box is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (parent) {
        box->open(); // window-modal: a sheet on its window
    } else {
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
}

} // namespace turnvale
