#pragma once

#include "Turnvale/shell/MenuTable.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace turnvale {

// Whether `widget` takes typed text: an editable line, text or spin field.
// Every key filter asks this one question before it lets a single key act.
bool isTextField(const QObject* widget);

// Edit's clipboard items on a text widget (line, text or spin field, read-only
// ones for Copy and Select All): whether `widget` allows the edit now, and
// making it. Both answer false for any other widget. Main thread.
bool canEditTextField(const QObject* widget, FieldEdit edit);
bool editTextField(QObject* widget, FieldEdit edit);

// Calls `visit` with the field `widget`'s text is edited in: a line field (a
// spin field's own, inside it), a text or a plain-text field. False, without
// calling, for any other widget.
template <typename Visit>
bool visitTextField(QObject* widget, Visit&& visit)
{
    if (qobject_cast<QAbstractSpinBox*>(widget))
        widget = widget->findChild<QLineEdit*>();
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        visit(*line);
        return true;
    }
    if (auto* text = qobject_cast<QTextEdit*>(widget)) {
        visit(*text);
        return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        visit(*plain);
        return true;
    }
    return false;
}

} // namespace turnvale
