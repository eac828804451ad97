// What the whole turnvale program costs, measured from outside on the real
// executable: it is started on its own X server (Xvfb, platform xcb) with its
// own PulseAudio null sink at 48 kHz, opens a turnover, and then
// - launch_s: from the start of the process to the timeline drawn in its
//   window (clip colours in the lanes, read back from the X server), against
//   0.4 s;
// - rss_MiB: its resident set once the open has settled, against 120 MiB;
// - idle_cpu_pct: its CPU share (utime + stime of /proc/PID/stat) over 5 s with
//   the document open and the transport stopped, against 0.5 % of a core;
// - play_cpu_pct: the same over 5 s of playback started with the space key (the
//   null sink's monitor is checked for sound: heard = 1), against 15 %;
// - stopped_cpu_pct: the same over 5 s after stopping again, against 0.5 %.
// BM_PlayerCostLoop plays with Loop Playback on (Ctrl+L; the whole timeline
// loops) and BM_PlayerCostSelection inside a time selection of about ten
// seconds from the start (I at the start, a 4x shuttle, K, O): the boundary
// timer runs while they play, against the same 15 %.
// Each is also given as a ratio to its limit (at most 1 meets it), the median
// over the iterations; *_max is the worst iteration. idle_process_cpu_pct is a
// `sleep` measured the same way in the same run: the floor of the method.
//
// The files: the large_32x400 fixture and turnovers of 16, 64 and 256 tracks
// over linked WAVE sources, made here. Needs Xvfb, xdotool, pulseaudio and
// parec; a benchmark that cannot find them is skipped with a message.

#include "bench/BenchProcesses.h"
#include "bench/GeneratedTurnover.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace benchprocess;

constexpr double kLaunchLimitSeconds = 0.4;
constexpr double kMemoryLimitMiB = 120;
constexpr double kIdleLimitPercent = 0.5;
constexpr double kPlayLimitPercent = 15;
constexpr auto kMeasureSpan = 5s;

// CPU seconds used so far by a process (all its threads).
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index == 14 || index == 15)
            ticks += std::strtod(field.c_str(), nullptr);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double residentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

double cpuPercentOver(pid_t pid, std::chrono::milliseconds span)
{
    const double before = cpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return (cpuSeconds(pid) - before) / seconds * 100;
}

// The bench's own X server and PulseAudio server, for the whole run.
class Machine {
public:
    static Machine* shared()
    {
        static std::unique_ptr<Machine> machine = [] {
            std::unique_ptr<Machine> made(new Machine);
            return made->ready_ ? std::move(made) : nullptr;
        }();
        return machine.get();
    }
    static std::string& whyNot()
    {
        static std::string reason;
        return reason;
    }

    std::vector<std::string> environment(const fs::path& home) const
    {
        return {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "PULSE_SERVER=" + sound_.server(),
            "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_RUNTIME_DIR=" + sound_.runtimeFolder().string()};
    }
    const std::string& display() const { return display_; }
    bool hearsSound() const { return sound_.hearsSound(); }

    ~Machine() { xserver_.reset(); }

private:
    Machine()
    {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!onPath(tool)) {
                whyNot() = std::string(tool) + " not found";
                return;
            }
        if (!sound_.ready()) {
            whyNot() = sound_.whyNot();
            return;
        }
        // Xvfb picks a free display and writes its number to the descriptor.
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        xserver_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                               "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
            std::vector<std::string>{}, false, fds[1]);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        pollfd fd{fds[0], POLLIN, 0};
        while (::poll(&fd, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) {
            whyNot() = "Xvfb did not start";
            return;
        }
        display_ = ":" + number;
        ready_ = true;
    }

    PrivateSoundServer sound_;
    std::unique_ptr<Child> xserver_;
    std::string display_;
    bool ready_ = false;
};

// Reads the X server's picture of a window through Qt (the bench's own
// connection to the bench's X server).
class WindowReader {
public:
    explicit WindowReader(const std::string& display)
    {
        ::setenv("DISPLAY", display.c_str(), 1);
        static int argc = 1;
        static char name[] = "PlayerCostBench";
        static char* argv[] = {name, nullptr};
        static char platform[] = "QT_QPA_PLATFORM=xcb";
        ::putenv(platform);
        if (QGuiApplication::instance() == nullptr)
            app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    // Whether the lanes show clips: saturated colours in the lower part of the window.
    static bool showsClips(QScreen& screen, unsigned long window)
    {
        const QImage image = screen.grabWindow(window).toImage();
        if (image.width() < 600 || image.height() < 400)
            return false;
        int coloured = 0;
        int looked = 0;
        for (int y = image.height() / 2; y < image.height() * 19 / 20; y += 7)
            for (int x = 300; x < image.width() - 20; x += 11) {
                const QColor c = image.pixelColor(x, y);
                const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
                coloured += spread > 40 ? 1 : 0;
                ++looked;
            }
        return looked > 0 && coloured * 20 >= looked;
    }

private:
    std::unique_ptr<QGuiApplication> app_;
};

std::optional<unsigned long> windowOf(pid_t pid, const std::vector<std::string>& environment)
{
    Child search({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)}, environment, true);
    std::string text;
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline && text.find('\n') == std::string::npos) text += search.readBytes(64, 200ms);
    if (text.empty())
        return std::nullopt;
    return std::strtoul(text.c_str(), nullptr, 10);
}

// What bounds the play while it is measured.
enum class PlayBound { none, loop, selection };

struct RunFigures {
    double launchSeconds = 0;
    double residentMiB = 0;
    double idlePercent = 0;
    double playPercent = 0;
    double stoppedPercent = 0;
    bool heard = false;
};

std::optional<RunFigures> runOnce(benchmark::State& state, const fs::path& file, PlayBound bound)
{
    Machine& machine = *Machine::shared();
    static WindowReader reader(machine.display());
    QScreen* screen = QGuiApplication::primaryScreen();
    ScratchFolder home("turnvale-bench");
    const std::vector<std::string> environment = machine.environment(home.path());
    RunFigures figures;

    const auto started = Clock::now();
    Child app({TURNVALE_EXECUTABLE, file.string()}, environment, true);
    if (!app.waitForLine("[TurnvaleOpen] open start", 30000ms)) {
        state.SkipWithError("turnvale did not start opening the file");
        return std::nullopt;
    }
    const auto window = windowOf(app.pid(), environment);
    if (!window || screen == nullptr) {
        state.SkipWithError("turnvale's window was not found");
        return std::nullopt;
    }
    bool drawn = false;
    while (!drawn && Clock::now() - started < 60s) {
        drawn = WindowReader::showsClips(*screen, *window);
        if (!drawn)
            std::this_thread::sleep_for(5ms);
    }
    figures.launchSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!drawn) {
        state.SkipWithError("the timeline was never drawn");
        return std::nullopt;
    }
    // The open goes on with the waveforms; measure once the process is quiet.
    const auto settleUntil = Clock::now() + 20s;
    int quiet = 0;
    while (quiet < 2 && Clock::now() < settleUntil) quiet = cpuPercentOver(app.pid(), 500ms) < 3 ? quiet + 1 : 0;
    figures.residentMiB = residentMiB(app.pid());
    figures.idlePercent = cpuPercentOver(app.pid(), kMeasureSpan);

    // The space key plays; the pointer rests on the title row so that no click
    // selects or seeks anything.
    const std::string id = std::to_string(*window);
    runQuietly({"xdotool", "mousemove", "--window", id, "750", "12", "click", "1"}, environment);
    if (bound == PlayBound::loop)
        runQuietly({"xdotool", "key", "ctrl+l"}, environment);
    if (bound == PlayBound::selection) {
        // In at the start; out where 2.5 s of a 4x shuttle left the playhead,
        // which the selection's start is then sought back to.
        runQuietly({"xdotool", "key", "i", "l", "l", "l"}, environment);
        std::this_thread::sleep_for(2500ms);
        runQuietly({"xdotool", "key", "k", "o"}, environment);
        std::this_thread::sleep_for(500ms);
    }
    runQuietly({"xdotool", "key", "space"}, environment);
    std::this_thread::sleep_for(1s);
    figures.playPercent = cpuPercentOver(app.pid(), kMeasureSpan);
    figures.heard = machine.hearsSound();
    runQuietly({"xdotool", "key", "space"}, environment);
    // The output goes idle a second after the sound stops.
    std::this_thread::sleep_for(2s);
    figures.stoppedPercent = cpuPercentOver(app.pid(), kMeasureSpan);
    if (!app.terminate(30000ms))
        state.SkipWithError("turnvale did not quit after SIGTERM");
    return figures;
}

void playerCost(benchmark::State& state, const std::function<fs::path()>& file, PlayBound bound)
{
    if (Machine::shared() == nullptr) {
        state.SkipWithError(("cannot run the program: " + Machine::whyNot()).c_str());
        return;
    }
    const fs::path path = file();
    if (!fs::exists(path)) {
        state.SkipWithError(("not found: " + path.string()).c_str());
        return;
    }
    std::vector<double> launch, memory, idle, play, stopped, idleProcess;
    double heard = 1;
    for (auto _ : state) {
        const auto figures = runOnce(state, path, bound);
        if (!figures)
            return;
        launch.push_back(figures->launchSeconds);
        memory.push_back(figures->residentMiB);
        idle.push_back(figures->idlePercent);
        play.push_back(figures->playPercent);
        stopped.push_back(figures->stoppedPercent);
        heard = std::min(heard, figures->heard ? 1.0 : 0.0);
        Child sleeper({"sleep", "7"}, {});
        idleProcess.push_back(cpuPercentOver(sleeper.pid(), kMeasureSpan));
    }
    state.counters["launch_s"] = median(launch);
    state.counters["launch_ratio"] = median(launch) / kLaunchLimitSeconds;
    state.counters["launch_ratio_max"] = maximum(launch) / kLaunchLimitSeconds;
    state.counters["rss_MiB"] = median(memory);
    state.counters["rss_ratio"] = median(memory) / kMemoryLimitMiB;
    state.counters["idle_cpu_pct"] = median(idle);
    state.counters["idle_ratio"] = median(idle) / kIdleLimitPercent;
    state.counters["idle_ratio_max"] = maximum(idle) / kIdleLimitPercent;
    state.counters["play_cpu_pct"] = median(play);
    state.counters["play_ratio"] = median(play) / kPlayLimitPercent;
    state.counters["play_ratio_max"] = maximum(play) / kPlayLimitPercent;
    state.counters["stopped_cpu_pct"] = median(stopped);
    state.counters["stopped_ratio"] = median(stopped) / kIdleLimitPercent;
    state.counters["idle_process_cpu_pct"] = median(idleProcess);
    state.counters["heard"] = heard;
}

} // namespace

int main(int argc, char** argv)
{
    for (const auto& [name, bound] :
        {std::pair{"BM_PlayerCost", PlayBound::none}, std::pair{"BM_PlayerCostLoop", PlayBound::loop},
            std::pair{"BM_PlayerCostSelection", PlayBound::selection}})
        benchturnover::registerOverTurnovers(
            name, [bound](benchmark::State& state, const std::function<fs::path()>& file) {
                playerCost(state, file, bound);
            });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
