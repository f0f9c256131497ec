// The client run as a process, as a shell or a pipeline would run it.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Stdout { pipe, closed, pipe_without_reader };

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string drain(int fd)
{
  std::string s;
  char b[256];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0)
    s.append(b, static_cast<std::size_t>(n));
  close(fd);
  return s;
}

Outcome run_client(const std::vector<std::string> &args, Stdout mode, bool ignore_sigpipe)
{
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0)
    ADD_FAILURE() << "pipe failed";
  if (mode == Stdout::pipe_without_reader)
    close(out[0]);

  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv = {const_cast<char *>(CLIENT_PATH)};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    dup2(err[1], 2);
    if (mode == Stdout::closed)
      close(1);
    else
      dup2(out[1], 1);
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd > 2)
        close(fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome r{};
  if (mode != Stdout::pipe_without_reader)
    r.out = drain(out[0]);
  r.err = drain(err[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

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
    Outcome r = run_client(c.args, c.mode, c.ignore_sigpipe);
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Client, BrokenPipeWithDefaultSignalEndsTheProcessBySIGPIPE)
{
  Outcome r = run_client({}, Stdout::pipe_without_reader, false);
  ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGPIPE);
  EXPECT_EQ(r.err, "");
}

} // namespace
