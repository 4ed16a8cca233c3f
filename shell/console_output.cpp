// Reports go out with plain blocking write(2) calls on a writer thread: the descriptor
// is shared with the shell, so it is never made non-blocking, and the main thread only
// ever queues. SIGPIPE is ignored by main, so a reader that goes away shows as EPIPE.
#include "shell/console_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace mosskit {
namespace {

struct ConsoleQueue {
    std::mutex lock;
    std::condition_variable texts_waiting;  // the writer sleeps on this
    std::condition_variable writer_idle;    // the end of the process waits on this
    std::deque<std::string> texts;
    bool writer_running = false;
    bool writing = false;   // the writer holds a text, outside the lock
    bool finished = false;  // the process is ending: nothing more is taken
    unsigned long dropped = 0;
};

// Never destroyed: the writer may still sit in write() when the process exits.
ConsoleQueue& console_queue() {
    static ConsoleQueue* queue = new ConsoleQueue;
    return *queue;
}

std::atomic<bool>& output_failed() {
    static std::atomic<bool> failed{false};
    return failed;
}

// The whole text with blocking writes. A descriptor that someone else made
// non-blocking says "would block": wait until it takes more, then go on.
bool write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t wrote = write(fd, text.data(), text.size());
        if (wrote > 0) {
            text.remove_prefix(static_cast<std::size_t>(wrote));
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

void writer_main() {
    ConsoleQueue& q = console_queue();
    std::unique_lock<std::mutex> guard(q.lock);
    for (;;) {
        q.texts_waiting.wait(guard, [&q] { return !q.texts.empty(); });
        std::string text = std::move(q.texts.front());
        q.texts.pop_front();
        q.writing = true;
        guard.unlock();
        bool written = write_whole(STDOUT_FILENO, text);
        guard.lock();
        q.writing = false;
        if (!written) {
            // What was queued is not printed after all, and is not counted as dropped.
            output_failed() = true;
            q.texts.clear();
        }
        if (q.texts.empty()) q.writer_idle.notify_all();
        if (!written) return;
    }
}

void finish_at_exit() { finish_console_output(); }

}  // namespace

bool start_console_writer(std::string& error) {
    ConsoleQueue& q = console_queue();
    std::lock_guard<std::mutex> guard(q.lock);
    if (q.writer_running || q.finished) return true;
    try {
        std::thread(writer_main).detach();
    } catch (const std::system_error& e) {
        error = std::string("cannot start a thread: ") + std::strerror(e.code().value());
        return false;
    }
    q.writer_running = true;
    std::atexit(finish_at_exit);
    return true;
}

bool print_console_text(std::string_view text) {
    if (output_failed()) return false;
    // Whatever stdio still holds for standard output goes first, to keep the order.
    if (std::fflush(stdout) != 0) {
        output_failed() = true;
        return false;
    }
    ConsoleQueue& q = console_queue();
    std::unique_lock<std::mutex> guard(q.lock);
    if (q.finished || output_failed()) return false;
    if (!q.writer_running) {
        guard.unlock();
        if (write_whole(STDOUT_FILENO, text)) return true;
        output_failed() = true;
        return false;
    }
    if (q.texts.size() >= console_queue_limit) {
        ++q.dropped;
        return false;
    }
    q.texts.emplace_back(text);
    q.texts_waiting.notify_one();
    return true;
}

bool console_output_failed() { return output_failed(); }

void finish_console_output() {
    ConsoleQueue& q = console_queue();
    std::unique_lock<std::mutex> guard(q.lock);
    if (q.finished) return;
    q.finished = true;
    if (q.writer_running) {
        q.writer_idle.wait_for(guard, std::chrono::seconds(1),
                               [&q] { return (q.texts.empty() && !q.writing) || output_failed(); });
        if (!output_failed()) q.dropped += q.texts.size() + (q.writing ? 1 : 0);
        q.texts.clear();
    }
    unsigned long dropped = q.dropped;
    guard.unlock();
    if (dropped > 0)
        std::fprintf(stderr, "warning: %lu reports dropped: standard output was not read\n", dropped);
}

unsigned long console_texts_dropped() {
    ConsoleQueue& q = console_queue();
    std::lock_guard<std::mutex> guard(q.lock);
    return q.dropped;
}

}  // namespace mosskit
