/*
 * Builds a small imitation of /proc in a fresh folder and rewrites or deletes its files as a test
 * goes on. Each writer replaces the whole file, so a sample sees the last call's values. The
 * process's folder comes from process or process_text, so one of them has to run before sched.
 */
#include "tests/support/fake_proc.hpp"

#include <filesystem>

#include "tests/support/test_support.hpp"

namespace test_support {

std::string stat_line(const ProcessStat& p) {
    std::string name = p.name.empty() ? "p" + std::to_string(p.pid) : p.name;
    // Readers find fields by position: ten constants fill fields 4 to 13 so that utime lands on
    // 14, and "0 0 20 0" fills 16 to 19 before the thread count.
    std::string line = std::to_string(p.pid) + " (" + name + ") " + p.state + " 1 1 1 0 -1 0 0 0 0 0 " +
                       std::to_string(p.utime) + " " + std::to_string(p.stime) + " 0 0 20 0 " +
                       std::to_string(p.threads) + " 0";
    if (p.start_time) line += " " + std::to_string(*p.start_time) + " 9510912 812";
    return line + "\n";
}

FakeProc::FakeProc() : root(make_temp_dir()) {}

void FakeProc::stat_text(const std::string& text) const { write_file(root + "/stat", text); }

void FakeProc::total(std::uint64_t ticks, std::optional<std::uint64_t> created) const {
    std::string text = "cpu  " + std::to_string(ticks) + "\n";
    if (created) text += "processes " + std::to_string(*created) + "\n";
    stat_text(text);
}

void FakeProc::process(const ProcessStat& process) const {
    std::filesystem::create_directories(dir(process.pid));
    write_file(dir(process.pid) + "/stat", stat_line(process));
}

void FakeProc::process_text(int pid, const std::string& text) const {
    std::filesystem::create_directories(dir(pid));
    write_file(dir(pid) + "/stat", text);
}

void FakeProc::sched(int pid, const std::string& text) const { write_file(dir(pid) + "/schedstat", text); }

void FakeProc::end(int pid) const { std::filesystem::remove_all(dir(pid)); }

std::string FakeProc::dir(int pid) const { return root + "/" + std::to_string(pid); }

}  // namespace test_support
