#ifndef PAYFILE_BALANCES_TERMINAL_H
#define PAYFILE_BALANCES_TERMINAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// What the progress line needs of the system, one unit a platform
// (terminal_posix.cpp, terminal_windows.cpp): the standard handles, the
// terminal's width and foreground, and the signals on which the line is erased.
// The standard handles are named by their POSIX numbers, 0 to 2, on Windows
// too. Nothing here throws but std::bad_alloc.
namespace terminal {

// Whether the line is on the screen: set by its drawing, read and cleared by
// erasing it and by the signal handlers, which erase it too.
extern std::atomic<bool> on_screen;

// What erases the line: an escape where the terminal takes them, else spaces
// over it (set by prepare()). Plain data: the signal handlers write it.
const char *erase_text();
std::size_t erase_size();

// Whether `fd` (0, 1 or 2) is a terminal (on Windows a console).
bool is_terminal(int fd);
// Whether standard output and standard error (fd 1 and 2) are one file, pipe or
// terminal; where that cannot be told, whether they may be.
bool same_file(int a, int b);
// The bytes of the regular file `name` ("-" standard input, from its offset):
// true with `size` set, 0 for a name that cannot be opened or a directory (it
// is not read); false for what is not a regular file (its size is unknown).
bool size_of(const std::string &name, std::uint64_t &size);

// The columns of standard error's terminal, 0 when unknown.
unsigned width();
// Whether the process may draw on its terminal now: in its foreground (always,
// where there are no jobs). Standard error that is no terminal is drawn on.
bool foreground();

// Before the drawing starts and after it ends: the terminal made to take the
// erasing escape where it can, and given back as it was.
void prepare();
void restore();
// Before the drawing thread is made, on the thread that makes the others: the
// signals that end or stop the process erase the line first, and come to the
// drawing thread alone (signals()); after that thread has ended, as they were.
// A signal that was ignored stays so.
void catch_signals();
void release_signals();
// On the drawing thread, first: it takes those signals.
void take_signals();
// Runs `draw` with those signals held back until it returns, so that none
// comes between a look at the foreground, the drawing and its mark.
void without_signals(const std::function<void()> &draw);

} // namespace terminal

#endif
