/*
 * Starts a child with its output redirected, gathers that output through pipes and returns it with
 * the wait status. run_built prefixes the emulator's words and hands over to run, which forks,
 * sets up descriptors in the child and calls drain in the parent.
 */
#include "subprocess.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace subprocess {

std::string drain(int fd)
{
  std::string s;
  char b[4096];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0)
    s.append(b, static_cast<std::size_t>(n));
  close(fd);
  return s;
}

Outcome run(const std::vector<std::string> &argv, Stdout mode, bool ignore_sigpipe)
{
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    perror("pipe");
    std::abort();
  }
  // Closed before the fork, so neither process holds a reader and the child's writes raise
  // SIGPIPE, or fail with EPIPE if ignored.
  if (mode == Stdout::pipe_without_reader)
    close(out[0]);

  pid_t pid = fork();
  if (pid == 0) {
    // The extra null element ends the list for execvp.
    std::vector<char *> args(argv.size() + 1, nullptr);
    std::transform(argv.begin(), argv.end(), args.begin(),
                   [](const std::string &a) { return const_cast<char *>(a.c_str()); });
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    dup2(err[1], 2);
    if (mode == Stdout::closed) {
      close(1);
    } else if (mode == Stdout::dev_null || mode == Stdout::dev_full) {
      const char *device = mode == Stdout::dev_null ? "/dev/null" : "/dev/full";
      int fd = open(device, O_WRONLY | O_CLOEXEC);
      if (fd < 0 || dup2(fd, 1) != 1)
        _exit(126); // no such device here: the program does not run
    } else {
      dup2(out[1], 1);
    }
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd > 2)
        close(fd);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent held a write end, drain would never see end of file.
  close(out[1]);
  close(err[1]);
  Outcome r{};
  if (mode != Stdout::pipe_without_reader)
    r.out = drain(out[0]);
  r.err = drain(err[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

Outcome run_built(const std::vector<std::string> &argv, Stdout mode, bool ignore_sigpipe)
{
  std::vector<std::string> command;
  std::istringstream emulator(NOISETAP_TEST_EMULATOR);
  // With "emu -x" and {"prog"}, the command is emu -x prog; a blank setting leaves argv unchanged.
  for (std::string word; emulator >> word;)
    command.push_back(word);
  command.insert(command.end(), argv.begin(), argv.end());
  return run(command, mode, ignore_sigpipe);
}

} // namespace subprocess
