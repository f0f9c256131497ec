#include "child.h"

#include "margin.h"
#include "subprocess.h"
#include "watchdog.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace child {

std::chrono::seconds watchdog(std::chrono::seconds native)
{
  return std::chrono::seconds(watchdog_limit(static_cast<unsigned>(native.count())));
}

std::chrono::seconds watchdog_for_bytes(std::chrono::seconds native)
{
  const char *guest = std::getenv("NOISETAP_IN_GUEST");
  return watchdog(native) * (guest != nullptr && *guest != '\0' ? 4 : 1);
}

namespace {

std::string signal_text(int sig)
{
  return "signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
}

// Whether the child has ended, and whether by a signal; it is left a
// zombie, so that its /proc entry can still be read.
bool ended(pid_t pid, bool &by_signal)
{
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid)
    return false;
  by_signal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  return true;
}

// All that was written to a memfd.
std::string contents(int fd)
{
  std::string s;
  char b[4096];
  off_t at = 0;
  ssize_t n;
  while ((n = pread(fd, b, sizeof b, at)) > 0) {
    s.append(b, static_cast<std::size_t>(n));
    at += n;
  }
  return s;
}

} // namespace

void run_in_child(const Body &body, std::chrono::seconds limit)
{
  int msg[2];
  ASSERT_EQ(pipe(msg), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setpgid(0, 0); // a group of its own, which a kill ends whole
    close(msg[0]);
    std::string verdict = body();
    ssize_t ignored = write(msg[1], verdict.data(), verdict.size());
    (void)ignored;
    _exit(verdict.empty() ? 0 : 1);
  }
  setpgid(pid, pid);
  close(msg[1]);

  int status = 0;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + limit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      const std::string got = subprocess::bytes_read_by(pid);
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL); // should it have no group of its own
      waitpid(pid, &status, 0);
      close(msg[0]);
      FAIL() << "still running after " << limit.count() << " s, when read() had delivered " << got
             << " bytes to it";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  margin::at_most("the case's child process ran",
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
          static_cast<double>(limit.count()));
  const std::string verdict = subprocess::drain(msg[0]);

  if (verdict.rfind("skip: ", 0) == 0)
    GTEST_SKIP() << verdict.substr(6);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by " << signal_text(WTERMSIG(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << verdict;
}

Rows::~Rows() { wait(); }

void Rows::run(const std::string &name, const std::function<void()> &check, const Progress &progress)
{
  const int results = memfd_create("noisetap-row-results", MFD_CLOEXEC);
  const int err = memfd_create("noisetap-row-stderr", MFD_CLOEXEC);
  if (results < 0 || err < 0) {
    ADD_FAILURE() << name << ": memfd_create: " << std::strerror(errno);
    for (int fd : {results, err})
      if (fd >= 0)
        close(fd);
    return;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << name << ": fork: " << std::strerror(errno);
    close(results);
    close(err);
    return;
  }
  if (pid == 0) {
    setpgid(0, 0);
    // Only this row's files stay open, and standard error goes to its own
    // (valgrind counts any other descriptor still open at exit).
    for (const Row &r : rows_) {
      close(r.results);
      close(r.err);
    }
    dup2(err, 2);
    testing::TestPartResultArray failures;
    {
      testing::ScopedFakeTestPartResultReporter intercept(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
      SCOPED_TRACE(name);
      check();
    }
    // Each result: its type, line, and the lengths of its file and message,
    // then the file and the message.
    std::ostringstream out;
    for (int k = 0; k < failures.size(); ++k) {
      const testing::TestPartResult &f = failures.GetTestPartResult(k);
      const std::string file = f.file_name() ? f.file_name() : "";
      const std::string message = f.message();
      out << static_cast<int>(f.type()) << ' ' << f.line_number() << ' ' << file.size() << ' '
          << message.size() << '\n'
          << file << message;
    }
    const std::string text = out.str();
    const bool written = subprocess::write_all(results, text.data(), text.size());
    // Nothing stays open at the row's exit, standard error included: the
    // dup2 above made it a descriptor of the row's own, which memcheck
    // (--track-fds, from valgrind 3.24 on) counts as an error left open.
    close(2);
    close(results);
    close(err);
    _exit(written ? 0 : 1);
  }
  setpgid(pid, pid);
  rows_.push_back(Row{name, progress, pid, results, err, std::chrono::steady_clock::now() + limit_});
}

void Rows::wait()
{
  // Each row's end: its wait status, or how far it got when it was killed.
  std::vector<int> status(rows_.size(), 0);
  std::vector<std::string> hung(rows_.size()), reached(rows_.size());
  std::vector<bool> done(rows_.size(), false);
  double slowest = 0; // seconds, of the rows that ended before their limit
  for (std::size_t left = rows_.size(); left > 0;) {
    for (std::size_t k = 0; k < rows_.size(); ++k) {
      if (done[k])
        continue;
      const Row &r = rows_[k];
      bool by_signal = false;
      const bool late = std::chrono::steady_clock::now() > r.deadline;
      const bool over = ended(r.pid, by_signal);
      if (!over && !late)
        continue;
      if (over)
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                                  (r.deadline - limit_))
                                        .count());
      if (r.progress && (!over || by_signal))
        reached[k] = r.progress(r.pid);
      if (!over) {
        hung[k] = "still running after " + std::to_string(limit_.count()) + " s, and killed";
        kill(-r.pid, SIGKILL);
        kill(r.pid, SIGKILL);
      }
      waitpid(r.pid, &status[k], 0);
      done[k] = true;
      --left;
    }
    if (std::find(done.begin(), done.end(), false) != done.end())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!rows_.empty())
    margin::at_most("the slowest of " + std::to_string(rows_.size()) + " rows ran", slowest,
            static_cast<double>(limit_.count()));

  for (std::size_t k = 0; k < rows_.size(); ++k) {
    const Row &r = rows_[k];
    const std::string err = contents(r.err), results = contents(r.results);
    close(r.err);
    close(r.results);
    std::string how = hung[k];
    if (how.empty() && WIFSIGNALED(status[k]))
      how = "ended by " + signal_text(WTERMSIG(status[k]));
    else if (how.empty() && WEXITSTATUS(status[k]) != 0)
      how = "could not report its results (exit " + std::to_string(WEXITSTATUS(status[k])) + ")";
    if (!how.empty()) {
      ADD_FAILURE() << r.name << ": " << how << (reached[k].empty() ? "" : "; " + reached[k])
                    << (err.empty() ? std::string() : "; its standard error:\n" + err);
    } else if (!err.empty()) {
      std::fprintf(stderr, "%s, standard error:\n%s", r.name.c_str(), err.c_str());
    }

    std::istringstream in(results);
    int type = 0, line = 0;
    std::size_t file_size = 0, message_size = 0;
    while (in >> type >> line >> file_size >> message_size && in.get() == '\n') {
      std::string file(file_size, '\0'), message(message_size, '\0');
      in.read(&file[0], static_cast<std::streamsize>(file_size));
      in.read(&message[0], static_cast<std::streamsize>(message_size));
      switch (static_cast<testing::TestPartResult::Type>(type)) {
      case testing::TestPartResult::kSuccess:
        break;
      case testing::TestPartResult::kNonFatalFailure:
      case testing::TestPartResult::kFatalFailure:
        ADD_FAILURE_AT(file.c_str(), line) << message;
        break;
      default: // a skip, or a kind this reader does not know
        ADD_FAILURE_AT(file.c_str(), line) << "result of kind " << type << " in a row: " << message;
        break;
      }
    }
  }
  rows_.clear();
}

bool every_block_changed(const std::vector<unsigned char> &buf)
{
  // A tail shorter than 16 bytes goes unchecked: of 20 bytes, only 0 to 15 are examined.
  for (std::size_t at = 0; at + 16 <= buf.size(); at += 16) {
    bool changed = false;
    for (std::size_t k = at; k < at + 16; ++k)
      changed |= buf[k] != 0;
    if (!changed)
      return false;
  }
  return true;
}

} // namespace child
