// A subject timed beside its limit (a plain copy, cat, sox) in the same run:
// each iteration times both, in alternating order so that neither always runs
// on the warmer or the busier machine, and the figure is the median over the
// iterations of the limit's time over the subject's, so a ratio of 1 means
// as fast as the limit. Clean-up steps run untimed after each.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace benchratio {

struct Timed {
    std::function<void()> run;
    std::function<void()> cleanUp = [] {};
};

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline double secondsOf(const Timed& step)
{
    const auto start = std::chrono::steady_clock::now();
    step.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    step.cleanUp();
    return seconds;
}

// Reports "<name>" (the median ratio), "target" (what it must reach),
// "subject_ms" and "limit_ms" (median times). Throws what a step throws.
inline void compareInSameRun(
    benchmark::State& state, const Timed& subject, const Timed& limit, const std::string& name, double target)
{
    std::vector<double> subjectTimes, limitTimes, ratios;
    bool subjectFirst = true;
    for (auto _ : state) {
        double s = 0, l = 0;
        if (subjectFirst) {
            s = secondsOf(subject);
            l = secondsOf(limit);
        } else {
            l = secondsOf(limit);
            s = secondsOf(subject);
        }
        subjectFirst = !subjectFirst;
        subjectTimes.push_back(s);
        limitTimes.push_back(l);
        ratios.push_back(s > 0 ? l / s : 0);
    }
    state.counters[name] = median(ratios);
    state.counters["target"] = target;
    state.counters["subject_ms"] = median(subjectTimes) * 1000.0;
    state.counters["limit_ms"] = median(limitTimes) * 1000.0;
}

} // namespace benchratio
