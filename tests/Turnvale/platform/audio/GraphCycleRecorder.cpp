// Watches a PipeWire server's graph through its profiler (module-profiler, which
// pipewire loads by default; pw-top and pw-profiler read the same) and writes what
// the graph itself counts as lost: every cycle in which a node had not finished when
// its driver's time for the cycle was up, an xrun of that node's. What the node was to
// give the sink in that cycle never reached it, whatever its client did.
//
//   turnvale_graph_cycle_recorder OUTPUT
//
// The server is found as every PipeWire client finds it (PIPEWIRE_REMOTE, or
// pipewire-0 in XDG_RUNTIME_DIR). OUTPUT gets a line for each xrun, written whole as
// the server tells it:
//   late NSEC POSITION FRAMES DRIVER NODE-ID SIGNAL NODE-NAME
// NSEC: when the driver started the cycle (CLOCK_MONOTONIC, as std::chrono::steady_clock);
// POSITION: its clock's position then; FRAMES: the cycle's length (the quantum); DRIVER:
// the driving node's name (a sink's); SIGNAL: when the node was triggered for the cycle
// it was late in. Every report of a late node is written, so one cycle may come more
// than once (the server reports a cycle that did not finish, then again); its SIGNAL
// tells it, not its POSITION: when a driver catches up, cycles run back to back and a
// report may give the node's state of a later cycle under the clock of an earlier one.
// And, at the first report and then at least every 100 ms, how far the graph has been
// watched:
//   watched NSEC
// Ends on SIGINT or SIGTERM (status 0), or when the server goes (status 1).
#include <pipewire/extensions/profiler.h>
#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>
#include <spa/utils/string.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// A node's state as the profiler reports it: triggered or awake when the cycle's
// time was up means it was late.
constexpr std::int32_t kTriggered = 1;
constexpr std::int32_t kAwake = 2;
constexpr std::int64_t kWatchedEveryNsec = 100'000'000;

struct Watcher {
    pw_main_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_proxy* profiler = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook profilerListener{};
    int output = -1;
    int status = 0;
    std::int64_t watchedAt = -1;
};

void writeLine(Watcher& watcher, const std::string& line)
{
    const std::string whole = line + "\n";
    const char* bytes = whole.data();
    std::size_t size = whole.size();
    while (size > 0) {
        const ssize_t n = ::write(watcher.output, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

struct Clock {
    std::uint32_t id = 0;
    std::int64_t nsec = 0;
    std::int64_t position = 0;
    std::int64_t duration = 0;
};

bool parseClock(const spa_pod* pod, Clock& clock)
{
    int32_t flags = 0;
    int32_t id = 0;
    const char* name = nullptr;
    spa_fraction rate{};
    int64_t delay = 0;
    double rateDiff = 0;
    int64_t nextNsec = 0;
    int64_t nsec = 0;
    int64_t position = 0;
    int64_t duration = 0;
    if (spa_pod_parse_struct(pod, SPA_POD_Int(&flags), SPA_POD_Int(&id), SPA_POD_String(&name), SPA_POD_Long(&nsec),
            SPA_POD_Fraction(&rate), SPA_POD_Long(&position), SPA_POD_Long(&duration), SPA_POD_Long(&delay),
            SPA_POD_Double(&rateDiff), SPA_POD_Long(&nextNsec))
        < 0)
        return false;
    clock = {static_cast<std::uint32_t>(id), nsec, position, duration};
    return true;
}

void onProfile(void* data, const spa_pod* pod)
{
    auto& watcher = *static_cast<Watcher*>(data);
    if (!spa_pod_is_struct(pod))
        return;
    const void* body = SPA_POD_BODY_CONST(pod);
    const std::uint32_t size = SPA_POD_BODY_SIZE(pod);
    for (auto* object = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, object);
         object = static_cast<const spa_pod*>(spa_pod_next(object))) {
        if (!spa_pod_is_object_type(object, SPA_TYPE_OBJECT_Profiler))
            continue;
        Clock clock;
        bool clocked = false;
        std::string driver = "-";
        const spa_pod_prop* property = nullptr;
        // The clock comes before the followers in each report.
        SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(object), property)
        {
            if (property->key == SPA_PROFILER_clock) {
                clocked = parseClock(&property->value, clock);
                continue;
            }
            if (property->key == SPA_PROFILER_driverBlock) {
                int32_t driverId = 0;
                const char* name = nullptr;
                if (spa_pod_parse_struct(&property->value, SPA_POD_Int(&driverId), SPA_POD_String(&name)) >= 0
                    && name != nullptr && *name != '\0' && std::strpbrk(name, " \t\n") == nullptr)
                    driver = name;
                continue;
            }
            if (property->key != SPA_PROFILER_followerBlock || !clocked)
                continue;
            int32_t id = 0;
            const char* name = nullptr;
            int64_t previousSignal = 0;
            int64_t signal = 0;
            int64_t awake = 0;
            int64_t finish = 0;
            int32_t state = 0;
            spa_fraction latency{};
            if (spa_pod_parse_struct(&property->value, SPA_POD_Int(&id), SPA_POD_String(&name),
                    SPA_POD_Long(&previousSignal), SPA_POD_Long(&signal), SPA_POD_Long(&awake), SPA_POD_Long(&finish),
                    SPA_POD_Int(&state), SPA_POD_Fraction(&latency))
                < 0)
                continue;
            if (state != kTriggered && state != kAwake)
                continue;
            writeLine(watcher,
                "late " + std::to_string(clock.nsec) + " " + std::to_string(clock.position) + " "
                    + std::to_string(clock.duration) + " " + driver + " " + std::to_string(id) + " "
                    + std::to_string(signal) + " " + (name != nullptr ? name : ""));
        }
        if (clocked && (watcher.watchedAt < 0 || clock.nsec - watcher.watchedAt >= kWatchedEveryNsec)) {
            watcher.watchedAt = clock.nsec;
            writeLine(watcher, "watched " + std::to_string(clock.nsec));
        }
    }
}

const pw_profiler_events kProfilerEvents = {PW_VERSION_PROFILER_EVENTS, onProfile};

void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict*)
{
    auto& watcher = *static_cast<Watcher*>(data);
    if (watcher.profiler != nullptr || !spa_streq(type, PW_TYPE_INTERFACE_Profiler))
        return;
    watcher.profiler = static_cast<pw_proxy*>(
        pw_registry_bind(watcher.registry, id, PW_TYPE_INTERFACE_Profiler, PW_VERSION_PROFILER, 0));
    if (watcher.profiler != nullptr)
        pw_proxy_add_object_listener(watcher.profiler, &watcher.profilerListener, &kProfilerEvents, &watcher);
}

const pw_registry_events kRegistryEvents = {PW_VERSION_REGISTRY_EVENTS, onGlobal, nullptr};

void onCoreError(void* data, uint32_t id, int, int, const char*)
{
    auto& watcher = *static_cast<Watcher*>(data);
    if (id == PW_ID_CORE) {
        watcher.status = 1;
        pw_main_loop_quit(watcher.loop);
    }
}

pw_core_events coreEvents()
{
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}

void onSignal(void* data, int) { pw_main_loop_quit(static_cast<Watcher*>(data)->loop); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: turnvale_graph_cycle_recorder OUTPUT\n");
        return 2;
    }
    pw_init(nullptr, nullptr);
    Watcher watcher;
    watcher.output = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    watcher.loop = pw_main_loop_new(nullptr);
    if (watcher.output < 0 || watcher.loop == nullptr)
        return 1;
    pw_loop* loop = pw_main_loop_get_loop(watcher.loop);
    pw_loop_add_signal(loop, SIGINT, onSignal, &watcher);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &watcher);
    watcher.context = pw_context_new(loop, nullptr, 0);
    // The profiler's protocol comes with its module, in the client too.
    if (watcher.context != nullptr
        && pw_context_load_module(watcher.context, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr) == nullptr) {
        std::fprintf(stderr, "turnvale_graph_cycle_recorder: the profiler module does not load\n");
        return 1;
    }
    watcher.core = watcher.context != nullptr ? pw_context_connect(watcher.context, nullptr, 0) : nullptr;
    if (watcher.core == nullptr) {
        std::fprintf(stderr, "turnvale_graph_cycle_recorder: no PipeWire server answers\n");
        return 1;
    }
    static const pw_core_events kCoreEvents = coreEvents();
    pw_core_add_listener(watcher.core, &watcher.coreListener, &kCoreEvents, &watcher);
    watcher.registry = pw_core_get_registry(watcher.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(watcher.registry, &watcher.registryListener, &kRegistryEvents, &watcher);
    pw_main_loop_run(watcher.loop);
    if (watcher.profiler != nullptr)
        pw_proxy_destroy(watcher.profiler);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(watcher.registry));
    pw_core_disconnect(watcher.core);
    pw_context_destroy(watcher.context);
    pw_main_loop_destroy(watcher.loop);
    ::close(watcher.output);
    pw_deinit();
    return watcher.status;
}
