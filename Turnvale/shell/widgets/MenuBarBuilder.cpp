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
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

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

// The menu bar has the window's keys only while the user has entered it on
// purpose, with Alt pressed and released alone, and its title shows where
// they went. Left to Qt, the bar also takes them when Alt was held for a
// wheel zoom, and when Esc closes a menu opened with the mouse, and keeps the
// focus after Esc when nothing had it before.
class MenuBarKeys final : public QObject {
public:
    explicit MenuBarKeys(QMenuBar& bar) : QObject(&bar), bar_(bar)
    {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            if (now == &bar_ && old != &bar_)
                before_ = old != nullptr && old->window() == bar_.window() ? old : nullptr;
        });
        // Installed before any Alt is pressed, so after Qt's own filter, which
        // the bar installs on the application while Alt is down.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && escape(watched))
                return true;
            [[fallthrough]];
        case QEvent::ShortcutOverride: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!isAlt(key->key())) {
                altAlone_ = false;
            } else if (!key->isAutoRepeat()) {
                altDown_ = true;
                altAlone_ = true;
            }
            break;
        }
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (altDown_ && isAlt(key->key()) && !key->isAutoRepeat()) {
                altDown_ = false;
                // Qt has toggled the bar's keyboard mode for this release by
                // now. Entered with Alt held for something else, or left with
                // the focus kept as nothing had it before, the bar gives the
                // keys back.
                if (bar_.hasFocus() && QApplication::activePopupWidget() == nullptr
                    && (!altAlone_ || bar_.activeAction() == nullptr))
                    giveKeysBack();
            }
            break;
        }
        case QEvent::Wheel:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
        case QEvent::NativeGesture:
            altAlone_ = false;
            break;
        default:
            break;
        }
        return false;
    }

private:
    static bool isAlt(int key) { return key == Qt::Key_Alt || key == Qt::Key_Meta; }

    // Esc in a menu opened with the mouse closes it, and the keys stay where
    // they were (a field being typed in keeps them). In a menu opened from
    // the bar's titles it goes back to them; there it gives the keys back.
    bool escape(QObject* watched)
    {
        if (QApplication::activePopupWidget() == nullptr) {
            if (watched != &bar_)
                return false;
            giveKeysBack();
            return true;
        }
        auto* menu = qobject_cast<QMenu*>(watched);
        if (menu == nullptr || menu->parent() != &bar_ || bar_.hasFocus())
            return false;
        menu->hide();
        return true;
    }

    // The focus goes back where it was before the bar took it; the bar,
    // losing it, leaves its keyboard mode and shows no title active.
    void giveKeysBack()
    {
        QWidget* before = before_;
        before_ = nullptr;
        if (before != nullptr && before->isVisible() && before->isEnabled())
            before->setFocus(Qt::MenuBarFocusReason);
        else
            bar_.clearFocus();
    }

    QMenuBar& bar_;
    QPointer<QWidget> before_;
    bool altDown_ = false;
    bool altAlone_ = false;
};

// Fusion draws a menu bar's title active only while its menu is open; the
// title that has the keys after Alt is drawn the same way.
class KeyboardTitleStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(
        ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element == CE_MenuBarItem && item != nullptr && (item->state & State_Selected) && widget != nullptr
            && widget->hasFocus()) {
            QStyleOptionMenuItem shown = *item;
            shown.state |= State_Sunken;
            QProxyStyle::drawControl(element, &shown, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// The application's style by name, through any proxies over it.
QString applicationStyleName()
{
    const QStyle* style = QApplication::style();
    while (style->name().isEmpty()) {
        const auto* proxy = qobject_cast<const QProxyStyle*>(style);
        if (proxy == nullptr)
            break;
        style = proxy->baseStyle();
    }
    return style->name();
}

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
    new MenuBarKeys(menuBar);
    auto* style = new KeyboardTitleStyle(QStyleFactory::create(applicationStyleName()));
    style->setParent(&menuBar);
    menuBar.setStyle(style);
    for (const MenuSpec& spec : menuTable()) {
        QMenu* menu = menuBar.addMenu(menuText(spec.title));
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
    // Alt alone gives the bar the focus with a title active, and it gives the
    // focus back as it leaves; a bar holding the focus with no title active
    // has no use of the keys.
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
