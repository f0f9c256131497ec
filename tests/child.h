// Test code run in a child process with a time limit, for cases where a
// module that misbehaves hangs (or takes the process down) rather than fails.
#ifndef NOISETAP_TESTS_CHILD_H
#define NOISETAP_TESTS_CHILD_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace child {

// The limit of a watchdog: how long a step that takes a fraction of `native`
// seconds on the build machine's own processor may run before the test
// calls it hung; longer where the program runs emulated (watchdog.h).
std::chrono::seconds watchdog(std::chrono::seconds native);
// The same, for a step whose time is mostly the kernel making random bytes
// (fills of many MiB): in a real-kernel guest the kernel's code runs under
// TCG too, where qemu-user leaves it to the build machine's kernel, so there
// it may run four times as long again.
std::chrono::seconds watchdog_for_bytes(std::chrono::seconds native);

// The child's verdict: "" when every check held, "skip: why" when the
// machine cannot stage the case, anything else says what failed.
using Body = std::function<std::string()>;

// Runs body in a forked child and turns its verdict into the calling test's
// result: a failure, a skip, or nothing. The child is killed, and the test
// fails, when it runs longer than limit; the failure says how many bytes
// read() had delivered to it by then.
void run_in_child(const Body &body, std::chrono::seconds limit);

// The rows of a table test, each run at once in a child process of its own:
// a row that crashes or hangs fails under its name, and the other rows still
// run and report. A row's GoogleTest failures (and those of the code it
// calls) are the calling test's, each under the row's name. A row still
// running after the limit is killed; it fails, as does one that ends by a
// signal, saying so with what the child wrote to standard error (the fake's
// account of a fill it stopped, a sanitizer's report) and how far it got.
class Rows {
 public:
  // How far a row's child got, asked in this process when the child hung or
  // crashed; the argument is the child's process id.
  using Progress = std::function<std::string(pid_t)>;

  explicit Rows(std::chrono::seconds limit) : limit_(limit) {}
  Rows(const Rows &) = delete;
  Rows &operator=(const Rows &) = delete;
  ~Rows();

  // Starts the row: check runs its assertions in a new child.
  void run(const std::string &name, const std::function<void()> &check,
           const Progress &progress = {});
  // Waits for every row started and reports each, in the order they started.
  void wait();

 private:
  struct Row {
    std::string name;
    Progress progress;
    pid_t pid;
    int results; // a memfd: the child's failures
    int err;     // a memfd: the child's standard error
    std::chrono::steady_clock::time_point deadline;
  };
  std::chrono::seconds limit_;
  std::vector<Row> rows_;
};

// Every 16-byte block of a fill that started zeroed holds a non-zero byte.
// A random block stays zero with probability 2^-128.
bool every_block_changed(const std::vector<unsigned char> &buf);

} // namespace child

#endif
