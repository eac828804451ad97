#include "Turnvale/shell/widgets/MenuBarBuilder.h"

#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/widgets/TextFieldFocus.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <functional>
#include <type_traits>
#include <vector>

namespace turnvale {

namespace {

// Qt reads "&" in a menu text as the mnemonic marker; a title's own "&" is
// doubled so it shows ("Supported Formats & Limitations").
QString menuText(const std::string& title)
{
    return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Tells its listeners when what the focused text field allows may have
// changed: the focus moved, the field's text or selection changed, or the
// clipboard did.
class FocusedFieldWatcher final : public QObject {
public:
    explicit FocusedFieldWatcher(QObject* parent) : QObject(parent)
    {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            follow(now);
            tell();
        });
        connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { tell(); });
        follow(QApplication::focusWidget());
    }

    std::vector<std::function<void()>> listeners;

private:
    void follow(QWidget* widget)
    {
        for (const QMetaObject::Connection& connection : fieldConnections_) disconnect(connection);
        fieldConnections_.clear();
        visitTextField(widget, [this](auto& field) {
            using Field = std::decay_t<decltype(field)>;
            fieldConnections_.push_back(connect(&field, &Field::selectionChanged, this, [this] { tell(); }));
            fieldConnections_.push_back(connect(&field, &Field::textChanged, this, [this] { tell(); }));
        });
    }
    void tell()
    {
        for (const auto& listener : listeners) listener();
    }

    std::vector<QMetaObject::Connection> fieldConnections_;
};

// Esc in a menu opened over a text field being typed in closes the menu and
// gives the keys straight back to the field, as a click outside it does. Left
// to Qt, they would go on to the menu bar, and the field, losing them, would
// take the typing as finished.
class EscapeBackToField final : public QObject {
public:
    explicit EscapeBackToField(QMenuBar& bar) : QObject(&bar), bar_(bar) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        auto* menu = qobject_cast<QMenu*>(watched);
        if (menu == nullptr || !isTextField(bar_.window()->focusWidget()))
            return false;
        menu->hide();
        return true;
    }

private:
    QMenuBar& bar_;
};

void addItems(QMenu& menu, const std::vector<MenuItemSpec>& items, const MenuContext& context, AppSettings& settings,
    MenuCommandState& state, FocusedFieldWatcher& fields)
{
    for (const MenuItemSpec& spec : items) {
        switch (spec.type) {
        case MenuItemSpec::Type::separator:
            menu.addSeparator();
            break;
        case MenuItemSpec::Type::submenu: {
            QMenu* sub = menu.addMenu(menuText(spec.title));
            addItems(*sub, spec.children, context, settings, state, fields);
            break;
        }
        case MenuItemSpec::Type::action:
        case MenuItemSpec::Type::toggle: {
            QAction* action = menu.addAction(menuText(menuItemTitle(spec, state)));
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
            if (spec.enabled == MenuItemSpec::Enabled::focusedField) {
                // The watcher is the menu bar's, not the item's: it may outlive it.
                auto refresh = [action = QPointer<QAction>(action), spec, context, &state] {
                    if (action)
                        action->setEnabled(isMenuItemEnabled(spec, state, context));
                };
                refresh();
                fields.listeners.push_back(refresh);
            } else if (spec.enabled != MenuItemSpec::Enabled::always) {
                auto refresh = [action, spec, &state] {
                    action->setEnabled(isMenuItemEnabled(spec, state));
                    action->setText(menuText(menuItemTitle(spec, state)));
                };
                refresh();
                QObject::connect(&state, &MenuCommandState::changed, action, refresh);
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
                || keyBelongsToMenu(key->key(), key->modifiers())) {
                key->accept(); // the field or menu gets it as a key press; no shortcut fires
                return true;
            }
        }
        return false;
    }
};

} // namespace

void buildMenuBar(QMenuBar& menuBar, const MenuContext& context, AppSettings& settings, MenuCommandState& state)
{
    MenuContext withFields = context;
    if (!withFields.canEditFocusedField)
        withFields.canEditFocusedField = [](FieldEdit edit) {
            return canEditTextField(QApplication::focusWidget(), edit);
        };
    if (!withFields.editFocusedField)
        withFields.editFocusedField = [](FieldEdit edit) { return editTextField(QApplication::focusWidget(), edit); };
    auto* fields = new FocusedFieldWatcher(&menuBar);
    auto* escape = new EscapeBackToField(menuBar);
    for (const MenuSpec& spec : menuTable()) {
        QMenu* menu = menuBar.addMenu(menuText(spec.title));
        menu->installEventFilter(escape);
        addItems(*menu, spec.items, withFields, settings, state, *fields);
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

bool menuHasTheKeys()
{
    if (QApplication::activePopupWidget() != nullptr)
        return true;
    // Alt alone gives the bar the focus and shows a title as active. The bar
    // may keep the focus after Esc when nothing had it before, with no title
    // active: then the keys are the window's again.
    const auto* bar = qobject_cast<const QMenuBar*>(QApplication::focusWidget());
    return bar != nullptr && bar->activeAction() != nullptr;
}

bool keyBelongsToMenu(int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (key == Qt::Key_unknown || key == 0)
        return false;
    return menuHasTheKeys();
}

QObject* makeTextFieldShortcutGuard(QObject* parent) { return new Guard(parent); }

} // namespace turnvale
