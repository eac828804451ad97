#include "Turnvale/shell/widgets/MenuBarBuilder.h"

#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/widgets/TextFieldFocus.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

namespace turnvale {

namespace {

// Qt reads "&" in a menu text as the mnemonic marker; a title's own "&" is
// doubled so it shows ("Supported Formats & Limitations").
QString menuText(const std::string& title)
{
    return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void addItems(QMenu& menu, const std::vector<MenuItemSpec>& items, const MenuContext& context, AppSettings& settings,
              MenuCommandState& state)
{
    for (const MenuItemSpec& spec : items) {
        switch (spec.type) {
        case MenuItemSpec::Type::separator:
            menu.addSeparator();
            break;
        case MenuItemSpec::Type::submenu: {
            QMenu* sub = menu.addMenu(menuText(spec.title));
            addItems(*sub, spec.children, context, settings, state);
            break;
        }
        case MenuItemSpec::Type::action:
        case MenuItemSpec::Type::toggle: {
            QAction* action = menu.addAction(menuText(spec.title));
            QList<QKeySequence> keys;
            for (const std::string& key : spec.shortcuts)
                keys.append(QKeySequence::fromString(QString::fromStdString(key), QKeySequence::PortableText));
            action->setShortcuts(keys);
            // Shortcuts work wherever the window has focus, not only in the menu bar.
            action->setShortcutContext(Qt::ApplicationShortcut);
            if (spec.type == MenuItemSpec::Type::toggle) {
                action->setCheckable(true);
                action->setChecked(isMenuItemChecked(spec, settings));
                const QString key = QString::fromStdString(spec.settingKey);
                QObject::connect(&settings, &AppSettings::changed, action, [action, key, spec, &settings](const QString& changed) {
                    if (changed == key)
                        action->setChecked(isMenuItemChecked(spec, settings));
                });
            }
            if (spec.enabled != MenuItemSpec::Enabled::always) {
                action->setEnabled(isMenuItemEnabled(spec, state));
                QObject::connect(&state, &MenuCommandState::changed, action,
                                 [action, spec, &state] { action->setEnabled(isMenuItemEnabled(spec, state)); });
            }
            QObject::connect(action, &QAction::triggered, action, [spec, context, action, &settings] {
                performMenuItem(spec, context);
                if (spec.type == MenuItemSpec::Type::toggle)
                    action->setChecked(isMenuItemChecked(spec, settings));
            });
            break;
        }
        }
    }
}

class Guard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (keyBelongsToTextField(watched, key->key(), key->modifiers())
                || keyBelongsToPopup(watched, key->key(), key->modifiers())) {
                key->accept(); // the field or popup gets it as a key press; no shortcut fires
                return true;
            }
        }
        return false;
    }
};

} // namespace

void buildMenuBar(QMenuBar& menuBar, const MenuContext& context, AppSettings& settings, MenuCommandState& state)
{
    for (const MenuSpec& spec : menuTable()) {
        QMenu* menu = menuBar.addMenu(menuText(spec.title));
        addItems(*menu, spec.items, context, settings, state);
    }
}

bool keyBelongsToTextField(const QObject* focusWidget, int key, Qt::KeyboardModifiers modifiers)
{
    if (focusWidget == nullptr || (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    if (key == Qt::Key_unknown || key == 0)
        return false;
    return isTextField(focusWidget);
}

bool keyBelongsToPopup(const QObject* focusWidget, int key, Qt::KeyboardModifiers modifiers)
{
    const auto* widget = qobject_cast<const QWidget*>(focusWidget);
    if (widget == nullptr || (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    if (key == Qt::Key_unknown || key == 0)
        return false;
    return widget->window()->windowType() == Qt::Popup;
}

QObject* makeTextFieldShortcutGuard(QObject* parent) { return new Guard(parent); }

} // namespace turnvale
