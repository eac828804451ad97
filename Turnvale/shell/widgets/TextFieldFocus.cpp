/*
 * Decides whether a widget takes typing and which clipboard edits it allows, and makes those
 * edits. Both edit functions go through visitTextField, which swaps a spin box for the line field
 * inside it. Overloads of allowsText then turn the field's state into plain flags, and allows
 * applies one set of rules to them.
 */
#include "Turnvale/shell/widgets/TextFieldFocus.h"

#include <QApplication>
#include <QClipboard>

namespace turnvale {

bool isTextField(const QObject* widget)
{
    if (widget == nullptr)
        return false;
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget))
        return !spin->isReadOnly();
    return false;
}

namespace {

bool clipboardHasText() { return !QApplication::clipboard()->text().isEmpty(); }

bool allows(FieldEdit edit, bool editable, bool hasSelection, bool hasText)
{
    switch (edit) {
    case FieldEdit::cut:
        return editable && hasSelection;
    case FieldEdit::copy:
        return hasSelection;
    case FieldEdit::paste:
        // The editable test comes first, so a read-only field does not fetch the clipboard.
        return editable && clipboardHasText();
    case FieldEdit::selectAll:
        return hasText;
    }
    return false;
}

template <typename TextWidget>
bool allowsText(const TextWidget& text, FieldEdit edit)
{
    return allows(edit, !text.isReadOnly(), text.textCursor().hasSelection(), !text.document()->isEmpty());
}

bool allowsText(const QLineEdit& line, FieldEdit edit)
{
    // A password's characters never leave the field.
    const bool hidden = line.echoMode() != QLineEdit::Normal;
    // A masked field counts as having no selection: Cut and Copy are refused, while Paste and
    // Select All follow the usual rules.
    return allows(edit, !line.isReadOnly(), line.hasSelectedText() && !hidden, !line.text().isEmpty());
}

template <typename TextWidget>
void editText(TextWidget& text, FieldEdit edit)
{
    switch (edit) {
    case FieldEdit::cut:
        text.cut();
        break;
    case FieldEdit::copy:
        text.copy();
        break;
    case FieldEdit::paste:
        text.paste();
        break;
    case FieldEdit::selectAll:
        text.selectAll();
        break;
    }
}

} // namespace

bool canEditTextField(const QObject* widget, FieldEdit edit)
{
    bool allowed = false;
    // The cast only satisfies visitTextField's signature; the lambda takes the field as const. If
    // no field is found, allowed stays false.
    visitTextField(const_cast<QObject*>(widget), [&](const auto& field) { allowed = allowsText(field, edit); });
    return allowed;
}

bool editTextField(QObject* widget, FieldEdit edit)
{
    // Select All in an empty field is still the field's: it never falls
    // through to what the window would select.
    const bool allowed = edit == FieldEdit::selectAll || canEditTextField(widget, edit);
    // The result tells whether the widget is a text field, not whether the edit was made: Cut in a
    // read-only line returns true and changes nothing.
    return visitTextField(widget, [&](auto& field) {
        if (allowed)
            editText(field, edit);
    });
}

} // namespace turnvale
