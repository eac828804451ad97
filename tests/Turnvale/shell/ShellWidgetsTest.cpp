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
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <poll.h>
#include <stop_token>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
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

TEST_F(ShellWidgets, EscInAnOpenPopupClosesItAndRunsNoShortcutBeneath)
{
    QWidget window;
    int deselects = 0;
    auto* deselect = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    deselect->setContext(Qt::ApplicationShortcut);
    QObject::connect(deselect, &QShortcut::activated, [&] { ++deselects; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QObject* guard = makeTextFieldShortcutGuard(nullptr);
    QCoreApplication::instance()->installEventFilter(guard);
    // Without a popup Esc is the shortcut.
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(deselects, 1);

    QFrame popup(&window, Qt::Popup);
    auto* inside = new QCheckBox(QStringLiteral("Show window-burn"), &popup);
    popup.show();
    inside->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_TRUE(keyBelongsToPopup(inside, Qt::Key_Escape, Qt::NoModifier));
    EXPECT_FALSE(keyBelongsToPopup(inside, Qt::Key_Z, Qt::ControlModifier));
    EXPECT_FALSE(keyBelongsToPopup(&window, Qt::Key_Escape, Qt::NoModifier));
    QTest::keyClick(popup.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(deselects, 1);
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
    for (const char* library : {"Qt 6", "RtAudio", "libsndfile", "libsamplerate", "FFmpeg", "nlohmann-json", "{fmt}", "ICU"})
        EXPECT_NE(text.find(library), std::string::npos) << library;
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

// A peer that sends a wrong message, too large a one, or too slowly is
// turned away; the channel goes on serving hand-overs.
TEST_F(ShellWidgets, MisbehavingPeersAreDroppedAndTheChannelServesOn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("turnvale.sock");
    testing_support::ManualDelayScheduler clock;
    SingleInstanceChannel server(path, &clock);
    ASSERT_TRUE(server.listen());
    QStringList received;
    QObject::connect(&server, &SingleInstanceChannel::filesHandedOver, [&](const QStringList& files) { received = files; });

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
        received.clear();
        QLocalSocket client;
        client.connectToServer(path);
        ASSERT_TRUE(client.waitForConnected(1000)) << row.what;
        client.write(row.sent);
        // The stalled peers are still waited for until their time is up.
        if (row.waited > 0) {
            pumpUntil([&] { return client.bytesToWrite() == 0; });
            QCoreApplication::processEvents();
            ASSERT_EQ(client.state(), QLocalSocket::ConnectedState) << row.what;
            clock.advance(row.waited);
            if (row.answered)
                client.write(good.right(3));
        }
        if (row.answered) {
            EXPECT_TRUE(pumpUntil([&] { return client.bytesAvailable() > 0; })) << row.what;
            EXPECT_EQ(client.readAll(), QByteArray("1")) << row.what;
            EXPECT_FALSE(received.isEmpty()) << row.what;
        } else {
            EXPECT_TRUE(pumpUntil([&] { return client.state() == QLocalSocket::UnconnectedState; })) << row.what;
            EXPECT_EQ(client.readAll(), QByteArray()) << row.what;
            EXPECT_TRUE(received.isEmpty()) << row.what;
        }
    }

    // Past the limit a newcomer takes the place of the oldest peer that has
    // sent nothing; the oldest of all has begun its message and stays.
    QLocalSocket begun;
    begun.connectToServer(path);
    ASSERT_TRUE(begun.waitForConnected(1000));
    begun.write(good.left(5));
    ASSERT_TRUE(begun.waitForBytesWritten(1000));
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (std::size_t i = 0; i < SingleInstanceChannel::peerLimit; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(path);
        ASSERT_TRUE(idle.back()->waitForConnected(1000));
    }
    EXPECT_TRUE(pumpUntil([&] { return idle.front()->state() == QLocalSocket::UnconnectedState; }));
    for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_EQ(idle[i]->state(), QLocalSocket::ConnectedState) << i;
    ASSERT_EQ(begun.state(), QLocalSocket::ConnectedState);
    received.clear();
    begun.write(good.mid(5));
    EXPECT_TRUE(pumpUntil([&] { return !received.isEmpty(); }));
    // Those within the limit wait out their time.
    clock.advance(SingleInstanceChannel::peerTimeLimitSeconds);
    EXPECT_TRUE(pumpUntil([&] {
        return std::all_of(idle.begin(), idle.end(),
            [](const auto& socket) { return socket->state() == QLocalSocket::UnconnectedState; });
    }));

    received.clear();
    QLocalSocket last;
    last.connectToServer(path);
    ASSERT_TRUE(last.waitForConnected(1000));
    last.write(good);
    EXPECT_TRUE(pumpUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList {"/m/a.aaf"});
}

// Connections that send nothing and reopen the moment they are dropped, as a
// misbehaving client of this user would hold them, on a thread of their own.
class ReconnectingIdleClients {
public:
    ReconnectingIdleClients(const QString& path, std::size_t count) : path_(QFile::encodeName(path))
    {
        for (std::size_t i = 0; i < count; ++i) descriptors_.push_back(connected());
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~ReconnectingIdleClients()
    {
        thread_.request_stop();
        thread_.join();
        for (const int fd : descriptors_) ::close(fd);
    }
    ReconnectingIdleClients(const ReconnectingIdleClients&) = delete;
    ReconnectingIdleClients& operator=(const ReconnectingIdleClients&) = delete;

    int reconnects() const { return reconnects_.load(); }

private:
    int connected() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.constData(), static_cast<std::size_t>(path_.size()));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void run(std::stop_token stop)
    {
        std::vector<pollfd> watched(descriptors_.size());
        while (!stop.stop_requested()) {
            for (std::size_t i = 0; i < watched.size(); ++i) watched[i] = pollfd{descriptors_[i], POLLIN, 0};
            if (::poll(watched.data(), watched.size(), 20) <= 0)
                continue;
            for (std::size_t i = 0; i < watched.size(); ++i) {
                char byte = 0;
                if (watched[i].revents == 0 || ::recv(descriptors_[i], &byte, 1, MSG_DONTWAIT) > 0)
                    continue;
                ::close(descriptors_[i]);
                descriptors_[i] = connected();
                ++reconnects_;
            }
        }
    }

    QByteArray path_;
    std::vector<int> descriptors_; // the thread's while it runs
    std::atomic<int> reconnects_{0};
    std::jthread thread_;
};

// Runs the event loop while other threads work, until the condition holds or
// ten seconds pass.
template <typename Condition>
bool pumpBesideThreads(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

TEST_F(ShellWidgets, IdleConnectionsThatReconnectDoNotLockOutHandOvers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("turnvale.sock");
    testing_support::ManualDelayScheduler clock; // never advanced: idle peers are not timed out
    SingleInstanceChannel server(path, &clock);
    ASSERT_TRUE(server.listen());
    QStringList received;
    QObject::connect(
        &server, &SingleInstanceChannel::filesHandedOver, [&](const QStringList& files) { received = files; });

    ReconnectingIdleClients idle(path, SingleInstanceChannel::peerLimit);
    QCoreApplication::processEvents(); // all of them taken in
    for (int round = 0; round < 5; ++round) {
        received.clear();
        const QString file = QStringLiteral("/m/%1.aaf").arg(round);
        // The launch's side blocks, so it runs on a thread of its own.
        auto launch = std::async(
            std::launch::async, [&path, file] { return SingleInstanceChannel(path).handOver({file}, 5000); });
        ASSERT_TRUE(pumpBesideThreads([&] {
            return launch.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        })) << round;
        ASSERT_EQ(launch.get(), SingleInstanceChannel::HandOver::handedOver) << round;
        EXPECT_EQ(received, QStringList{file}) << round;
        // An idle one gave way, came back and holds its place again.
        EXPECT_TRUE(pumpBesideThreads([&] { return idle.reconnects() > round; })) << round;
        QCoreApplication::processEvents();
    }
}

// Runs in a process of its own: every descriptor is taken while a hand-over
// waits, so accepting it fails. The channel must keep its socket and serve
// the hand-over once descriptors are free again. Exit code 0 on success, else
// the number of the check that failed.
int handOverSurvivesDescriptorExhaustion()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("turnvale.sock");
    testing_support::ManualDelayScheduler clock;
    SingleInstanceChannel server(path, &clock);
    if (!server.listen())
        return 1;
    QStringList received;
    QObject::connect(&server, &SingleInstanceChannel::filesHandedOver, [&](const QStringList& files) { received = files; });
    QLocalSocket client;
    client.connectToServer(path);
    if (!client.waitForConnected(1000))
        return 2;
    client.write(SingleInstanceChannel::handOverMessage({"/m/a.aaf"}));
    client.waitForBytesWritten(1000);

    // A low limit, then every descriptor under it taken.
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> taken;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        taken.push_back(fd);
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    for (const int fd : taken)
        ::close(fd);
    if (!QFileInfo(path).exists() || !server.isListening())
        return 3;
    if (!received.isEmpty())
        return 4;
    clock.advance(SingleInstanceChannel::acceptRetrySeconds);
    if (!pumpUntil([&] { return !received.isEmpty(); }) || received != QStringList {"/m/a.aaf"})
        return 5;
    return 0;
}

TEST_F(ShellWidgets, HandOverSurvivesDescriptorExhaustion)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own checks need descriptors while all are taken";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's own checks need descriptors while all are taken";
#endif
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(handOverSurvivesDescriptorExhaustion()), ::testing::ExitedWithCode(0), "");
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
