// randombytes against real faults of the kernel and the device: no fakes.
//
// Each case runs in a child process with a time limit (child.h), since a
// module that misbehaves here hangs rather than fails. Cases that change what
// /dev/urandom is do so in a private mount namespace; where the machine
// allows none, they are skipped with the reason.

#include "child.h"
#include "margin.h"
#include "noisetap.h"
#include "subprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using child::every_block_changed;
using child::run_in_child;
using subprocess::write_all;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string errno_text(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

// A private mount namespace, through a user namespace when not privileged.
std::string private_mounts()
{
  if (unshare(CLONE_NEWNS) != 0) {
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return "skip: " + errno_text("no mount namespace (unshare)");
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "skip: " + errno_text("cannot make mounts private");
  return "";
}

// Binds a file made in a fresh temporary directory over /dev/urandom; the
// file is then reachable only as /dev/urandom and leaves nothing behind.
std::string bind_over_device(const std::function<bool(const std::string &)> &make)
{
  char tmpl[] = "/tmp/noisetap-fault-XXXXXX";
  if (mkdtemp(tmpl) == nullptr)
    return errno_text("mkdtemp");
  const std::string dir = tmpl, path = dir + "/device";
  std::string verdict = make(path) ? private_mounts() : errno_text("make the stand-in device");
  if (verdict.empty() && mount(path.c_str(), "/dev/urandom", nullptr, MS_BIND, nullptr) != 0)
    verdict = "skip: " + errno_text("cannot bind over /dev/urandom");
  unlink(path.c_str());
  rmdir(dir.c_str());
  return verdict;
}

std::vector<unsigned char> known_bytes(std::size_t n)
{
  std::vector<unsigned char> v(n);
  for (std::size_t k = 0; k < n; ++k)
    v[k] = static_cast<unsigned char>((k * 7919) ^ (k >> 9));
  return v;
}

// The limit of each case run in a child here (child.h): most take
// milliseconds where the tests run natively, and those that wait on purpose
// for a device or a descriptor up to about 3 s.
std::chrono::seconds case_limit() { return child::watchdog(6s); }

// A thread's /proc stat file, opened while a descriptor is free: read
// again through it, it tells the thread's state at each read, even once a
// case has used up every descriptor. -1 where it cannot be opened.
int open_thread_state(pid_t tid)
{
  return open(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), O_RDONLY);
}

// Whether the thread is asleep in the kernel (state S, after its name).
bool asleep(int state)
{
  char line[1024];
  const ssize_t n = pread(state, line, sizeof line - 1, 0);
  if (n <= 0)
    return false;
  const std::string text(line, static_cast<std::size_t>(n));
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && text.compare(end, 3, ") S") == 0;
}

// Asks, every millisecond up to limit, until it holds; whether it held.
bool held_within(Clock::duration limit, const std::function<bool()> &holds)
{
  const auto deadline = Clock::now() + limit;
  bool held = holds();
  while (!held && Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    held = holds();
  }
  return held;
}

// Waits, up to limit, until the thread is asleep; whether it was seen so.
bool seen_asleep(int state, Clock::duration limit)
{
  return held_within(limit, [state] { return asleep(state); });
}

// The descriptors below 1024 for which is_one holds.
std::vector<int> descriptors_where(const std::function<bool(int)> &is_one)
{
  std::vector<int> found;
  for (int fd = 0; fd < 1024; ++fd)
    if (is_one(fd))
      found.push_back(fd);
  return found;
}

// Where a fill's first try fails, its retry sleep is the one call of the
// fill that blocks: the test's other threads see the filling thread asleep
// there and act then, so that the fill is sure to have failed and slept
// first. A window on when the fill returns starts at an event the test
// sees (bytes delivered, a descriptor freed), by the clock of the thread
// that made it, read just before it and just after: an upper limit is
// measured from the later read, a lower one from the earlier, so that a
// thread kept from its processor only makes the fill look slower; the
// upper limits leave room for a thread that waits for a processor on a
// busy machine. A retry once the fault is gone comes within a second: a
// fill that must return at the first retry after it returns within this.
constexpr double first_retry_within = 2.0;

// For a device that delivers bytes only 1.5 s after the fill was seen
// asleep in a retry, after it has retried once: the fill must return
// exactly the bytes delivered, at the first retry after they are there.
std::string expect_late_delivery(const std::vector<unsigned char> &content,
                                 const std::function<void()> &deliver)
{
  std::vector<unsigned char> buf(content.size());
  const int state = open_thread_state(gettid());
  if (state < 0)
    return errno_text("open the filling thread's /proc stat");
  bool slept = false;
  Clock::time_point delivering, delivered;
  std::thread source([&] {
    slept = seen_asleep(state, case_limit() / 2);
    std::this_thread::sleep_for(1500ms); // between two retries
    delivering = Clock::now();
    deliver();
    delivered = Clock::now();
  });
  randombytes(buf.data(), buf.size());
  const auto returned = Clock::now();
  source.join();
  close(state);
  if (!slept)
    return std::string("the fill was not seen asleep in a retry before the device delivered");
  if (buf != content)
    return std::string("the fill does not hold the bytes the device delivered");
  if (returned < delivering)
    return std::string("the fill returned before the device delivered");
  const double after = std::chrono::duration<double>(returned - delivered).count();
  if (!margin::at_most("the fill returned after the device delivered", after, first_retry_within))
    return "the fill returned " + std::to_string(after) +
           " s after the device delivered, not at the first retry";
  return "";
}

TEST(Faults, MissingDeviceIsWaitedForUntilItAppears)
{
  run_in_child(
      [] {
        if (std::string e = private_mounts(); !e.empty())
          return e;
        if (mount("none", "/dev", "tmpfs", 0, nullptr) != 0)
          return "skip: " + errno_text("cannot mount tmpfs over /dev");
        const std::vector<unsigned char> content = known_bytes(65536 + 3);
        return expect_late_delivery(content, [&content] {
          int fd = open("/dev/urandom.new", O_WRONLY | O_CREAT | O_TRUNC, 0644);
          write_all(fd, content.data(), content.size());
          close(fd);
          rename("/dev/urandom.new", "/dev/urandom"); // appears whole
        });
      },
      case_limit());
}

TEST(Faults, EmptyDeviceIsReadAgainUntilBytesArrive)
{
  run_in_child(
      [] {
        int w = -1;
        if (std::string e = bind_over_device([&w](const std::string &path) {
              w = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
              return w >= 0;
            });
            !e.empty())
          return e;
        const std::vector<unsigned char> content = known_bytes(100000);
        std::string verdict = expect_late_delivery(
            content, [w, &content] { write_all(w, content.data(), content.size()); });
        close(w);
        return verdict;
      },
      case_limit());
}

TEST(Faults, ShortReadsFromAFifoResumeBehindTheBytesWritten)
{
  run_in_child(
      [] {
        if (std::string e = bind_over_device(
                [](const std::string &path) { return mkfifo(path.c_str(), 0600) == 0; });
            !e.empty())
          return e;
        // Pieces of uneven sizes with pauses, so reads come back short.
        std::vector<std::size_t> pieces;
        std::size_t total = 0;
        for (std::size_t k = 0; k < 150; ++k) {
          pieces.push_back(1 + (k * 389) % 3001);
          total += pieces.back();
        }
        const std::vector<unsigned char> stream = known_bytes(total);
        std::thread writer([&] {
          int w = open("/dev/urandom", O_WRONLY); // the FIFO; waits for the module's open
          std::size_t at = 0;
          for (std::size_t n : pieces) {
            write_all(w, stream.data() + at, n);
            at += n;
            std::this_thread::sleep_for(2ms);
          }
          close(w);
        });

        std::vector<unsigned char> buf(total);
        randombytes(buf.data(), buf.size());
        writer.join();
        if (buf != stream)
          return std::string("the fill differs from the stream written to the FIFO");
        return std::string();
      },
      case_limit());
}

// Used up to a limit of 64, but for one descriptor that a bare pthread frees
// `after` it has seen the filling thread asleep in a retry, noting when
// (before its close and after). The thread is made first, since a sanitizer
// runtime may need a descriptor to start one, and with SIGALRM blocked, so
// that timer signals reach the filling thread, whose stat file it reads
// through a descriptor opened before the others are used up.
struct Freer {
  std::chrono::milliseconds after;
  std::atomic<int> last{-1};
  int filler = -1; // the filling thread's stat file
  pthread_t thread{};
  // Read once the thread is joined.
  bool slept = false;
  Clock::time_point freeing{}, freed{};
};

void *free_last(void *arg)
{
  Freer &f = *static_cast<Freer *>(arg);
  while (f.last.load() == -1)
    std::this_thread::sleep_for(1ms);
  if (f.last.load() != INT_MAX)
    f.slept = seen_asleep(f.filler, case_limit() / 2);
  std::this_thread::sleep_for(f.after);
  f.freeing = Clock::now();
  close(f.last.load());
  f.freed = Clock::now();
  return nullptr;
}

std::string exhaust_descriptors(Freer &f)
{
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = 64;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
    return "skip: " + errno_text("setrlimit");
  f.filler = open_thread_state(gettid());
  if (f.filler < 0)
    return errno_text("open the filling thread's /proc stat");
  sigset_t alarm, old;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &old);
  const int made = pthread_create(&f.thread, nullptr, free_last, &f);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (made != 0)
    return "pthread_create failed";
  int fd, taken = -1;
  while ((fd = open("/dev/null", O_RDONLY)) >= 0)
    taken = fd;
  if (errno != EMFILE || taken == -1) {
    std::string why = errno_text("exhausting descriptors stopped early");
    f.last.store(INT_MAX); // no descriptor: its close fails harmlessly
    pthread_join(f.thread, nullptr);
    return why;
  }
  f.last.store(taken);
  return "";
}

// A 64-byte fill with no free descriptor until f frees one: "" when it was
// seen asleep in a retry, returned with its bytes after the number was
// freed, within after_freed_at_most seconds of it, and at least
// whole_at_least seconds after the call (0: not checked).
std::string fill_while_exhausted(const Freer &f, double after_freed_at_most, double whole_at_least = 0)
{
  unsigned char buf[64] = {};
  const auto called = Clock::now();
  randombytes(buf, sizeof buf);
  const auto returned = Clock::now();
  pthread_join(f.thread, nullptr);
  close(f.filler);
  if (!f.slept)
    return std::string("the fill was not seen asleep in a retry before the descriptor was freed");
  if (returned < f.freeing)
    return std::string("the fill returned before a descriptor was freed");
  if (!every_block_changed({buf, buf + sizeof buf}))
    return std::string("the fill returned without its bytes");
  const double after = std::chrono::duration<double>(returned - f.freed).count();
  if (!margin::at_most("the fill returned after the descriptor was freed", after,
                      after_freed_at_most))
    return "returned " + std::to_string(after) + " s after the descriptor was freed, expected " +
           std::to_string(after_freed_at_most) + " s at most";
  const double whole = std::chrono::duration<double>(returned - called).count();
  if (whole_at_least > 0 && !margin::at_least("the fill took", whole, whole_at_least))
    return "returned " + std::to_string(whole) + " s after the call, expected " +
           std::to_string(whole_at_least) + " s at least";
  return "";
}

TEST(Faults, NoFreeDescriptorIsWaitedForUntilOneIsFreed)
{
  run_in_child(
      [] {
        Freer f{1500ms};
        if (std::string e = exhaust_descriptors(f); !e.empty())
          return e;
        if (std::string e = fill_while_exhausted(f, first_retry_within); !e.empty())
          return e;
        if (randombytes_close() != 0)
          return std::string("randombytes_close did not return 0");
        return std::string();
      },
      case_limit());
}

std::atomic<long> signals_seen{0};
void count_signal(int) { signals_seen.fetch_add(1, std::memory_order_relaxed); }

void signal_every(long us)
{
  const timeval period{us / 1000000, us % 1000000};
  const itimerval every{period, period};
  setitimer(ITIMER_REAL, &every, nullptr);
}

// SIGALRM handled by `handler` (by default one that counts it) with `flags`.
void catch_alarms(int flags, void (*handler)(int) = count_signal)
{
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigaction(SIGALRM, &sa, nullptr);
}

// A SIGALRM every `us` microseconds, caught as catch_alarms says.
void start_signals(long us, int flags, void (*handler)(int) = count_signal)
{
  catch_alarms(flags, handler);
  signal_every(us);
}

void stop_signals()
{
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
}

// Every sleep the calling thread asks of the kernel is trapped (the call
// then returns at once) and counted.
std::atomic<long> sleeps_seen{0};
void count_sleep(int) { sleeps_seen.fetch_add(1, std::memory_order_relaxed); }

std::string trap_sleeps()
{
  signal(SIGSYS, count_sleep);
  sock_filter prog[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_nanosleep, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog fprog = {sizeof prog / sizeof prog[0], prog};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0)
    return "skip: " + errno_text("cannot install a seccomp filter");
  sleep(1); // the trap must see the sleep the module calls
  if (sleeps_seen.exchange(0) != 1)
    return std::string("the trap did not count a call of sleep");
  return "";
}

// One system call of a traced child: its number, its arguments and what
// it returned (-errno where it failed).
struct TracedCall {
  std::uint64_t nr;
  std::uint64_t args[6];
  long long ret;
};

bool is_sigreturn(std::uint64_t nr)
{
#ifdef SYS_sigreturn
  if (nr == SYS_sigreturn)
    return true;
#endif
  return nr == SYS_rt_sigreturn;
}

// Runs `body` in a child that this process traces, the child's SIGALRM
// handled by count_signal with `flags`. As each read of fd enters the
// kernel the tracer sends the child SIGALRM, which is so pending from the
// read's start. `calls` gets the system calls the body made, in order, and
// `said` what it returned. "" when the child was followed to its end,
// "skip: ..." where no child can be traced (qemu-user), or what went wrong.
std::string traced_with_a_signal_per_read(int fd, int flags,
                                          const std::function<std::string()> &body,
                                          std::vector<TracedCall> &calls, std::string &said)
{
  int report[2];
  if (pipe(report) != 0)
    return errno_text("pipe");
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return errno_text("fork");
  }
  if (pid == 0) {
    close(report[0]);
    catch_alarms(flags);
    signals_seen.store(0);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      const std::string why =
          std::string("skip: cannot trace a child (ptrace: ") + std::strerror(errno) + ")";
      write_all(report[1], why.data(), why.size());
      _exit(2);
    }
    kill(getpid(), SIGSTOP); // for the tracer, which then follows each call
    // A byte ahead of the report, so that even an empty one begins with a
    // write, the call that ends the body's.
    const std::string result = body();
    const bool written =
        write_all(report[1], ".", 1) && write_all(report[1], result.data(), result.size());
    _exit(written ? 0 : 1);
  }
  close(report[1]);

  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    said = subprocess::drain(report[0]);
    close(report[0]);
    if (said.rfind("skip: ", 0) == 0)
      return said;
    return "the child to be traced did not stop (status " + std::to_string(status) + ")";
  }
  // Each call is noted at its entry and given its result at its exit, up to
  // the child's report of what the body returned. Signals stopped for are
  // delivered.
  std::string verdict;
  int deliver = 0;
  bool reporting = false;
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
    verdict = errno_text("PTRACE_SETOPTIONS");
  while (verdict.empty()) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) {
      verdict = errno_text("PTRACE_SYSCALL");
      break;
    }
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) {
      verdict = errno_text("waitpid");
      break;
    }
    if (!WIFSTOPPED(status))
      break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
      verdict = errno_text("PTRACE_GET_SYSCALL_INFO");
      break;
    }
    if (reporting)
      continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      const std::uint64_t *a = info.entry.args;
      if (info.entry.nr == SYS_write && a[0] == static_cast<std::uint64_t>(report[1])) {
        reporting = true;
        continue;
      }
      calls.push_back({info.entry.nr, {a[0], a[1], a[2], a[3], a[4], a[5]}, 0});
      if (info.entry.nr == SYS_read && a[0] == static_cast<std::uint64_t>(fd) &&
          syscall(SYS_tgkill, pid, pid, SIGALRM) != 0)
        verdict = errno_text("tgkill");
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && !calls.empty()) {
      calls.back().ret = info.exit.rval;
    }
  }
  if (!verdict.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(report[0]);
    return verdict;
  }
  said = subprocess::drain(report[0]);
  close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said.empty())
    return "the traced child ended with status " + std::to_string(status) + " after " +
           std::to_string(calls.size()) + " system calls";
  said.erase(0, 1);
  return "";
}

std::vector<int> urandom_descriptors();

// A signal that arrives during a read of /dev/urandom ends the read early
// with the bytes copied so far, and the read does not fail: the fill loses
// no bytes and goes on at once with the rest, with SA_RESTART or without. A
// tracer sends the signal as each of the fill's reads enters the kernel, so
// that each read of more than a page comes back short (as the plain reads
// below show): from its call to its return the fill may make only reads of
// the device, each asking for what remains up to 1048576 bytes, and the
// handlers' returns (no sleep, no open, no close), and must write the whole
// buffer. Where no process can be traced (qemu-user), the case skips,
// saying so.
class SignalsDuringReads : public testing::TestWithParam<int> {};

TEST_P(SignalsDuringReads, ShortenReadsButNeverMakeTheFillSleep)
{
  const int flags = GetParam();
  run_in_child(
      [flags] {
        unsigned char first[16];
        randombytes(first, sizeof first); // opens the device, before the trace
        const std::vector<int> fds = urandom_descriptors();
        if (fds.size() != 1)
          return "expected one descriptor on /dev/urandom, found " + std::to_string(fds.size());
        // Allocated here: the traced fill is to make no call but its own.
        constexpr std::size_t size = (1u << 20) + 5000, most = 1u << 20;
        std::vector<unsigned char> buf(size);
        std::vector<TracedCall> calls;
        std::string said;
        std::string verdict = traced_with_a_signal_per_read(
            fds[0], flags,
            [&buf] {
              randombytes(buf.data(), buf.size());
              return std::string(every_block_changed(buf) ? ""
                                                          : "part of the buffer was not filled");
            },
            calls, said);
        if (verdict.rfind("skip: ", 0) == 0)
          return verdict + ": no signal can be sent as each of the fill's reads starts";
        if (!verdict.empty())
          return verdict;
        if (!said.empty())
          return said;

        std::size_t left = size;
        long reads = 0, shortened = 0;
        for (const TracedCall &k : calls) {
          if (is_sigreturn(k.nr))
            continue;
          const std::string at = " (read " + std::to_string(reads + 1) + ", " +
                                 std::to_string(left) + " bytes to go)";
          if (k.nr != SYS_read || k.args[0] != static_cast<std::uint64_t>(fds[0]))
            return "the fill made system call " + std::to_string(k.nr) +
                   ", not a read of the device or a handler's return" + at;
          const std::size_t asked = k.args[2];
          if (asked != std::min(left, most))
            return "the fill asked for " + std::to_string(asked) + " bytes" + at;
          if (k.ret <= 0 || static_cast<std::size_t>(k.ret) > asked)
            return "a read of the device returned " + std::to_string(k.ret) + at;
          ++reads;
          shortened += static_cast<std::size_t>(k.ret) < asked ? 1 : 0;
          left -= static_cast<std::size_t>(k.ret);
        }
        if (left != 0)
          return "the fill returned with " + std::to_string(left) + " bytes unread";
        if (shortened == 0)
          return "none of the fill's " + std::to_string(reads) + " reads came back short";
        return std::string();
      },
      case_limit());
}

INSTANTIATE_TEST_SUITE_P(Faults, SignalsDuringReads, testing::Values(0, SA_RESTART),
                         [](const testing::TestParamInfo<int> &p) {
                           return std::string(p.param ? "WithRestart" : "WithoutRestart");
                         });

// What the manual says the kernel does, and the fill loop relies on: a
// caught signal that arrives during a read of the device ends the read
// early, but after at least 4096 bytes, and the read returns what it copied;
// reads of 4096 bytes or fewer are never shortened; no read fails with
// EINTR, with SA_RESTART or without. Linux looks for a pending signal each
// time it has copied a page and bytes remain, and no page is smaller than
// 4096 bytes: so every read, whenever its signal came, is whole or returns
// a multiple of the page size, and a read with more than a page to copy
// and a signal pending at its first look ends there. Two stagings, neither
// judged by how a timing race went:
// - a signal pending from a read's start: a tracer stops the reading
//   process as it enters each read and sends it the signal there. A read
//   of more than a page must end early; one of 4096 bytes must not; its
//   handler runs once, after the read.
// - a signal every 20 us (less often where taking one costs more: see
//   storm_signal), arriving anywhere in the reads: each read is held to the
//   rule above, whichever of them the signals hit.
// Where no process can be traced (qemu-user), the second is checked and
// the case skips, saying so.
struct ReadCase {
  const char *name;
  std::size_t size;
  int flags;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

// "" when a read of size bytes that returned n (errno err) is one the
// kernel may return under signals: whole, or a multiple of the page size of
// at least 4096 bytes.
std::string check_read(std::size_t size, long long n, int err, std::size_t page)
{
  const std::string what = "a read of " + std::to_string(size) + " bytes ";
  if (n < 0)
    return what + "failed: " + std::strerror(err);
  const auto got = static_cast<std::size_t>(n);
  if (got == size)
    return "";
  if (got > size || size <= 4096 || got < 4096 || got % page != 0)
    return what + "returned " + std::to_string(got) + " (page size " + std::to_string(page) + ")";
  return "";
}

// The tracee's account of one read: what it returned, its errno, and how
// many signals its handler had taken by then.
struct StagedRead {
  long long n;
  int err;
  long handled;
};

constexpr int staged_reads = 3;

// Reads of c.size bytes from fd in a traced child, each with SIGALRM sent
// as it enters the read; the tracer's view of each read's return is
// compared with the child's.
std::string reads_with_a_signal_from_their_start(const ReadCase &c, int fd, std::size_t page)
{
  std::vector<unsigned char> buf(c.size);
  std::vector<TracedCall> calls;
  std::string said;
  std::string verdict = traced_with_a_signal_per_read(
      fd, c.flags,
      [fd, &buf] {
        std::string report;
        for (int k = 0; k < staged_reads; ++k) {
          const ssize_t n = read(fd, buf.data(), buf.size());
          const StagedRead r{n, errno, signals_seen.load()};
          report.append(reinterpret_cast<const char *>(&r), sizeof r);
        }
        return report;
      },
      calls, said);
  if (!verdict.empty())
    return verdict;
  std::vector<long long> kernel; // what each read of fd returned
  for (const TracedCall &k : calls)
    if (k.nr == SYS_read && k.args[0] == static_cast<std::uint64_t>(fd))
      kernel.push_back(k.ret < 0 ? -1 : k.ret);
  if (kernel.size() != staged_reads)
    return "the child entered " + std::to_string(kernel.size()) + " reads, not " +
           std::to_string(staged_reads) + " (a read restarted?)";
  if (said.size() != staged_reads * sizeof(StagedRead))
    return "the traced child reported " + std::to_string(said.size()) + " bytes";

  for (int k = 0; k < staged_reads; ++k) {
    StagedRead r{};
    std::memcpy(&r, said.data() + k * sizeof r, sizeof r);
    const std::string which = "with a signal pending from its start, ";
    if (kernel[k] != r.n)
      return which + "the kernel returned " + std::to_string(kernel[k]) + " from a read of " +
             std::to_string(c.size) + " bytes, the program got " + std::to_string(r.n);
    std::string wrong = check_read(c.size, r.n, r.err, page);
    if (wrong.empty() && c.size > page && r.n == static_cast<long long>(c.size))
      wrong = "a read of " + std::to_string(c.size) + " bytes was not shortened";
    if (wrong.empty() && r.handled != k + 1)
      wrong = "the handler had run " + std::to_string(r.handled) + " times after read " +
              std::to_string(k + 1);
    if (!wrong.empty())
      return which + wrong;
  }
  return "";
}

// The storm of signals over plain reads. Where taking a signal costs more
// than its period (seen on the riscv64 guest under emulation, its
// processors on any of the machine's cores), the next is pending before the
// handler returns, the handler runs again and again and the reads all but
// stop, thousands of signals to a read (doc/measurements.md, "Signals
// during reads"). So once 64 signals in a row have come with no read ended
// between them, the handler doubles the period: the reads go on under as
// many signals as the machine can take.
constexpr long storm_first_us = 20;
std::atomic<long> storm_us{0}, reads_ended{0}, storm_streak{0}, storm_last_read{0};

void storm_signal(int)
{
  count_signal(0);
  const long ended = reads_ended.load();
  if (ended != storm_last_read.exchange(ended)) {
    storm_streak = 0;
  } else if (++storm_streak == 64) {
    storm_streak = 0;
    storm_us = storm_us * 2;
    signal_every(storm_us);
  }
}

void start_storm(int flags)
{
  storm_us = storm_first_us;
  reads_ended = storm_streak = storm_last_read = 0;
  start_signals(storm_first_us, flags, storm_signal);
}

class DeviceReadsUnderSignals : public testing::TestWithParam<ReadCase> {};

TEST_P(DeviceReadsUnderSignals, EndEarlyOnlyPast4096BytesAndNeverFail)
{
  const ReadCase c = GetParam();
  run_in_child(
      [c] {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const int fd = open("/dev/urandom", O_RDONLY);
        if (fd < 0)
          return errno_text("open /dev/urandom");

        // Under the storm (storm_signal).
        constexpr long stormed_reads = 200;
        std::vector<unsigned char> buf(c.size);
        std::string verdict;
        long shortened = 0;
        start_storm(c.flags);
        for (long k = 0; k < stormed_reads && verdict.empty(); ++k) {
          const ssize_t n = read(fd, buf.data(), buf.size());
          ++reads_ended;
          verdict = check_read(c.size, n, errno, page);
          shortened += n >= 0 && static_cast<std::size_t>(n) < c.size ? 1 : 0;
        }
        stop_signals();
        const std::string every = "under a signal every " + std::to_string(storm_first_us) + " us";
        const std::string storm = every + ", every " + std::to_string(storm_us.load()) +
                                  " us at the end (" +
                                  std::to_string(signals_seen.load()) + " caught, " +
                                  std::to_string(shortened) + " reads shortened";
        if (!verdict.empty()) {
          close(fd);
          return storm + " before), " + verdict;
        }
        const std::string said = std::to_string(reads_ended.load()) + " reads " + storm + ")\n";
        write_all(STDOUT_FILENO, said.data(), said.size());

        verdict = reads_with_a_signal_from_their_start(c, fd, page);
        close(fd);
        if (verdict.rfind("skip: ", 0) == 0)
          return verdict + ": the reads " + every + " were checked, not those" +
                 " with a signal pending from their start";
        return verdict;
      },
      120s);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceReadsUnderSignals,
    testing::Values(ReadCase{"Of1MiBWithoutRestart", 1u << 20, 0},
                    ReadCase{"Of1MiBWithRestart", 1u << 20, SA_RESTART},
                    ReadCase{"Of4096BytesWithoutRestart", 4096, 0},
                    ReadCase{"Of4096BytesWithRestart", 4096, SA_RESTART}),
    [](const testing::TestParamInfo<ReadCase> &p) { return std::string(p.param.name); });

// A handled signal ends the one-second retry sleep early, SA_RESTART or not:
// the sleep is not resumed after a handler. With no free descriptor until
// 100 ms after the fill is seen asleep in its retry, a fill under a signal
// every 10 ms returns soon after one is freed, within 0.45 s of it, where a
// sleep resumed after each handler would hold it some 0.9 s longer; without
// signals it sleeps the whole second first, from its call. Each fill must
// return after the number is freed (not early, whatever the signals do).
struct RetryCase {
  const char *name;
  long every_us; // 0: no signals
  int flags;
  double after_freed_at_most, whole_at_least; // seconds; 0: not checked
};

void PrintTo(const RetryCase &c, std::ostream *os) { *os << c.name; }

class SignalsDuringRetrySleep : public testing::TestWithParam<RetryCase> {};

TEST_P(SignalsDuringRetrySleep, EndTheSleepEarly)
{
  const RetryCase c = GetParam();
  run_in_child(
      [c] {
        Freer f{100ms};
        if (std::string e = exhaust_descriptors(f); !e.empty())
          return e;
        if (c.every_us != 0)
          start_signals(c.every_us, c.flags);
        std::string verdict = fill_while_exhausted(f, c.after_freed_at_most, c.whole_at_least);
        stop_signals();
        return verdict;
      },
      case_limit());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SignalsDuringRetrySleep,
    testing::Values(RetryCase{"Every10msWithoutRestart", 10000, 0, 0.45, 0},
                    RetryCase{"Every10msWithRestart", 10000, SA_RESTART, 0.45, 0},
                    RetryCase{"NoSignals", 0, 0, first_retry_within, 0.95}),
    [](const testing::TestParamInfo<RetryCase> &p) { return std::string(p.param.name); });

// The seconds a 16-byte fill, made in a child of this process, took to
// return, or -1 when it was still blocked after `wait` (the child is then
// killed).
double fill_returned_after(std::chrono::seconds wait)
{
  const auto started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    unsigned char b[16];
    randombytes(b, sizeof b);
    _exit(0);
  }
  int status = 0;
  const auto deadline = started + wait;
  while (Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid)
      return std::chrono::duration<double>(Clock::now() - started).count();
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// The module's descriptor is the lowest free number. Pointing that number
// at /dev/null, as daemon(3) does to 0, 1 and 2 with dup2, leaves every fill
// blocked; releasing the descriptor first avoids it.
TEST(Faults, StartedWithStandardInputClosedTheModuleTakesDescriptor0)
{
  run_in_child(
      [] {
        close(0);
        randombytes(nullptr, 0);
        if (urandom_descriptors() != std::vector<int>{0})
          return std::string("the module's descriptor is not 0");
        std::vector<unsigned char> in(64);
        if (read(0, in.data(), in.size()) != 64 || !every_block_changed(in))
          return std::string("the host's read(0) did not take random bytes");

        // The test's own steps are checked, so that a failure of one reads
        // as that and not as the module's.
        int null = open("/dev/null", O_RDWR);
        if (null < 0)
          return std::string("the test could not open /dev/null");
        if (dup2(null, 0) != 0)
          return std::string("the test could not point descriptor 0 at /dev/null");
        close(null);
        // Blocked for 2 s, on purpose: a fill that reads /dev/null retries
        // each second for ever.
        if (const double t = fill_returned_after(2s); t >= 0)
          return "a fill returned after descriptor 0 was pointed at /dev/null, in " +
                 std::to_string(t) + " s";

        randombytes_close(); // closes /dev/null: 0 is free again, then taken by the host
        null = open("/dev/null", O_RDWR);
        if (null < 0)
          return std::string("the test could not open /dev/null again");
        if (null != 0)
          return std::string("/dev/null got descriptor " + std::to_string(null) + ", not the freed 0");
        const std::chrono::seconds returns_within = child::watchdog(2s);
        const double t = fill_returned_after(returns_within);
        if (t < 0 || !margin::at_most("a fill with descriptors 0, 1 and 2 taken by the host returned in",
                                     t, static_cast<double>(returns_within.count())))
          return "a fill blocked for " + std::to_string(returns_within.count()) +
                 " s with descriptors 0, 1 and 2 taken by the host";
        return std::string();
      },
      case_limit() + child::watchdog(4s)); // a fill blocked for 2 s on purpose, one that returns
}

TEST(Faults, ClosingAfterTheNumberIsReusedClosesTheHostsFile)
{
  run_in_child(
      [] {
        randombytes(nullptr, 0);
        const std::vector<int> fds = urandom_descriptors();
        if (fds.size() != 1)
          return "expected one descriptor on /dev/urandom, found " + std::to_string(fds.size());
        close(fds[0]);
        const int mine = open("/dev/null", O_RDONLY);
        if (mine != fds[0])
          return std::string("the host's file did not get the freed number");
        if (randombytes_close() != 0)
          return std::string("randombytes_close did not return 0");
        if (fcntl(mine, F_GETFD) != -1)
          return std::string("the host's file is still open");
        return std::string();
      },
      case_limit());
}

// A host that closes descriptors it did not open, one by one or with
// close_range, closes the module's too, unnoticed: the next fill copies
// whatever file the host opens under that number next, here /dev/zero.
struct CloseWay {
  const char *name;
  int (*close_it)(int fd);
};

void PrintTo(const CloseWay &w, std::ostream *os) { *os << w.name; }

class ClosedBehindItsBack : public testing::TestWithParam<CloseWay> {};

TEST_P(ClosedBehindItsBack, TheNextFillCopiesTheFileOpenedUnderItsNumber)
{
  const CloseWay w = GetParam();
  run_in_child(
      [w] {
        randombytes(nullptr, 0);
        const std::vector<int> fds = urandom_descriptors();
        if (fds.size() != 1)
          return "expected one descriptor on /dev/urandom, found " + std::to_string(fds.size());
        if (w.close_it(fds[0]) != 0)
          return errno_text(w.name);
        const int zero = open("/dev/zero", O_RDONLY);
        if (zero != fds[0])
          return "/dev/zero got descriptor " + std::to_string(zero) + ", not the freed " +
                 std::to_string(fds[0]);
        std::vector<unsigned char> buf(4096, 0xff);
        randombytes(buf.data(), buf.size());
        if (buf != std::vector<unsigned char>(buf.size(), 0))
          return std::string("the fill did not copy /dev/zero's bytes");
        return std::string();
      },
      case_limit());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClosedBehindItsBack,
    // The range is the module's number alone: the child's verdict pipe may
    // have a higher one.
    testing::Values(CloseWay{"close", [](int fd) { return close(fd); }},
                    CloseWay{"close_range",
                             [](int fd) {
                               const auto n = static_cast<unsigned>(fd);
                               return close_range(n, n, 0);
                             }}),
    [](const testing::TestParamInfo<CloseWay> &p) { return std::string(p.param.name); });

// The descriptors open on the file st describes.
std::vector<int> descriptors_on(const struct stat &st)
{
  return descriptors_where([&st](int fd) {
    struct stat at {};
    return fstat(fd, &at) == 0 && at.st_dev == st.st_dev && at.st_ino == st.st_ino;
  });
}

// Whether the thread is asleep in the kernel, by its stat file opened now.
bool thread_asleep(pid_t tid)
{
  const int state = open_thread_state(tid);
  const bool yes = state >= 0 && asleep(state);
  if (state >= 0)
    close(state);
  return yes;
}

// Two first calls at once can both open the device; the module keeps one
// number, and randombytes_close never closes the other. The overlap is made
// certain: /dev/urandom is a FIFO here, whose open for reading blocks until
// a writer opens it, so neither call's open returns, and the module's number
// stays -1, until both calls are asleep in open (with a length of 0, open is
// the only call of the module that can block); then the test opens the
// writing end, which lets both opens return.
TEST(Faults, RacingFirstCallsLeaveADescriptorThatCloseDoesNotRelease)
{
  run_in_child(
      [] {
        if (std::string e = bind_over_device(
                [](const std::string &path) { return mkfifo(path.c_str(), 0600) == 0; });
            !e.empty())
          return e;
        struct stat fifo {};
        if (stat("/dev/urandom", &fifo) != 0)
          return errno_text("stat /dev/urandom");
        std::atomic<pid_t> tids[2] = {{0}, {0}};
        auto first_call = [&tids](int k) {
          tids[k].store(gettid());
          randombytes(nullptr, 0);
        };
        std::thread a(first_call, 0), b(first_call, 1);
        auto both_blocked = [&tids] {
          return tids[0] != 0 && tids[1] != 0 && thread_asleep(tids[0]) && thread_asleep(tids[1]);
        };
        const auto started = Clock::now();
        const bool both = held_within(case_limit() / 2, both_blocked);
        margin::at_most("both first calls were seen blocked in open after",
                       std::chrono::duration<double>(Clock::now() - started).count(),
                       std::chrono::duration<double>(case_limit() / 2).count());
        const int w = open("/dev/urandom", O_WRONLY); // the FIFO: its readers go on
        a.join();
        b.join();
        if (w >= 0)
          close(w);
        if (!both)
          return std::string("the two first calls were not both seen blocked in open");
        if (w < 0)
          return errno_text("open the FIFO for writing");
        const std::size_t open_now = descriptors_on(fifo).size();
        const int closed = randombytes_close();
        const std::size_t left = descriptors_on(fifo).size();
        // cppcheck-suppress knownConditionTrueFalse ; randombytes_close, between the counts, closes one
        if (open_now != 2 || closed != 0 || left != 1)
          return std::to_string(open_now) + " descriptors after the race, " +
                 std::to_string(left) + " after randombytes_close (which returned " +
                 std::to_string(closed) + "); expected 2, 1 and 0";
        return std::string();
      },
      case_limit());
}

// The manual's recipe (NOTES, Opening the device ahead): a host that opens
// the device with randombytes(NULL, 0) before a restriction that takes it
// away goes on filling through the kept descriptor, without a retry; after
// randombytes_close the next fill opens the device again, which the
// restriction refuses, and retries. The sleeps are trapped and counted
// (trap_sleeps), so a retry returns at once, and a fill that sleeps too
// often is left by a jump out of the SIGSYS handler.
sigjmp_buf escape;
std::atomic<long> escape_after{0}; // the sleeps a fill may take; 0: no jump

void count_sleep_or_escape(int)
{
  const long n = sleeps_seen.fetch_add(1) + 1;
  const long after = escape_after.load();
  if (after != 0 && n >= after)
    siglongjmp(escape, 1);
}

// What a case stages: an empty directory made by the test, and the device.
struct Staged {
  std::string dir;
  dev_t device = 0;
};

std::string errno_is(const char *what, int want)
{
  if (errno == want)
    return "";
  return std::string("the test's ") + what + ": open(\"/dev/urandom\") failed with " +
         std::strerror(errno) + ", not " + std::strerror(want);
}

// Whether the device can be opened now (the descriptor is closed again).
bool device_opens()
{
  const int fd = open("/dev/urandom", O_RDONLY);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

// The open descriptors on the device, by fstat: a chroot has no /proc.
std::vector<int> device_descriptors(dev_t device)
{
  return descriptors_where([device](int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
  });
}

struct Restriction {
  const char *name;
  // Before the device is opened: what the restriction needs, or a verdict.
  std::string (*prepare)(Staged &);
  // The restriction itself, or a verdict; open("/dev/urandom") then fails
  // with refusal.
  std::string (*apply)(Staged &);
  int refusal;
  // What the host does after randombytes_close, before the next fill.
  std::string (*after_close)(Staged &);
};

void PrintTo(const Restriction &r, std::ostream *os) { *os << r.name; }

std::string nothing(Staged &) { return ""; }

// A /dev that only privileges let the process search (mode 0, over the
// machine's, in a private mount namespace), with the real device bound in.
std::string device_behind_privileges(Staged &)
{
  if (std::string e = private_mounts(); !e.empty())
    return e;
  // The namespace's own mount of the device, which a bind may take.
  const int device = open("/dev/urandom", O_PATH);
  if (device < 0)
    return errno_text("open /dev/urandom");
  std::string verdict;
  if (mount("none", "/dev", "tmpfs", 0, "mode=000") != 0)
    verdict = "skip: " + errno_text("cannot mount tmpfs over /dev in a mount namespace");
  if (verdict.empty()) {
    const int made = open("/dev/urandom", O_WRONLY | O_CREAT, 0);
    if (made < 0)
      verdict = errno_text("make /dev/urandom in the tmpfs");
    else
      close(made);
  }
  const std::string bound = "/proc/self/fd/" + std::to_string(device);
  if (verdict.empty() && mount(bound.c_str(), "/dev/urandom", nullptr, MS_BIND, nullptr) != 0)
    verdict = "skip: " + errno_text("cannot bind the device over /dev/urandom in a mount namespace");
  close(device);
  return verdict;
}

std::string drop_privileges(Staged &)
{
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0)
    return errno_text("capset");
  return "";
}

// chroot needs privileges: root's, or those of the root of a user namespace.
std::string may_chroot(Staged &)
{
  if (geteuid() == 0)
    return "";
  return private_mounts();
}

std::string enter_empty_directory(Staged &s)
{
  if (chroot(s.dir.c_str()) != 0)
    return "skip: " + errno_text("cannot chroot, even in a user namespace");
  if (chdir("/") != 0)
    return errno_text("chdir into the chroot");
  return "";
}

// Lowered to the descriptors in use: the lowest free number.
std::string limit_descriptors(Staged &)
{
  const int free_number = open("/dev/null", O_RDONLY);
  if (free_number < 0)
    return errno_text("open /dev/null");
  close(free_number);
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = static_cast<rlim_t>(free_number);
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
    return "skip: " + errno_text("setrlimit");
  return "";
}

// randombytes_close freed a number below the limit: a fill opens the device
// in it again, without a retry. Closed once more, the host's next file takes
// the number.
std::string take_freed_number(Staged &)
{
  std::vector<unsigned char> buf(4096);
  escape_after.store(1);
  if (sigsetjmp(escape, 1) != 0) {
    escape_after.store(0);
    return std::string("with the number randombytes_close freed below the limit, a fill slept");
  }
  randombytes(buf.data(), buf.size());
  escape_after.store(0);
  if (!every_block_changed(buf))
    return std::string("the fill in the freed number is not random bytes");
  if (randombytes_close() != 0)
    return std::string("randombytes_close did not return 0 after the fill in the freed number");
  // Left open: the host's file, until the child ends.
  // cppcheck-suppress leakReturnValNotUsed
  if (open("/dev/null", O_RDONLY) < 0)
    return errno_text("the host's open of /dev/null, in the number randombytes_close should "
                      "have freed");
  return "";
}

class OpenedAhead : public testing::TestWithParam<Restriction> {};

TEST_P(OpenedAhead, FillsGoOnUnderTheRestrictionUntilRandombytesClose)
{
  const Restriction r = GetParam();
  char tmpl[] = "/tmp/noisetap-empty-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr) << errno_text("mkdtemp");
  Staged staged{tmpl};
  run_in_child(
      [&r, &staged] {
        if (std::string e = r.prepare(staged); !e.empty())
          return e;
        struct stat st {};
        if (stat("/dev/urandom", &st) != 0)
          return errno_text("stat /dev/urandom");
        staged.device = st.st_rdev;
        std::string trap = trap_sleeps();
        if (!trap.empty() && trap.rfind("skip: ", 0) != 0)
          return trap;
        signal(SIGSYS, count_sleep_or_escape);

        randombytes(nullptr, 0);
        if (std::string e = r.apply(staged); !e.empty())
          return e;
        if (device_opens())
          return std::string("the test's restriction does not keep the device from being opened");
        if (std::string e = errno_is("restriction", r.refusal); !e.empty())
          return e;

        // Through the kept descriptor: no sleep. A module that opened now
        // would fail, sleep, and be left by the jump.
        std::vector<unsigned char> a(4096), b(4096);
        escape_after.store(1);
        if (sigsetjmp(escape, 1) != 0) {
          escape_after.store(0);
          return std::string("a fill under the restriction slept: it did not read through "
                             "the descriptor randombytes(NULL, 0) opened");
        }
        randombytes(a.data(), a.size());
        randombytes(b.data(), b.size());
        escape_after.store(0);
        if (!every_block_changed(a) || !every_block_changed(b) || a == b)
          return std::string("the fills under the restriction are not random bytes");
        if (randombytes_close() != 0)
          return std::string("randombytes_close did not return 0");
        if (r.after_close != nullptr) {
          if (std::string e = r.after_close(staged); !e.empty())
            return e;
          if (device_opens())
            return std::string("the test's restriction lets the device be opened again");
        }
        if (!trap.empty())
          return trap + " (the fills were checked; the retry after randombytes_close was not)";

        // The next fill opens again, is refused and retries: left at its
        // third sleep, while it holds no descriptor on the device.
        escape_after.store(3);
        if (sigsetjmp(escape, 1) == 0) {
          randombytes(a.data(), a.size());
          escape_after.store(0);
          return std::string("the fill after randombytes_close returned: it did not open "
                             "the device again");
        }
        escape_after.store(0);
        if (!device_descriptors(staged.device).empty())
          return std::string("the fill after randombytes_close retried with a descriptor on the "
                             "device open");
        return std::string();
      },
      child::watchdog(10s)); // the fill after randombytes_close sleeps three times on purpose
  rmdir(tmpl);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OpenedAhead,
    testing::Values(Restriction{"ChrootIntoAnEmptyDirectory", may_chroot, enter_empty_directory,
                                ENOENT, nullptr},
                    Restriction{"DescriptorLimitLoweredToThoseInUse", nothing, limit_descriptors,
                                EMFILE, take_freed_number},
                    Restriction{"PrivilegesDropped", device_behind_privileges, drop_privileges,
                                EACCES, nullptr}),
    [](const testing::TestParamInfo<Restriction> &p) { return std::string(p.param.name); });

// The module's descriptor, found among the process's open files.
std::vector<int> urandom_descriptors()
{
  return descriptors_where([](int fd) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return readlink(link.c_str(), target, sizeof target - 1) > 0 &&
           std::string(target) == "/dev/urandom";
  });
}

TEST(Faults, ForkedChildSharesTheDescriptorAndGetsOtherBytes)
{
  run_in_child(
      [] {
        unsigned char parent[64], child[64];
        randombytes(parent, 0);
        const std::vector<int> fds = urandom_descriptors();
        if (fds.size() != 1)
          return "expected one descriptor on /dev/urandom, found " + std::to_string(fds.size());

        int p[2];
        if (pipe(p) != 0)
          return errno_text("pipe");
        pid_t pid = fork();
        if (pid == 0) {
          randombytes(child, sizeof child);
          // The child reuses the inherited descriptor rather than opening one.
          bool shared = urandom_descriptors() == fds;
          write_all(p[1], child, sizeof child);
          _exit(shared ? 0 : 3);
        }
        close(p[1]);
        randombytes(parent, sizeof parent);
        ssize_t got = read(p[0], child, sizeof child);
        int status = 0;
        waitpid(pid, &status, 0);
        if (got != sizeof child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
          return std::string("the child did not fill through the inherited descriptor");
        if (std::memcmp(parent, child, sizeof parent) == 0)
          return std::string("parent and child got the same bytes");

        // A program the process executes inherits the descriptor too.
        subprocess::Outcome r = subprocess::run(
            {"/usr/bin/env", "readlink", "/proc/self/fd/" + std::to_string(fds[0])});
        if (r.out != "/dev/urandom\n")
          return "an executed program sees descriptor " + std::to_string(fds[0]) + " as '" +
                 r.out + "'";
        if (randombytes_close() != 0 || !urandom_descriptors().empty())
          return std::string("randombytes_close did not release the descriptor");
        return std::string();
      },
      case_limit());
}

} // namespace
