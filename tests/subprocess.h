// Runs a program as a child process and collects what it writes.
#ifndef NOISETAP_TESTS_SUBPROCESS_H
#define NOISETAP_TESTS_SUBPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace subprocess {

enum class Stdout {
  pipe,                // read by the test
  closed,              // descriptor 1 closed in the child
  pipe_without_reader, // a pipe whose read end is already closed
  dev_null,            // /dev/null, which takes every write
  dev_full,            // /dev/full, where every write fails (ENOSPC)
};

struct Outcome {
  int status; // as from waitpid
  std::string out;
  std::string err;
  // Empty, or why the program was killed: it ran past the limit (how far
  // it had got is said too).
  std::string killed;
};

// The limit of a program that the tests run, which takes milliseconds: five
// seconds on the build machine's processor (watchdog.h).
std::chrono::seconds program_limit();

// argv[0] is the program, a path or a name looked up in PATH. The child's
// SIGPIPE disposition is set
// to ignored or to the default, whatever the test runner's is. A program
// (with whatever it started) still running after limit is killed.
Outcome run(const std::vector<std::string> &argv, Stdout mode = Stdout::pipe,
            bool ignore_sigpipe = false, std::chrono::seconds limit = program_limit());

// The same for a program this project built: when the build is for another
// target, it runs under that target's emulator (NOISETAP_TEST_EMULATOR, the
// command's words separated by blanks).
Outcome run_built(const std::vector<std::string> &argv, Stdout mode = Stdout::pipe,
                  bool ignore_sigpipe = false, std::chrono::seconds limit = program_limit());

// Bytes the process has had from read() since it started (rchar of
// /proc/PID/io), as text: "an unknown number of" where that cannot be read.
std::string bytes_read_by(pid_t pid);

// What is left to read from fd, read to its end; fd is then closed.
std::string drain(int fd);

// Writes the n bytes at data to fd, again after a short or interrupted
// write; whether all were written.
bool write_all(int fd, const void *data, std::size_t n);

} // namespace subprocess

#endif
