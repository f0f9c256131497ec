// Runs a program as a child process and collects what it writes.
#ifndef NOISETAP_TESTS_SUBPROCESS_H
#define NOISETAP_TESTS_SUBPROCESS_H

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
};

// argv[0] is the program, a path or a name looked up in PATH. The child's
// SIGPIPE disposition is set
// to ignored or to the default, whatever the test runner's is.
Outcome run(const std::vector<std::string> &argv, Stdout mode = Stdout::pipe,
            bool ignore_sigpipe = false);

// The same for a program this project built: when the build is for another
// target, it runs under that target's emulator (NOISETAP_TEST_EMULATOR, the
// command's words separated by blanks).
Outcome run_built(const std::vector<std::string> &argv, Stdout mode = Stdout::pipe,
                  bool ignore_sigpipe = false);

// What is left to read from fd, read to its end; fd is then closed.
std::string drain(int fd);

} // namespace subprocess

#endif
