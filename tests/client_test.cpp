// The client run as a process, as a shell or a pipeline would run it.

#include "subprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace {

using subprocess::Stdout;

TEST(Client, WritesOneLineAndExitsZero)
{
  const std::string line = "Hello World!-noise\n";
  ASSERT_EQ(line.size(), 19u);

  struct Case {
    const char *name;
    std::vector<std::string> args;
    Stdout mode;
    bool ignore_sigpipe;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, Stdout::pipe, false, line},
      {"arguments are ignored", {"--help", "x", ""}, Stdout::pipe, false, line},
      {"standard output closed", {}, Stdout::closed, false, ""},
      {"broken pipe with SIGPIPE ignored", {}, Stdout::pipe_without_reader, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {CLIENT_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    subprocess::Outcome r = subprocess::run_built(argv, c.mode, c.ignore_sigpipe);
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Client, BrokenPipeWithDefaultSignalEndsTheProcessBySIGPIPE)
{
  subprocess::Outcome r = subprocess::run_built({CLIENT_PATH}, Stdout::pipe_without_reader);
  ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGPIPE);
  EXPECT_EQ(r.err, "");
}

} // namespace
