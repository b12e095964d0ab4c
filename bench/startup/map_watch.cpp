// Reports when top-level windows of the roles given are first mapped on the display, as lines
// "<role> <CLOCK_MONOTONIC seconds>", after a line "ready" once it watches. Ends when every role
// has been seen, or after 60 seconds.
//   bench_map_watch ROLE...
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <time.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string role_of(Display* d, Window w, Atom role) {
    XTextProperty p{};
    std::string out;
    if (XGetTextProperty(d, w, &p, role) && p.value) {
        out.assign(reinterpret_cast<const char*>(p.value), p.nitems);
        XFree(p.value);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 2;
    std::set<std::string> wanted(argv + 1, argv + argc);
    const Atom role = XInternAtom(d, "WM_WINDOW_ROLE", False);
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);
    const double end = now() + 60;
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    while (!wanted.empty() && now() < end) {
        if (!XPending(d)) {
            poll(&pfd, 1, 100);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MapNotify) continue;
        const double at = now();
        const auto r = role_of(d, e.xmap.window, role);
        if (wanted.erase(r)) {
            std::printf("%s %.6f\n", r.c_str(), at);
            std::fflush(stdout);
        }
    }
    XCloseDisplay(d);
    return wanted.empty() ? 0 : 1;
}
