/*
 * Forks a child, feeds its output through pipes into an Outcome, and kills its process group when
 * the limit passes. The parent polls until each pipe it reads has ended, and only then collects
 * the exit status and hands the elapsed time to the margin check. An emulated build takes the same
 * path with the emulator's words put in front of the command.
 */
#include "subprocess.h"

#include "margin.h"
#include "watchdog.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace subprocess {

// 5 s natively, 60 s emulated or in a guest, and four times either in a sanitized build.
std::chrono::seconds program_limit() { return std::chrono::seconds(watchdog_limit(5)); }

std::string bytes_read_by(pid_t pid)
{
  char got[32];
  watchdog_bytes_read(("/proc/" + std::to_string(pid) + "/io").c_str(), got, sizeof got);
  return got[0] == '?' ? "an unknown number of" : got;
}

// Blocks until every write end is closed, so a caller must first close its own copy.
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

bool write_all(int fd, const void *data, std::size_t n)
{
  const auto *p = static_cast<const unsigned char *>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    // An interrupted write has transferred nothing, so p and n stay as they are for the retry.
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

Outcome run(const std::vector<std::string> &argv, Stdout mode, bool ignore_sigpipe,
            std::chrono::seconds limit)
{
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    perror("pipe");
    std::abort();
  }
  if (mode == Stdout::pipe_without_reader)
    close(out[0]);

  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that the watchdog ends whatever it started too.
    setpgid(0, 0);
    // The extra element stays null and ends the list for execvp.
    std::vector<char *> args(argv.size() + 1, nullptr);
    std::transform(argv.begin(), argv.end(), args.begin(),
                   [](const std::string &a) { return const_cast<char *>(a.c_str()); });
    // An ignored signal stays ignored across exec, so the disposition is set both ways.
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
    // The copies on 1 and 2 survive; a spare write end left open would keep the parent from seeing
    // end of file.
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd > 2)
        close(fd);
    execvp(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid); // as the child does, so that the group is there before a kill
  // While the parent held a write end, its own reads would never reach end of file.
  close(out[1]);
  close(err[1]);
  Outcome r{};

  // Both pipes are read as they fill, until the program and all it started
  // have closed them, or until the limit: then the group is killed.
  std::vector<pollfd> fds = {{err[0], POLLIN, 0}};
  // into[k] receives what fds[k] delivers, so the two are always extended and erased together.
  std::vector<std::string *> into = {&r.err};
  if (mode != Stdout::pipe_without_reader) {
    fds.push_back({out[0], POLLIN, 0});
    into.push_back(&r.out);
  }
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + limit;
  while (!fds.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && r.killed.empty()) {
      r.killed = "still running after " + std::to_string(limit.count()) +
                 " s, when read() had delivered " + bytes_read_by(pid) +
                 " bytes to it (its loader's reads included)";
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL); // should it have no group of its own
    }
    if (poll(fds.data(), fds.size(), r.killed.empty() ? static_cast<int>(left.count()) : 100) < 0)
      continue;
    // Runs backwards, so erasing entry k moves only entries already visited.
    for (std::size_t k = fds.size(); k-- > 0;) {
      // A hangup without data also gets past this test: read() then returns 0 and the pipe is
      // dropped.
      if (fds[k].revents == 0)
        continue;
      char b[4096];
      const ssize_t n = read(fds[k].fd, b, sizeof b);
      if (n > 0) {
        into[k]->append(b, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(k));
        into.erase(into.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
  }
  // Waiting before the pipes were emptied could deadlock with a child blocked on a full pipe.
  waitpid(pid, &r.status, 0);
  std::string command;
  // Keeps what follows the last slash: "/usr/bin/env" gives "env". Without a slash, npos + 1 wraps
  // to 0 and the whole word stays.
  for (const std::string &a : argv)
    command += (command.empty() ? "" : " ") + a.substr(a.rfind('/') + 1);
  margin::at_most(command.substr(0, 100) + " ran",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                  static_cast<double>(limit.count()));
  return r;
}

Outcome run_built(const std::vector<std::string> &argv, Stdout mode, bool ignore_sigpipe,
                  std::chrono::seconds limit)
{
  std::vector<std::string> command;
  std::istringstream emulator(NOISETAP_TEST_EMULATOR);
  // Splits on whitespace alone, so quotes do not group words; with no words, argv runs directly.
  for (std::string word; emulator >> word;)
    command.push_back(word);
  command.insert(command.end(), argv.begin(), argv.end());
  return run(command, mode, ignore_sigpipe, limit);
}

} // namespace subprocess
