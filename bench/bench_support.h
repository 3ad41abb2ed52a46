#pragma once
// What the benchmarks share: time units, the GUI thread's own CPU time, the
// median, and a client window with its link switched off.

#include "app/research_widget.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace vesk::bench {

inline double ms(qint64 ns) { return double(ns) / 1e6; }

// The calling thread's own CPU time: on a machine shared with builds the
// wall clock also counts the time other processes held the core.
inline double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Loopback only, offscreen unless told otherwise. Call before the
// application object exists.
inline void use_offline_environment()
{
    setenv("VESK_RESEARCH_WS", "ws://127.0.0.1:1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    init_default_ws();
}

// The client's window, shown, with no link at all: messages are posted by hand.
inline std::unique_ptr<ResearchWidget> offline_window()
{
    AppOptions options;
    options.start_link = false;
    auto app = std::make_unique<ResearchWidget>(options);
    app->root->show();
    return app;
}

} // namespace vesk::bench
