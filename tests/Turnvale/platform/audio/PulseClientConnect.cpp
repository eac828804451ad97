// A libpulse client that looks for the server as the program's own connections do (no
// server named, never spawning one), in the environment it is started with, and says
// where its looking ended:
//
//   turnvale_pulse_client_connect
//
// Status 0: a socket took the connection (it ends there, before any answer, so a
// listener that never answers is enough); 1: every socket it tried refused it; 2: it
// failed otherwise. The error's words go to stdout.
#include <pulse/pulseaudio.h>

#include <cstdio>

int main()
{
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = loop != nullptr ? pa_context_new(pa_mainloop_get_api(loop), "turnvale lookup") : nullptr;
    if (context == nullptr)
        return 2;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_AUTHORIZING || state == PA_CONTEXT_SETTING_NAME || state == PA_CONTEXT_READY)
                return 0;
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
                break;
        }
    }
    const int error = pa_context_errno(context);
    std::printf("%s\n", pa_strerror(error));
    std::fflush(stdout);
    return error == PA_ERR_CONNECTIONREFUSED ? 1 : 2;
}
