// Helpers shared by the test programs: running the real binary, fixture paths, the test display.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Xlib's macros (None, Bool, Status) break GoogleTest, so test files include
// <gtest/gtest.h> before any X header and this header keeps Xlib out.
typedef struct _XDisplay Display;

namespace test_support {

// How many times longer than on an idle machine of many cores a wait may take here: more under
// the sanitizers, on few cores and on a loaded machine. TASKHEAT_TEST_SLACK, when set to a
// number of at least 1, replaces the estimate. Every deadline of the tests goes through it,
// so a deadline only says how long the sound program may take at most.
double slack_factor();
inline double with_slack(double seconds) { return seconds * slack_factor(); }
// Forks a child that only waits until it is killed, or for `seconds` should the test stop
// half-way; -1 when fork fails.
int fork_idle_child(unsigned seconds = 20);

// Whether this program (and the taskheat built beside it) runs under a sanitizer.
bool built_with_sanitizer();

// Standard error less the note that the descriptor limit was reached: whether it comes
// depends on how many processes the machine holds, not on the code under test (the tests
// of the note read the text as written).
std::string without_descriptor_note(const std::string& err);

struct RunResult {
    std::string out;
    std::string err;  // less the descriptor note (without_descriptor_note)
    int status = -1;  // exit status, or -1 when the process did not exit normally
    int signal = 0;   // the signal that ended it, if any
    bool timed_out = false;
};

struct RunOptions {
    std::vector<std::pair<std::string, std::string>> set_env;  // added or replaced
    std::vector<std::string> unset_env;                        // removed
    double timeout_seconds = 20.0;  // killed with SIGKILL after this, times slack_factor()
    std::string stdin_text;
    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored, so that writes past it fail with EFBIG
    // as on a full disk; negative: no limit.
    long long file_size_limit = -1;
    // When positive, `stop_signal` is sent this many seconds after the program has begun to
    // catch it (however long a busy machine takes to start it), and the output is collected
    // until the program ends. A program that ends first is not signalled.
    double stop_after_seconds = 0.0;
    int stop_signal = 15;  // SIGTERM
};

// Runs the taskheat binary (or any program when `program` is not empty) with the
// given arguments, collecting stdout, stderr and the exit status.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});
RunResult run_taskheat(const std::vector<std::string>& args, const RunOptions& options = {});

std::string taskheat_binary();

// The names in a folder, sorted, without "." and ".."; none when it cannot be read.
std::vector<std::string> names_in(const std::string& dir);

// Signals a process the test started. A fork that failed gave -1, and kill(-1) would signal
// every process the test may signal: as root on a machine at its pid limit, all of them.
int signal_child(pid_t pid, int signal_number);

// taskheat's help text, byte for byte: the one copy the tests compare with.
const std::string& taskheat_help_text();
std::string fixture_path(const std::string& name);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

// The RGB pixels of a PNG file decoded by libpng (an independent decoder); empty when it
// cannot be read. `width` and `height` receive the image's size.
std::vector<unsigned char> decode_png_rgb(const std::string& path, int& width, int& height);

// A fresh empty directory under the system temp folder, removed by the caller if it cares.
std::string make_temp_dir();

// The private Xvfb that scripts/with-xvfb started; aborts the test when unavailable.
Display* open_test_display();

// A connection of the test's own, closed when it goes out of scope: to the test display
// (open_test_display), or to the display named. `display` is null when it cannot be opened.
struct Connection {
    Display* display = nullptr;

    Connection();
    explicit Connection(const std::string& name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// An Xvfb of the test's own, for screens the shared one lacks: one "WxHxD" per screen, and
// more server options such as {"-cc", "5"} (the default visual's class) after them.
// -displayfd lets the server pick a free display, so parallel tests never collide.
class PrivateXvfb {
  public:
    explicit PrivateXvfb(const std::vector<std::string>& screens,
                         const std::vector<std::string>& options = {});
    explicit PrivateXvfb(const std::string& screen) : PrivateXvfb(std::vector<std::string>{screen}) {}
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    // ":N", empty when the server did not start.
    const std::string& display_name() const { return display_name_; }

  private:
    int pid_ = -1;
    std::string display_name_;
};

}  // namespace test_support
