// x_proxy: a TCP proxy between X clients and an X server of this machine that listens on
// TCP, holding every byte for a fixed one-way delay in each direction (a network display
// in miniature) and counting the traffic as it passes.
//
//   x_proxy [--delay SECONDS] [--rate BITS_PER_SECOND] [--server N] [--display M]
//
// With --rate each direction is also a link of that bandwidth: bytes leave one segment at a
// time, each after the ones before it have been sent, and then take the delay to arrive.
//
// It connects to 127.0.0.1:6000+N (N from --server, otherwise from DISPLAY, which must name
// a display of this machine) and listens on 127.0.0.1:6000+M (M from --display, otherwise a
// free port the kernel picks). Its first line on stdout is "display 127.0.0.1:M", the value
// of DISPLAY for the clients. Each line "count" on stdin is answered by one line of totals
// ("key=value" words, see traffic_line, then the monotonic times of the last bytes handed
// to either side); "quit" or the end of stdin ends it. Nothing is ever sent elsewhere.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/x_wire_count.hpp"

namespace {

using taskheat_bench::XConnectionCount;
using taskheat_bench::XTraffic;

constexpr int x_tcp_base = 6000;

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Options {
    double delay = 0;
    double rate = 0;  // bits a second in each direction; 0 is unlimited
    int server = -1;
    int display = -1;
};

struct Chunk {
    double due = 0;
    std::string bytes;
};

// Bytes read from one side, waiting for their time to be written to the other.
struct Direction {
    std::deque<Chunk> queue;
    std::size_t written = 0;  // of the front chunk
    bool source_closed = false;
    bool blocked = false;  // the last write would have blocked
};

struct Link {
    int client = -1;
    int server = -1;
    Direction up;    // client to server
    Direction down;  // server to client
    XConnectionCount count;
};

struct Proxy {
    Options options;
    int listener = -1;
    std::vector<std::unique_ptr<Link>> links;
    XTraffic traffic;
    // When each direction's link has sent everything queued so far (with --rate): all
    // connections share one link, as they would share one network path.
    double up_free = 0;
    double down_free = 0;
    double last_to_server = 0;
    double last_from_server = 0;
    std::string command;  // a partial line of stdin
    bool quit = false;
};

bool parse_number(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0;
}

// A display of this machine: ":N", ":N.S", "127.0.0.1:N" or "localhost:N".
int display_number(const char* name) {
    if (!name) return -1;
    std::string text = name;
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return -1;
    std::string host = text.substr(0, colon);
    if (!host.empty() && host != "127.0.0.1" && host != "localhost") return -1;
    char* end = nullptr;
    long n = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (end == text.c_str() + colon + 1 || (*end != '\0' && *end != '.') || n < 0 || n > 59535) return -1;
    return static_cast<int>(n);
}

bool parse_options(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) {
            error = "missing value after " + arg;
            return false;
        }
        const char* value = argv[++i];
        double number = 0;
        if (arg == "--delay" && parse_number(value, number)) {
            options.delay = number;
        } else if (arg == "--rate" && parse_number(value, number)) {
            options.rate = number;
        } else if ((arg == "--server" || arg == "--display") && parse_number(value, number)) {
            (arg == "--server" ? options.server : options.display) = static_cast<int>(number);
        } else {
            error = "bad argument " + arg + " " + value;
            return false;
        }
    }
    if (options.server < 0) options.server = display_number(std::getenv("DISPLAY"));
    if (options.server < 0) {
        error = "no X server of this machine named (--server N, or DISPLAY=:N)";
        return false;
    }
    return true;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// X sends small requests and waits on some of them: no batching by the kernel.
void tune(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Listens on 127.0.0.1; returns the display number clients use, -1 on failure.
int start_listening(Proxy& p, std::string& error) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address = loopback(p.options.display >= 0 ? x_tcp_base + p.options.display : 0);
        socklen_t size = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            close(fd);
            break;
        }
        int port = ntohs(address.sin_port);
        // A display number is the port less 6000; the kernel may pick a port below that.
        if (port > x_tcp_base) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            p.listener = fd;
            return port - x_tcp_base;
        }
        close(fd);
        if (p.options.display >= 0) break;
    }
    error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    return -1;
}

int connect_server(int display) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = loopback(x_tcp_base + display);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    tune(fd);
    return fd;
}

void accept_clients(Proxy& p) {
    for (;;) {
        int client = accept4(p.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        int server = connect_server(p.options.server);
        if (server < 0) {
            std::fprintf(stderr, "x_proxy: cannot reach the X server on 127.0.0.1:%d\n",
                         x_tcp_base + p.options.server);
            close(client);
            continue;
        }
        tune(client);
        auto link = std::make_unique<Link>();
        link->client = client;
        link->server = server;
        p.links.push_back(std::move(link));
        ++p.traffic.connections;
    }
}

// A TCP segment's payload on an ordinary Ethernet path: the unit a limited link sends.
constexpr std::size_t segment_bytes = 1448;

// Queues bytes for the other side: after the delay, and on a limited link only once the
// link has sent every byte before them, a segment at a time.
void queue_bytes(const Proxy& p, Direction& d, double& link_free, const unsigned char* bytes, std::size_t n) {
    double now = now_seconds();
    if (p.options.rate <= 0) {
        d.queue.push_back({now + p.options.delay, std::string(bytes, bytes + n)});
        return;
    }
    for (std::size_t at = 0; at < n; at += segment_bytes) {
        std::size_t size = std::min(segment_bytes, n - at);
        link_free = std::max(link_free, now) + static_cast<double>(size) * 8 / p.options.rate;
        d.queue.push_back({link_free + p.options.delay, std::string(bytes + at, bytes + at + size)});
    }
}

// Reads what the side has sent, counts it and queues it; false at its end.
bool read_side(Proxy& p, Link& link, bool from_client) {
    unsigned char buffer[65536];
    int fd = from_client ? link.client : link.server;
    Direction& d = from_client ? link.up : link.down;
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        if (got <= 0) return false;
        std::size_t n = static_cast<std::size_t>(got);
        if (from_client)
            taskheat_bench::count_to_server(link.count, buffer, n, p.traffic);
        else
            taskheat_bench::count_from_server(link.count, buffer, n, p.traffic);
        queue_bytes(p, d, from_client ? p.up_free : p.down_free, buffer, n);
    }
}

// Writes the chunks whose time has come; false when the other side is gone.
bool write_due(Proxy& p, Direction& d, int fd, bool to_server) {
    d.blocked = false;
    double now = now_seconds();
    while (!d.queue.empty() && d.queue.front().due <= now) {
        Chunk& chunk = d.queue.front();
        ssize_t sent = send(fd, chunk.bytes.data() + d.written, chunk.bytes.size() - d.written, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return false;
            d.blocked = true;
            return true;
        }
        (to_server ? p.last_to_server : p.last_from_server) = now;
        d.written += static_cast<std::size_t>(sent);
        if (d.written == chunk.bytes.size()) {
            d.queue.pop_front();
            d.written = 0;
        }
    }
    return true;
}

void answer_command(Proxy& p, const std::string& line) {
    if (line == "quit") {
        p.quit = true;
    } else if (line == "count") {
        std::string text = taskheat_bench::traffic_line(p.traffic);
        char times[128];
        std::snprintf(times, sizeof times, " last_to_server=%.6f last_from_server=%.6f now=%.6f\n",
                      p.last_to_server, p.last_from_server, now_seconds());
        text += times;
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    } else if (!line.empty()) {
        std::fprintf(stderr, "x_proxy: unknown command \"%s\" (count, quit)\n", line.c_str());
    }
}

void read_commands(Proxy& p) {
    char buffer[4096];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        if (got == 0 || errno != EINTR) p.quit = true;
        return;
    }
    p.command.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = p.command.find('\n')) != std::string::npos;) {
        std::string line = p.command.substr(0, end);
        p.command.erase(0, end + 1);
        answer_command(p, line);
    }
}

// Milliseconds until the next queued chunk falls due, -1 when none waits.
int next_timeout(const Proxy& p) {
    double soonest = -1;
    for (const auto& link : p.links)
        for (const Direction* d : {&link->up, &link->down})
            if (!d->queue.empty() && !d->blocked && (soonest < 0 || d->queue.front().due < soonest))
                soonest = d->queue.front().due;
    if (soonest < 0) return -1;
    double wait = soonest - now_seconds();
    return wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
}

void close_link(Link& link) {
    close(link.client);
    close(link.server);
    link.client = link.server = -1;
}

// One side's end closes the link once what it sent before has been delivered.
bool link_finished(const Link& link) {
    return (link.up.source_closed && link.up.queue.empty()) ||
           (link.down.source_closed && link.down.queue.empty());
}

void serve_link(Proxy& p, Link& link, short client_events, short server_events) {
    if (client_events & (POLLIN | POLLHUP | POLLERR) && !link.up.source_closed)
        link.up.source_closed = !read_side(p, link, true);
    if (server_events & (POLLIN | POLLHUP | POLLERR) && !link.down.source_closed)
        link.down.source_closed = !read_side(p, link, false);
    bool ok = write_due(p, link.up, link.server, true) && write_due(p, link.down, link.client, false);
    if (!ok || link_finished(link)) close_link(link);
}

void run(Proxy& p) {
    std::vector<pollfd> fds;
    while (!p.quit) {
        fds.clear();
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        fds.push_back({p.listener, POLLIN, 0});
        for (const auto& link : p.links) {
            short client = link->up.source_closed ? 0 : POLLIN;
            short server = link->down.source_closed ? 0 : POLLIN;
            if (link->up.blocked) server |= POLLOUT;  // the server's socket buffer is full
            if (link->down.blocked) client |= POLLOUT;
            fds.push_back({link->client, client, 0});
            fds.push_back({link->server, server, 0});
        }
        if (poll(fds.data(), fds.size(), next_timeout(p)) < 0 && errno != EINTR) return;
        if (fds[0].revents) read_commands(p);
        if (fds[1].revents & POLLIN) accept_clients(p);
        for (std::size_t i = 0; i < p.links.size(); ++i) {
            bool polled = 2 + 2 * i + 1 < fds.size();
            serve_link(p, *p.links[i], polled ? fds[2 + 2 * i].revents : 0,
                       polled ? fds[2 + 2 * i + 1].revents : 0);
        }
        std::erase_if(p.links, [](const std::unique_ptr<Link>& link) { return link->client < 0; });
    }
}

}  // namespace

int main(int argc, char** argv) {
    Proxy p;
    std::string error;
    if (!parse_options(argc, argv, p.options, error)) {
        std::fprintf(stderr,
                     "x_proxy: %s\nusage: x_proxy [--delay SECONDS] [--rate BITS_PER_SECOND] [--server N] "
                     "[--display M]\n",
                     error.c_str());
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);  // a closed stdout or socket is seen as an error instead
    int display = start_listening(p, error);
    if (display < 0) {
        std::fprintf(stderr, "x_proxy: %s\n", error.c_str());
        return 1;
    }
    std::printf("display 127.0.0.1:%d\n", display);
    std::fflush(stdout);
    run(p);
    return 0;
}
