// Process churn for the soak run: starts RATE short-lived processes a second until SIGTERM or
// SIGINT, each named with spaces, parentheses, newlines or escape bytes, and some busy enough to
// rank in the monitor's table. On the way out it prints how many it started.
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

volatile sig_atomic_t stop = 0;

void on_stop(int) { stop = 1; }

// At most 15 bytes reach the kernel's command name.
const char* const hostile_names[] = {
    "a b) (c",          "x)\n(y) z",   "\x1b[31mred\x1b[0m",
    "((()))",           " ) ( ",       "\n\n\n",
    "\x1b]0;pwn\x07",   "tab\there",   "\x7f\x01\x02\x03",
    "name with spaces", ") S 1 2 3 4", "%s%n%d",
    "\\x1b\\",          "\r\rcr",      "(",
};
constexpr int name_count = sizeof hostile_names / sizeof hostile_names[0];

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void sleep_for(double seconds) {
    timespec ts{static_cast<time_t>(seconds),
                static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !stop) {
    }
}

// The child's life: a name, maybe some CPU, a short wait, gone.
[[noreturn]] void child(unsigned seed) {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    prctl(PR_SET_NAME, hostile_names[seed % name_count], 0, 0, 0);
    double life = 0.2 + (seed % 11) * 0.1;  // 0.2 .. 1.2 s: most live through a sample
    double end = now() + life;
    if (seed % 3 == 0) {
        while (now() < end) {  // busy: shows up in the ranking
        }
    } else {
        sleep_for(life);
    }
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    double rate = argc > 1 ? std::atof(argv[1]) : 50.0;
    if (!(rate > 0)) return 2;
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGCHLD, SIG_IGN);  // the kernel reaps the children

    unsigned long started = 0;
    double next = now();
    while (!stop) {
        pid_t pid = fork();
        if (pid == 0) child(static_cast<unsigned>(started));
        if (pid > 0) ++started;
        next += 1.0 / rate;
        double wait = next - now();
        if (wait > 0) sleep_for(wait);
    }
    std::printf("%lu\n", started);
    return 0;
}
