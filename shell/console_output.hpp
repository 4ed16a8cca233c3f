// Standard output for the program's reports: whole texts, in order, written by a thread
// of their own so that a reader that stops reading never makes the window wait. When
// standard output fails (its reader has gone), nothing more is printed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mosskit {

// Texts waiting for the writer at most; while that many wait, new ones are dropped whole.
inline constexpr std::size_t console_queue_limit = 64;

// Starts the writer thread and arranges for finish_console_output at exit. False, with
// `error` set ("cannot start a thread: " and the reason), when the thread cannot start: the
// caller ends the run, since writing the reports itself could make the window wait on a
// reader. Until the writer has started, texts are written at once by the caller.
bool start_console_writer(std::string& error);

// Hands one whole text to standard output, after every text handed over before.
// False when it will not be printed: dropped because the queue is full, or because
// standard output has failed for any reason but "would block" (EPIPE once the reader
// has gone), after which nothing more is printed.
bool print_console_text(std::string_view text);

// True once standard output has failed.
bool console_output_failed();

// For the end of the process: lets the writer go on for at most one second, counts what
// is still queued as dropped and, when anything was dropped, says so once on standard
// error. Texts handed over later are dropped silently. Runs once; later calls do nothing.
void finish_console_output();

// Texts dropped so far because standard output was not read.
unsigned long console_texts_dropped();

}  // namespace mosskit
