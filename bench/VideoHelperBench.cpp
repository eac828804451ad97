// The video helper's CPU, per second of wall time, on each delivery format a
// sound editor is handed: the real lumenhold program offscreen, fed seek lines
// as the application's feed sends them while playing at 1x (one per frame
// change), then left at rest on a frame. The clips are 1080p (the odd size
// 1919x1079), made by the ffmpeg tool at start into a scratch folder.
// Counters: play_cores and rest_cores (CPU seconds per second: 1.0 is one core
// busy), play_vs_limit (play_cores against the one core the long-GOP H.264
// clip must stay under) and rest_vs_limit (rest_cores against 1 % of a core,
// the clock tick's resolution standing in for zero).
#include <benchmark/benchmark.h>

#include "tests/Lumenhold/HelperProcess.h"
#include "tests/Lumenhold/LumenholdTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Format {
    std::string name;
    std::string encoder;
    std::string file;
    std::string arguments; // after the source, before the output
    int width = 1920;
    int height = 1080;
    int startFrame = 150; // play from here, across a key frame
};

const std::vector<Format>& formats()
{
    static const std::vector<Format> list = {
        {"LongGopH264", "libx264", "long-gop.mp4",
            "-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -g 200 -bf 3 -x264-params scenecut=0"},
        {"LongGopMpeg2", "mpeg2video", "long-gop.mpg", "-c:v mpeg2video -q:v 4 -g 75 -bf 2"},
        {"IntraProRes", "prores_ks", "intra.mov", "-c:v prores_ks -profile:v 2"},
        {"VariableRateH264", "libx264", "variable.mkv",
            lumenhold::test::variableRateArguments
                + " -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -g 100 -bf 2 -x264-params scenecut=0"},
        {"OddSizeH264", "libx264", "odd.mp4",
            "-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv444p -g 200 -bf 2 -x264-params scenecut=0", 1919, 1079},
    };
    return list;
}

std::filesystem::path makeClip(const std::filesystem::path& folder, const Format& format)
{
    const std::filesystem::path clip = folder / format.file;
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size="
        + std::to_string(format.width) + "x" + std::to_string(format.height) + ":rate=25:duration=12 "
        + format.arguments + " '" + clip.string() + "' </dev/null";
    return std::system(command.c_str()) == 0 ? clip : std::filesystem::path();
}

// User plus system CPU of a process, in seconds.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15)
            ticks += std::stod(field);
        if (index == 15)
            break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<std::string> lineStartingWith(lumenhold::test::HelperProcess& helper, const std::string& start)
{
    for (;;) {
        std::optional<std::string> line = helper.readLine();
        if (!line || line->starts_with(start))
            return line;
    }
}

void HelperCpu(benchmark::State& state, const Format& format)
{
    if (!lumenhold::test::haveFfmpegEncoder(format.encoder)) {
        state.SkipWithError(("this ffmpeg has no " + format.encoder + " encoder").c_str());
        return;
    }
    lumenhold::test::TemporaryFolder folder;
    const std::filesystem::path clip = makeClip(folder.path(), format);
    if (clip.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    constexpr double fps = 25;
    constexpr double measuredSeconds = 3;
    double playCores = 0;
    double restCores = 0;
    for (auto _ : state) {
        lumenhold::test::HelperProcess helper;
        if (!lineStartingWith(helper, "ready ") || !helper.send("load " + clip.string())
            || !lineStartingWith(helper, "loaded ")) {
            state.SkipWithError("the helper did not load the clip");
            return;
        }
        // Playing at 1x: a seek line whenever the frame changes; half a
        // second to settle before the measurement.
        const Clock::time_point start = Clock::now();
        const Clock::time_point measureFrom = start + std::chrono::milliseconds(500);
        const Clock::time_point end =
            measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(measuredSeconds));
        double cpuAtStart = 0;
        bool measuring = false;
        int64_t frame = format.startFrame;
        for (int64_t step = 0;; ++step) {
            const Clock::time_point due = start
                + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(step) / fps));
            std::this_thread::sleep_until(due);
            if (!measuring && due >= measureFrom) {
                cpuAtStart = cpuSeconds(helper.pid());
                measuring = true;
            }
            if (due >= end)
                break;
            frame = format.startFrame + step;
            helper.send("seek " + std::to_string(frame) + " 1.0");
        }
        playCores = (cpuSeconds(helper.pid()) - cpuAtStart) / measuredSeconds;

        // At rest on the last frame.
        helper.send("seek " + std::to_string(frame) + " 0.0");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double restStart = cpuSeconds(helper.pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(measuredSeconds));
        restCores = (cpuSeconds(helper.pid()) - restStart) / measuredSeconds;
        state.SetIterationTime(2 * measuredSeconds);
    }
    state.counters["play_cores"] = playCores;
    state.counters["rest_cores"] = restCores;
    state.counters["play_vs_limit"] = playCores / 1.0;
    state.counters["rest_vs_limit"] = restCores / 0.01;
}

const bool registered = [] {
    for (const Format& format : formats())
        benchmark::RegisterBenchmark(("HelperCpu/" + format.name).c_str(), HelperCpu, format)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
