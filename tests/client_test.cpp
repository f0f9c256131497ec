// The client run as a process, as a shell or a pipeline would run it.

#include "subprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using subprocess::Stdout;

// How a process ended, from its wait status.
std::string ending(int status)
{
  if (WIFEXITED(status))
    return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// The line where the output takes it, status 0; status 1, as for echo, where
// it cannot be written; death by SIGPIPE where that is the default. Standard
// error stays empty throughout.
TEST(Client, WritesItsLineOrEndsAsEchoWould)
{
  const std::string line = "Hello World!-noise\n";
  const std::string sigpipe = "signal " + std::to_string(SIGPIPE);

  struct Case {
    const char *name;
    std::vector<std::string> args;
    Stdout mode;
    bool ignore_sigpipe;
    std::string out; // what the test reads from the pipe
    std::string ends;
  };
  // /dev/full's status 1 also shows the line flushed before main returns: a
  // line left in the buffer would fail only at exit, with the status decided.
  const std::vector<Case> cases = {
      {"no arguments", {}, Stdout::pipe, false, line, "exit 0"},
      {"arguments are ignored", {"--help", "x", ""}, Stdout::pipe, false, line, "exit 0"},
      {"/dev/null takes the line", {}, Stdout::dev_null, false, "", "exit 0"},
      {"standard output closed", {}, Stdout::closed, false, "", "exit 1"},
      {"/dev/full", {}, Stdout::dev_full, false, "", "exit 1"},
      {"pipe without reader, SIGPIPE ignored", {}, Stdout::pipe_without_reader, true, "", "exit 1"},
      {"pipe without reader, SIGPIPE default", {}, Stdout::pipe_without_reader, false, "", sigpipe},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {CLIENT_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    subprocess::Outcome r = subprocess::run_built(argv, c.mode, c.ignore_sigpipe);
    EXPECT_EQ(ending(r.status), c.ends) << r.killed;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

} // namespace
