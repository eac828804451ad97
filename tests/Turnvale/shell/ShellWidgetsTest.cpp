#include "Turnvale/main-window/widgets/MainContentView.h"
#include "Turnvale/main-window/widgets/MainWindow.h"
#include "Turnvale/main-window/widgets/TimelineCanvasScrollView.h"
#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/platform/audio/OfflineAudioGraph.h"
#include "Turnvale/shell/Acknowledgements.h"
#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/HelpSearch.h"
#include "Turnvale/shell/widgets/HelpWindow.h"
#include "Turnvale/shell/widgets/MenuBarBuilder.h"
#include "Turnvale/shell/widgets/PaletteColors.h"
#include "Turnvale/shell/widgets/SingleInstanceChannel.h"
#include "Turnvale/shell/widgets/TextFieldFocus.h"
#include "Turnvale/timeline-view/TimelineCanvasView.h"

#include "ShellTestSupport.h"
#include "tests/support/OffscreenApplication.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <poll.h>
#include <span>
#include <stop_token>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace turnvale {
namespace {

// One offscreen QApplication for the widget tests of this executable.
QApplication& application()
{
    return testsupport::offscreenApplication("TurnvaleShellTests");
}

class ShellWidgets : public testing::Test {
protected:
    void SetUp() override { application(); }
};

std::vector<QAction*> allActions(QMenu& menu)
{
    std::vector<QAction*> actions;
    for (QAction* action : menu.actions()) {
        if (action->menu())
            for (QAction* child : allActions(*action->menu()))
                actions.push_back(child);
        else if (!action->isSeparator())
            actions.push_back(action);
    }
    return actions;
}

QAction* actionTitled(QMenuBar& bar, const QString& title)
{
    for (QAction* top : bar.actions())
        for (QAction* action : allActions(*top->menu()))
            if (action->text() == title)
                return action;
    return nullptr;
}

TEST_F(ShellWidgets, MenuBarActionsFollowTheTableSettingsAndSelection)
{
    QTemporaryDir dir;
    AppSettings settings(dir.filePath("settings.ini"));
    MenuCommandState state;
    QMenuBar bar;
    MenuContext context;
    context.settings = &settings;
    buildMenuBar(bar, context, settings, state);

    QStringList titles;
    for (QAction* top : bar.actions())
        titles << top->text();
    EXPECT_EQ(titles, (QStringList{"File", "Edit", "View", "Transport", "Video", "Help"}));

    QAction* loop = actionTitled(bar, "Loop Playback");
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->isCheckable());
    EXPECT_FALSE(loop->isChecked());
    EXPECT_EQ(loop->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    loop->trigger();
    EXPECT_TRUE(settings.boolValue("TurnvaleLoopPlayback", false));
    EXPECT_TRUE(loop->isChecked());
    settings.setBool("TurnvaleLoopPlayback", false); // changed elsewhere: the check mark follows
    EXPECT_FALSE(loop->isChecked());

    QAction* exportAction = actionTitled(bar, QString::fromUtf8("Export Selected…"));
    QAction* mute = actionTitled(bar, "Mute / Unmute Selected Tracks");
    ASSERT_TRUE(exportAction && mute);
    EXPECT_FALSE(exportAction->isEnabled());
    EXPECT_FALSE(mute->isEnabled());
    state.setHasSelectedClips(true);
    EXPECT_TRUE(mute->isEnabled());
    EXPECT_FALSE(exportAction->isEnabled());

    // Every title shows as written: a "&" in it is no mnemonic marker.
    QStringList shown;
    const std::function<void(const QList<QAction*>&)> collect = [&](const QList<QAction*>& actions) {
        for (QAction* action : actions) {
            shown << action->iconText();
            if (action->menu())
                collect(action->menu()->actions());
        }
    };
    collect(bar.actions());
    const std::function<void(const std::vector<MenuItemSpec>&)> expectShown = [&](const auto& items) {
        for (const MenuItemSpec& item : items) {
            if (item.type == MenuItemSpec::Type::separator)
                continue;
            // Qt's shown form of a text also drops a trailing "...".
            EXPECT_TRUE(shown.contains(QString::fromStdString(item.title).remove(QStringLiteral("...")))) << item.title;
            expectShown(item.children);
        }
    };
    for (const MenuSpec& menu : menuTable()) expectShown(menu.items);
    EXPECT_TRUE(shown.contains(QStringLiteral("Supported Formats & Limitations")));

    std::vector<AppCommand> posted;
    const auto connection = QObject::connect(&AppCommandBus::shared(), &AppCommandBus::appCommand,
                                             [&](const AppCommand& command) { posted.push_back(command); });
    actionTitled(bar, "Shuttle Forward")->trigger();
    QObject::disconnect(connection);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], AppCommand::plain(AppCommand::Kind::shuttleForward));
}

TEST_F(ShellWidgets, SingleKeysBelongToEditableTextFields)
{
    QLineEdit field;
    QLineEdit readOnly;
    readOnly.setReadOnly(true);
    QPushButton button;
    EXPECT_TRUE(keyBelongsToTextField(&field, Qt::Key_Space, Qt::NoModifier));
    EXPECT_TRUE(keyBelongsToTextField(&field, Qt::Key_J, Qt::NoModifier));
    EXPECT_TRUE(keyBelongsToTextField(&field, Qt::Key_M, Qt::ShiftModifier));
    EXPECT_FALSE(keyBelongsToTextField(&field, Qt::Key_L, Qt::ControlModifier));
    EXPECT_FALSE(keyBelongsToTextField(&field, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_FALSE(keyBelongsToTextField(&readOnly, Qt::Key_Space, Qt::NoModifier));
    EXPECT_FALSE(keyBelongsToTextField(&button, Qt::Key_Space, Qt::NoModifier));
    EXPECT_FALSE(keyBelongsToTextField(nullptr, Qt::Key_Space, Qt::NoModifier));
}

TEST_F(ShellWidgets, EditsOfATextFieldFollowWhatItAllows)
{
    QLineEdit field(QStringLiteral("01:00:00:00"));
    QLineEdit readOnly(QStringLiteral("read"));
    readOnly.setReadOnly(true);
    QLineEdit password(QStringLiteral("secret"));
    password.setEchoMode(QLineEdit::Password);
    QSpinBox spin;
    spin.setValue(42);
    QPushButton button;
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    for (QLineEdit* line : {&field, &readOnly, &password}) line->selectAll();
    spin.selectAll();

    struct Row {
        const char* name;
        QObject* widget;
        bool cut, copy, paste;
    };
    const std::vector<Row> rows{
        {"field", &field, true, true, true},
        {"read-only", &readOnly, false, true, false},
        {"password", &password, false, false, true},
        {"spin", &spin, true, true, true},
        {"button", &button, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(canEditTextField(row.widget, FieldEdit::cut), row.cut);
        EXPECT_EQ(canEditTextField(row.widget, FieldEdit::copy), row.copy);
        EXPECT_EQ(canEditTextField(row.widget, FieldEdit::paste), row.paste);
    }

    EXPECT_TRUE(editTextField(&field, FieldEdit::cut));
    EXPECT_EQ(field.text(), QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("01:00:00:00"));
    EXPECT_TRUE(editTextField(&field, FieldEdit::paste));
    EXPECT_TRUE(editTextField(&field, FieldEdit::selectAll));
    EXPECT_EQ(field.selectedText(), QStringLiteral("01:00:00:00"));
    // Nothing is cut from a read-only field, but it stays the one acted on.
    EXPECT_TRUE(editTextField(&readOnly, FieldEdit::cut));
    EXPECT_EQ(readOnly.text(), QStringLiteral("read"));
    EXPECT_FALSE(editTextField(&button, FieldEdit::selectAll));
    EXPECT_FALSE(editTextField(nullptr, FieldEdit::selectAll));
}

TEST_F(ShellWidgets, KeysInAnOpenPopupAreItsOwnAndRunNoShortcutBeneath)
{
    QWidget window;
    std::vector<std::string> fired;
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Space),
             QKeySequence(Qt::Key_Left), QKeySequence(Qt::CTRL | Qt::Key_Z)}) {
        auto* shortcut = new QShortcut(keys, &window);
        shortcut->setContext(Qt::ApplicationShortcut);
        QObject::connect(
            shortcut, &QShortcut::activated, [&fired, keys] { fired.push_back(keys.toString().toStdString()); });
    }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QObject* guard = makeTextFieldShortcutGuard(nullptr);
    QCoreApplication::instance()->installEventFilter(guard);
    // Without a popup the keys are the shortcuts.
    EXPECT_FALSE(menuHasTheKeys());
    EXPECT_FALSE(keyBelongsToMenu(Qt::Key_Escape, Qt::NoModifier));
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Space, Qt::Key_Left}) QTest::keyClick(window.windowHandle(), key);
    EXPECT_EQ(fired, (std::vector<std::string>{"Esc", "Space", "Left"}));
    fired.clear();

    QFrame popup(&window, Qt::Popup);
    auto* inside = new QCheckBox(QStringLiteral("Show window-burn"), &popup);
    int toggles = 0;
    QObject::connect(inside, &QCheckBox::toggled, [&] { ++toggles; });
    popup.show();
    inside->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_TRUE(menuHasTheKeys());
    EXPECT_TRUE(keyBelongsToMenu(Qt::Key_Escape, Qt::NoModifier));
    EXPECT_TRUE(keyBelongsToMenu(Qt::Key_Left, Qt::ShiftModifier));
    EXPECT_FALSE(keyBelongsToMenu(Qt::Key_Z, Qt::ControlModifier));
    // Space toggles the box, Left goes to the popup; a chord still fires.
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(toggles, 1) << "Space never reached the popup";
    QTest::keyClick(window.windowHandle(), Qt::Key_Left);
    QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fired, (std::vector<std::string>{"Ctrl+Z"}));
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(fired, (std::vector<std::string>{"Ctrl+Z"})) << "Esc ran Deselect All beneath the popup";
    EXPECT_FALSE(menuHasTheKeys());
    QCoreApplication::instance()->removeEventFilter(guard);
    delete guard;
}

// A menu opened from the menu bar hands the keys it has no use of on to the
// bar, which offers them to the shortcuts again: Space and the arrows must
// stay the menu's there too, while a chord still fires.
TEST_F(ShellWidgets, KeysAMenuHandsOnToTheMenuBarRunNoShortcut)
{
    QMainWindow window;
    QMenu* first = window.menuBar()->addMenu(QStringLiteral("First"));
    QMenu* second = window.menuBar()->addMenu(QStringLiteral("Second"));
    first->addAction(QStringLiteral("One"));
    std::vector<std::string> fired;
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_Left),
             QKeySequence(Qt::Key_Right), QKeySequence(Qt::CTRL | Qt::Key_Z)}) {
        QAction* action = second->addAction(keys.toString());
        action->setShortcut(keys);
        action->setShortcutContext(Qt::ApplicationShortcut);
        QObject::connect(
            action, &QAction::triggered, [&fired, keys] { fired.push_back(keys.toString().toStdString()); });
    }
    window.setCentralWidget(new QWidget);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QObject* guard = makeTextFieldShortcutGuard(nullptr);
    QCoreApplication::instance()->installEventFilter(guard);
    QMenuBar& bar = *window.menuBar();
    const QPoint secondTitle = bar.mapTo(&window, bar.actionGeometry(second->menuAction()).center());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, secondTitle);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return QApplication::activePopupWidget() == second; }, 5000));
    EXPECT_TRUE(menuHasTheKeys());

    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    QTest::keyClick(window.windowHandle(), Qt::Key_Left);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return QApplication::activePopupWidget() == first; }, 5000))
        << "Left did not open First";
    QTest::keyClick(window.windowHandle(), Qt::Key_Right);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return QApplication::activePopupWidget() == second; }, 5000))
        << "Right did not open Second";
    QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fired, (std::vector<std::string>{"Ctrl+Z"}));
    // Esc closes the menu and a second one takes the keys from the menu bar.
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return QApplication::activePopupWidget() == nullptr; }, 5000));
    const bool barHadTheKeys = menuHasTheKeys();
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(menuHasTheKeys()) << "the bar had the keys after the first Esc: " << barHadTheKeys;
    // The bar may keep the focus, but the keys are the window's again.
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(fired, (std::vector<std::string>{"Ctrl+Z", "Space"}));
    QCoreApplication::instance()->removeEventFilter(guard);
    delete guard;
}

TEST_F(ShellWidgets, HelpWindowDrawsTheStateAndWritesChoicesBack)
{
    HelpWindowState state;
    HelpWindow window(state);
    EXPECT_EQ(window.windowTitle(), "Turnvale Help");
    EXPECT_EQ(window.minimumSize(), QSize(640, 420));
    EXPECT_TRUE(window.detail()->toPlainText().startsWith("Welcome to Turnvale"));
    EXPECT_EQ(window.topicList()->topLevelItemCount(), 23);

    window.searchField()->setText("marker");
    EXPECT_EQ(state.query(), "marker");
    ASSERT_EQ(window.topicList()->topLevelItemCount(), 4);
    EXPECT_EQ(window.topicList()->topLevelItem(0)->text(0), "Markers");
    EXPECT_EQ(state.selectedTopicID(), "welcome");

    window.topicList()->setCurrentItem(window.topicList()->topLevelItem(0));
    EXPECT_EQ(state.selectedTopicID(), "markers");
    EXPECT_TRUE(window.detail()->toPlainText().startsWith("Markers"));

    state.prepareToShow(std::string("support")); // a Help-menu topic clears the search
    EXPECT_EQ(window.searchField()->text(), "");
    EXPECT_EQ(window.topicList()->topLevelItemCount(), 23);
    EXPECT_TRUE(window.detail()->toPlainText().startsWith("Getting support"));

    state.setSelectedTopicID(std::string("no-such-topic"));
    EXPECT_EQ(window.detail()->toPlainText().trimmed(), "Select a topic");
}

TEST_F(ShellWidgets, TopicHtmlEscapesTextAndNumbersSteps)
{
    HelpTopic topic{"t", "A <b> & c",
                    {HelpBlock{HelpBlock::Kind::steps, {}, {"one", "two"}, {}},
                     HelpBlock{HelpBlock::Kind::shortcuts, {}, {}, {{"Ctrl+<", "less"}}}}};
    const QString html = helpTopicHtml(topic);
    EXPECT_TRUE(html.contains("A &lt;b&gt; &amp; c"));
    EXPECT_TRUE(html.contains("<ol><li>one</li><li>two</li></ol>"));
    EXPECT_TRUE(html.contains("Ctrl+&lt;"));
}

TEST_F(ShellWidgets, MainWindowIsTheOneWindowAndClosingHidesIt)
{
    QTemporaryDir dir;
    AppSettings settings(dir.filePath("settings.ini"));
    auto queue = std::make_shared<ManualMainQueue>();
    MainWindow window(queue, settings, std::make_unique<OfflineAudioGraph>(0));
    EXPECT_EQ(window.objectName(), "turnvale.main");
    EXPECT_EQ(window.windowTitle(), "Turnvale");
    EXPECT_EQ(window.size(), QSize(1500, 820));
    ASSERT_NE(window.centralWidget(), nullptr);
    EXPECT_EQ(window.centralWidget()->minimumSize(), QSize(1270, 700));

    MainWindowOpener::open() = nullptr;
    window.show();
    QApplication::processEvents();
    // It takes the keyboard at once, on the timeline.
    EXPECT_EQ(QApplication::activeWindow(), &window);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(window.content().timeline()->canvas()));
    EXPECT_TRUE(MainWindowOpener::isMounted());
    ASSERT_TRUE(MainWindowOpener::open());
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(MainWindowOpener::isMounted());
    MainWindowOpener::openIfNeeded();
    EXPECT_TRUE(window.isVisible());
    window.hide();
    queue->runPending();
    MainWindowOpener::open() = nullptr;
}

TEST_F(ShellWidgets, AcknowledgementsAndSupportMailTexts)
{
    const std::string text = loadAcknowledgementsText();
    for (const char* library : {"Qt 6", "RtAudio", "libpulse", "alsa-lib", "libsndfile", "libsamplerate", "FFmpeg",
             "nlohmann-json", "{fmt}", "ICU"})
        EXPECT_NE(text.find(library), std::string::npos) << library;
    // The audio output talks to PulseAudio itself, not only through RtAudio.
    const std::size_t pulse = text.find("(libpulse)");
    ASSERT_NE(pulse, std::string::npos);
    const std::string entry = text.substr(pulse, text.find("\n\n", pulse) - pulse);
    EXPECT_NE(entry.find("Turnvale's own audio output"), std::string::npos) << entry;
    EXPECT_EQ(supportMailURL("Turnvale \u2014 support request"),
              std::string("mailto:") + kSupportMailAddress + "?subject=Turnvale%20%E2%80%94%20support%20request");
    EXPECT_EQ(productPageURL().substr(0, 8), "https://");
    EXPECT_EQ(productPageURL().substr(productPageURL().size() - 9), "/turnvale");
}

TEST_F(ShellWidgets, TheRunningInstanceAcceptsHandedOverFiles)
{
    // The blocking client side (handOver) runs in the end-to-end test; here a
    // non-blocking client on the same event loop speaks the same message.
    QTemporaryDir dir;
    const QString path = dir.filePath("turnvale.sock");
    SingleInstanceChannel server(path);
    ASSERT_TRUE(server.listen());
    QStringList received;
    QObject::connect(&server, &SingleInstanceChannel::filesHandedOver, [&](const QStringList& files) { received = files; });

    QLocalSocket client;
    client.connectToServer(path);
    const QByteArray message = SingleInstanceChannel::handOverMessage({"/m/a.aaf", "/m/b.mov"});
    client.write(message.left(5)); // arrives in pieces
    for (int turn = 0; turn < 50 && received.isEmpty(); ++turn) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (turn == 2)
            client.write(message.mid(5));
    }
    EXPECT_EQ(received, (QStringList{"/m/a.aaf", "/m/b.mov"}));
    for (int turn = 0; turn < 50 && client.bytesAvailable() < 1; ++turn)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(client.readAll(), QByteArray("1"));

    EXPECT_EQ(SingleInstanceChannel(dir.filePath("nobody.sock")).handOver({"/m/a.aaf"}, 1000),
              SingleInstanceChannel::HandOver::noInstance);
    EXPECT_EQ(SingleInstanceChannel(QString()).handOver({"/m/a.aaf"}), SingleInstanceChannel::HandOver::noInstance);

    // An instance that takes the connection but never answers is busy, not gone.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(dir.filePath("silent.sock")));
    EXPECT_EQ(SingleInstanceChannel(dir.filePath("silent.sock")).handOver({"/m/a.aaf"}, 300),
              SingleInstanceChannel::HandOver::noAnswer);
}

// Runs the event loop until the condition holds or about five seconds pass;
// the waits are for socket events, which arrive at once.
template <typename Condition>
bool pumpUntil(Condition condition)
{
    for (int turn = 0; turn < 50 && !condition(); ++turn)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return condition();
}

// A channel listening in a folder of its own, timed by a hand-advanced
// clock, that keeps every file handed over to it.
struct ListeningChannel {
    QTemporaryDir dir;
    QString path = dir.filePath("turnvale.sock");
    testing_support::ManualDelayScheduler clock;
    SingleInstanceChannel server {path, &clock};
    QStringList received;
    bool listening = server.listen();
    ListeningChannel()
    {
        QObject::connect(&server, &SingleInstanceChannel::filesHandedOver,
                         [this](const QStringList& files) { received += files; });
    }
};

// Two launches may both find no instance before either listens. The later to
// listen leaves a socket that takes connections to the instance it belongs to,
// and hands over to it; one nobody listens on any more is stale and replaced.
TEST_F(ShellWidgets, ALaunchThatFindsTheSocketTakenByAnotherOneLeavesItToThatInstance)
{
    ListeningChannel running;
    ASSERT_TRUE(running.listening);
    SingleInstanceChannel beside(running.path);
    EXPECT_FALSE(beside.listen()) << "a second launch took the running instance's socket";
    QLocalSocket client;
    client.connectToServer(running.path);
    ASSERT_TRUE(client.waitForConnected(1000)) << "the running instance's socket was taken from it";
    client.write(SingleInstanceChannel::handOverMessage({"/m/a.aaf"}));
    EXPECT_TRUE(pumpUntil([&] { return running.received == QStringList{"/m/a.aaf"}; }))
        << "the running instance no longer hears hand-overs";

    // Left by an instance that ended without removing it: bound, never listening now.
    const QString stalePath = running.dir.filePath("stale.sock");
    {
        const QByteArray name = QFile::encodeName(stalePath);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(left);
    }
    ASSERT_TRUE(QFileInfo::exists(stalePath));
    SingleInstanceChannel replacing(stalePath);
    EXPECT_TRUE(replacing.listen()) << "a stale socket was not replaced";
}

// A peer that sends a wrong message, too large a one, or too slowly is
// turned away; the channel goes on serving hand-overs.
TEST_F(ShellWidgets, MisbehavingPeersAreDroppedAndTheChannelServesOn)
{
    ListeningChannel channel;
    ASSERT_TRUE(channel.listening);

    const QByteArray good = SingleInstanceChannel::handOverMessage({"/m/a.aaf"});
    QByteArray wrongMagic = good;
    wrongMagic[3] = 'X';
    QByteArray tooLarge = good.left(4);
    tooLarge += QByteArray::fromHex("00100001"); // one byte over the limit; nothing follows
    // A single path that fills the payload to the byte.
    const QByteArray atLimit = SingleInstanceChannel::handOverMessage(
        {QStringLiteral("/") + QString(SingleInstanceChannel::messageLimitBytes - 2, QLatin1Char('a'))});
    struct Row {
        const char* what;
        QByteArray sent;
        double waited; // seconds on the channel's clock after sending
        bool answered;
    };
    const std::vector<Row> rows {
        {"wrong magic", wrongMagic, 0, false},
        {"declares more than the limit", tooLarge, 0, false},
        {"stalls half-way", good.left(good.size() - 3), SingleInstanceChannel::peerTimeLimitSeconds, false},
        {"slow but in time", good.left(good.size() - 3), SingleInstanceChannel::peerTimeLimitSeconds - 1, true},
        {"exactly the limit", atLimit, 0, true},
    };
    for (const Row& row : rows) {
        channel.received.clear();
        QLocalSocket client;
        client.connectToServer(channel.path);
        ASSERT_TRUE(client.waitForConnected(1000)) << row.what;
        client.write(row.sent);
        // The stalled peers are still waited for until their time is up.
        if (row.waited > 0) {
            pumpUntil([&] { return client.bytesToWrite() == 0; });
            QCoreApplication::processEvents();
            ASSERT_EQ(client.state(), QLocalSocket::ConnectedState) << row.what;
            channel.clock.advance(row.waited);
            if (row.answered)
                client.write(good.right(3));
        }
        if (row.answered) {
            EXPECT_TRUE(pumpUntil([&] { return client.bytesAvailable() > 0; })) << row.what;
            EXPECT_EQ(client.readAll(), QByteArray("1")) << row.what;
            EXPECT_FALSE(channel.received.isEmpty()) << row.what;
        } else {
            EXPECT_TRUE(pumpUntil([&] { return client.state() == QLocalSocket::UnconnectedState; })) << row.what;
            EXPECT_EQ(client.readAll(), QByteArray()) << row.what;
            EXPECT_TRUE(channel.received.isEmpty()) << row.what;
        }
    }
}

std::string connectionStates(const std::vector<std::unique_ptr<QLocalSocket>>& sockets)
{
    std::string states;
    for (const auto& socket : sockets) states += socket->state() == QLocalSocket::ConnectedState ? 'c' : '-';
    return states;
}

// Past the peer limit a newcomer takes the place of the oldest peer that has
// gone quiet, stalled or silent. While every peer is young, newcomers wait in
// the backlog: a launch taken in before its message arrived is never the one
// dropped, however many come after it.
TEST_F(ShellWidgets, PastThePeerLimitQuietPeersGiveWayOldestFirst)
{
    ListeningChannel channel;
    ASSERT_TRUE(channel.listening);
    const QByteArray good = SingleInstanceChannel::handOverMessage({"/m/a.aaf"});
    auto connected = [&channel] {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(channel.path);
        EXPECT_TRUE(socket->waitForConnected(1000));
        return socket;
    };
    // Socket events arrive at once; a few turns see every one handled.
    auto settle = [] {
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    };
    const std::string allConnected(SingleInstanceChannel::peerLimit, 'c');

    // The oldest stalls in its header; the others say nothing.
    std::vector<std::unique_ptr<QLocalSocket>> first;
    for (std::size_t i = 0; i < SingleInstanceChannel::peerLimit; ++i) {
        first.push_back(connected());
        if (i == 0) {
            first[0]->write(good.left(3));
            ASSERT_TRUE(first[0]->waitForBytesWritten(1000));
        }
        settle();
    }
    // A launch, message and all, waits while every peer is young.
    auto launch = connected();
    launch->write(good);
    ASSERT_TRUE(launch->waitForBytesWritten(1000));
    settle();
    EXPECT_TRUE(channel.received.isEmpty());
    EXPECT_EQ(connectionStates(first), allConnected);
    // Once they are quiet it takes the place of the oldest, the stalled one.
    channel.clock.advance(SingleInstanceChannel::quietSeconds);
    EXPECT_TRUE(pumpUntil([&] { return launch->bytesAvailable() > 0; }));
    EXPECT_EQ(launch->readAll(), QByteArray("1"));
    EXPECT_EQ(channel.received, QStringList{"/m/a.aaf"});
    settle();
    EXPECT_EQ(connectionStates(first), "-" + allConnected.substr(1));

    // A launch taken into the free place before it speaks stays while the
    // quiet peers give way to newcomers, and newcomers then wait.
    channel.received.clear();
    auto silentLaunch = connected();
    settle();
    std::vector<std::unique_ptr<QLocalSocket>> next;
    for (std::size_t i = 0; i < SingleInstanceChannel::peerLimit; ++i) next.push_back(connected());
    EXPECT_TRUE(pumpUntil([&] { return connectionStates(first) == std::string(first.size(), '-'); }));
    settle();
    EXPECT_EQ(connectionStates(next), allConnected);
    ASSERT_EQ(silentLaunch->state(), QLocalSocket::ConnectedState);
    channel.clock.advance(SingleInstanceChannel::quietSeconds / 2);
    silentLaunch->write(SingleInstanceChannel::handOverMessage({"/m/b.aaf"}));
    EXPECT_TRUE(pumpUntil([&] { return silentLaunch->bytesAvailable() > 0; }));
    EXPECT_EQ(channel.received, QStringList{"/m/b.aaf"});

    // A message that came while the event loop was held up past the quiet
    // time counts: its peer is not quiet, and a newcomer leaves it alone.
    channel.received.clear();
    settle(); // the last of `next` takes the launch's place
    next.front()->write(SingleInstanceChannel::handOverMessage({"/m/c.aaf"}));
    ASSERT_TRUE(next.front()->waitForBytesWritten(1000));
    channel.clock.advance(SingleInstanceChannel::quietSeconds);
    auto newcomer = connected();
    EXPECT_TRUE(pumpUntil([&] { return next.front()->bytesAvailable() > 0; }));
    EXPECT_EQ(channel.received, QStringList{"/m/c.aaf"});
}

sockaddr_un socketAddress(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(),
        std::min(static_cast<std::size_t>(name.size()), sizeof address.sun_path - 1));
    return address;
}

// Keeps every descriptor of `peers` connected to `address` until `stop` holds,
// as misbehaving clients of this user would: one the channel drops is opened
// again at once and sends `greeting`, then nothing. Allocates nothing, so a
// forked process may run it.
void keepReconnecting(const sockaddr_un& address, std::span<pollfd> peers, std::span<const char> greeting,
    const std::function<bool()>& stop, std::atomic<int>& reconnects)
{
    auto opened = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        if (fd >= 0 && !greeting.empty())
            (void)::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        return fd;
    };
    for (pollfd& peer : peers) peer = pollfd{opened(), POLLIN, 0};
    while (!stop()) {
        (void)::poll(peers.data(), peers.size(), 20);
        for (pollfd& peer : peers) {
            char byte = 0;
            if (peer.fd >= 0 && (peer.revents == 0 || ::recv(peer.fd, &byte, 1, MSG_DONTWAIT) > 0))
                continue;
            if (peer.fd >= 0)
                ::close(peer.fd);
            peer = pollfd{opened(), POLLIN, 0};
            ++reconnects;
        }
    }
    for (const pollfd& peer : peers)
        if (peer.fd >= 0)
            ::close(peer.fd);
}

// keepReconnecting on a thread of its own.
class ReconnectingClients {
public:
    ReconnectingClients(const QString& path, std::size_t count, QByteArray greeting = {})
        : address_(socketAddress(path)), peers_(count), greeting_(std::move(greeting))
    {
        thread_ = std::jthread([this](std::stop_token stop) {
            keepReconnecting(
                address_, peers_, greeting_, [&stop] { return stop.stop_requested(); }, reconnects_);
        });
    }
    ReconnectingClients(const ReconnectingClients&) = delete;
    ReconnectingClients& operator=(const ReconnectingClients&) = delete;

    int reconnects() const { return reconnects_.load(); }

private:
    sockaddr_un address_;
    std::vector<pollfd> peers_; // the thread's while it runs
    QByteArray greeting_;
    std::atomic<int> reconnects_{0};
    std::jthread thread_;
};

// Runs the event loop while other threads work, until the condition holds or
// twenty seconds pass (beyond a launch's own wait for its answer). Each turn
// takes a millisecond or more and moves the channel's clock on by five, so a
// peer comes of age in no less than 200 ms: longer than a launch's thread
// stalls between connecting and writing, even on a loaded machine.
template <typename Condition>
bool pumpBesideThreads(Condition condition, testing_support::ManualDelayScheduler& clock)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.advance(0.005);
    }
    return condition();
}

// Hands the files over as a second launch does; its side blocks, so it runs
// on a thread of its own.
std::future<SingleInstanceChannel::HandOver> launched(const QString& path, const QString& file)
{
    return std::async(std::launch::async, [path, file] { return SingleInstanceChannel(path).handOver({file}); });
}

bool allReady(std::vector<std::future<SingleInstanceChannel::HandOver>>& launches)
{
    return std::all_of(launches.begin(), launches.end(),
        [](auto& launch) { return launch.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
}

TEST_F(ShellWidgets, LaunchesHandOverPastChurningIdleAndStallingPeers)
{
    ListeningChannel channel;
    ASSERT_TRUE(channel.listening);

    ReconnectingClients idle(channel.path, 20);
    ReconnectingClients stalling(channel.path, 20, SingleInstanceChannel::handOverMessage({}).left(3));
    ASSERT_TRUE(pumpBesideThreads([&] { return idle.reconnects() > 0 && stalling.reconnects() > 0; }, channel.clock));
    // Several at once, as when the user opens a handful of files together.
    QStringList files;
    std::vector<std::future<SingleInstanceChannel::HandOver>> launches;
    for (int i = 0; i < 6; ++i) {
        files += QStringLiteral("/m/%1.aaf").arg(i);
        launches.push_back(launched(channel.path, files.back()));
    }
    ASSERT_TRUE(pumpBesideThreads([&] { return allReady(launches); }, channel.clock));
    for (std::size_t i = 0; i < launches.size(); ++i)
        EXPECT_EQ(launches[i].get(), SingleInstanceChannel::HandOver::handedOver) << i;
    channel.received.sort();
    EXPECT_EQ(channel.received, files);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Runs `check` in a process of its own, so that the descriptor limit it
// lowers and the descriptors it takes touch nothing else; it passes with exit
// code 0.
void runInAProcessOfItsOwn(int (*check)())
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "the sanitizer's own checks need descriptors while all are taken";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(check()), ::testing::ExitedWithCode(0), "");
}

// Lowers the descriptor limit and takes every descriptor under it but `left`;
// the taken ones are closed with the returned list.
std::vector<int> takeDescriptorsBut(int left)
{
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> taken;
    taken.reserve(limit.rlim_cur);
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        taken.push_back(fd);
    for (int i = 0; i < left && !taken.empty(); ++i) {
        ::close(taken.back());
        taken.pop_back();
    }
    return taken;
}

void closeAll(const std::vector<int>& descriptors)
{
    for (const int fd : descriptors) ::close(fd);
}

// Whether this process could still open `count` descriptors.
bool canOpen(int count)
{
    std::vector<int> opened;
    for (int i = 0; i < count; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        opened.push_back(fd);
    }
    closeAll(opened);
    return static_cast<int>(opened.size()) == count;
}

// Runs in a process of its own: every descriptor is taken while a hand-over
// waits, so accepting it fails. The channel must keep its socket and serve
// the hand-over once descriptors are free again. Exit code 0 on success, else
// the number of the check that failed.
int handOverSurvivesDescriptorExhaustion()
{
    ListeningChannel channel;
    if (!channel.listening)
        return 1;
    QLocalSocket client;
    client.connectToServer(channel.path);
    if (!client.waitForConnected(1000))
        return 2;
    client.write(SingleInstanceChannel::handOverMessage({"/m/a.aaf"}));
    client.waitForBytesWritten(1000);

    const std::vector<int> taken = takeDescriptorsBut(0);
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    closeAll(taken);
    if (!QFileInfo(channel.path).exists() || !channel.server.isListening())
        return 3;
    if (!channel.received.isEmpty())
        return 4;
    channel.clock.advance(SingleInstanceChannel::acceptRetrySeconds);
    if (!pumpUntil([&] { return !channel.received.isEmpty(); }) || channel.received != QStringList {"/m/a.aaf"})
        return 5;
    return 0;
}

TEST_F(ShellWidgets, HandOverSurvivesDescriptorExhaustion)
{
    runInAProcessOfItsOwn(handOverSurvivesDescriptorExhaustion);
}

// Runs in a process of its own under a low descriptor limit, flooded by
// clients that reconnect the moment they are dropped, from another process so
// that only the channel's side of their connections counts here. The channel
// must leave the reserve free all along and still serve hand-overs, during the
// flood and after it. Exit code 0 on success, else the number of the check
// that failed.
int channelKeepsTheReserveUnderAFlood()
{
    ListeningChannel channel;
    if (!channel.listening)
        return 1;

    const sockaddr_un address = socketAddress(channel.path);
    std::array<pollfd, 20> peers{};
    std::atomic<int> reconnects{0};
    const std::function<bool()> never = [] { return false; };
    const pid_t flood = ::fork();
    if (flood == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        keepReconnecting(address, peers, {}, never, reconnects);
        ::_exit(0);
    }
    if (flood < 0)
        return 2;
    const std::vector<int> taken = takeDescriptorsBut(SingleInstanceChannel::descriptorReserve + 4);
    auto exitCode = [&](int code) {
        ::kill(flood, SIGKILL);
        ::waitpid(flood, nullptr, 0);
        closeAll(taken);
        return code;
    };

    for (int turn = 0; turn < 600; ++turn) {
        QCoreApplication::processEvents();
        channel.clock.advance(0.005);
        if (!canOpen(SingleInstanceChannel::descriptorReserve))
            return exitCode(3);
    }
    auto handsOver = [&](const QString& file) {
        std::vector<std::future<SingleInstanceChannel::HandOver>> launch;
        launch.push_back(launched(channel.path, file));
        return pumpBesideThreads([&] { return allReady(launch); }, channel.clock)
            && launch.front().get() == SingleInstanceChannel::HandOver::handedOver;
    };
    if (!handsOver("/m/during.aaf"))
        return exitCode(4);
    ::kill(flood, SIGKILL);
    ::waitpid(flood, nullptr, 0);
    if (!handsOver("/m/after.aaf"))
        return exitCode(5);
    if (channel.received != QStringList{"/m/during.aaf", "/m/after.aaf"})
        return exitCode(6);
    closeAll(taken);
    return 0;
}

TEST_F(ShellWidgets, TheChannelLeavesADescriptorReserveUnderAFlood)
{
    runInAProcessOfItsOwn(channelKeepsTheReserveUnderAFlood);
}

TEST_F(ShellWidgets, AppearanceComesFromTheSettingOrThePaletteWindowColour)
{
    QTemporaryDir dir;
    AppSettings settings(dir.filePath("settings.ini"));
    QPalette light;
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    EXPECT_EQ(currentAppearance(settings, light), Appearance::light);
    EXPECT_EQ(currentAppearance(settings, dark), Appearance::dark);
    settings.settings().setValue("TurnvaleDebugAppearance", 2);
    EXPECT_EQ(currentAppearance(settings, light), Appearance::dark);
    settings.settings().setValue("TurnvaleDebugAppearance", 3);
    EXPECT_EQ(currentAppearance(settings, light), Appearance::light);

    const QColor digits = paletteColor(AppPalette::Member::counterDigits, Appearance::dark);
    EXPECT_NEAR(digits.redF(), 0.74, 1e-3);
    EXPECT_NEAR(digits.greenF(), 0.92, 1e-3);
    EXPECT_NEAR(digits.blueF(), 0.55, 1e-3);
    EXPECT_NEAR(paletteColor(AppPalette::Member::divider, Appearance::light).alphaF(), 0.22, 1e-3);
}

} // namespace
} // namespace turnvale
