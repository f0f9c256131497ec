// The manual's seccomp allow-list is complete and has nothing to spare: a
// child that may make only those system calls (and exit_group, to end) fills,
// closes, fills again and goes through the retry path, stopped and continued
// in the middle of the retry sleep. The filter refuses any other call, and a
// SIGSYS handler ends the child saying which; with any one name taken off the
// list, the call refused is the module's call of that name.

#include "noisetap.h"
#include "subprocess.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The architecture the kernel reports to the filter for this target's
// system calls, from the target's row of targets.tsv (tests/CMakeLists.txt).
// Without a row the tests fail, saying so.
#ifdef NOISETAP_AUDIT_ARCH
constexpr unsigned arch = NOISETAP_AUDIT_ARCH;
const char *const no_arch = nullptr;
#else
constexpr unsigned arch = 0;
const char *const no_arch = NOISETAP_NO_AUDIT_ARCH;
#endif

// The manual's glibc row (the same on x86-64, i386 and aarch64): what open,
// read, close and sleep become, and restart_syscall for a sleep resumed after
// a stop.
const std::vector<unsigned> allowed = {
    SYS_openat, SYS_read, SYS_close, SYS_clock_nanosleep, SYS_restart_syscall,
};

// The calls, and exit_group, which the module never makes: the child's own
// end and the SIGSYS handler's. Any other call raises SIGSYS.
std::vector<sock_filter> allow_only(std::vector<unsigned> calls)
{
  calls.push_back(SYS_exit_group);
  std::vector<sock_filter> prog = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (unsigned nr : calls) {
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  return prog;
}

// The descriptor a helper thread (outside the filter) frees after a while,
// so that the filtered thread's first open fails and is retried.
int spare = -1;

void *free_spare(void *)
{
  timespec t = {0, 500000000};
  nanosleep(&t, nullptr);
  close(spare);
  return nullptr;
}

enum Exit {
  ok = 0,
  no_seccomp = 10,
  setup_failed = 11,
  same_bytes = 12,
  zero_bytes = 13,
  close_failed = 14,
  refused_call = 15, // the filter refused the call in *refused
};

// The number of the call the filter refused, in memory the parent shares.
long *refused = nullptr;

void on_refused(int, siginfo_t *info, void *)
{
  *refused = info->si_syscall;
  syscall(SYS_exit_group, refused_call);
}

[[noreturn]] void child(const std::vector<unsigned> &calls)
{
  // Use every descriptor up to a small limit but one, which the helper frees.
  rlimit lim = {32, 32};
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
    _exit(setup_failed);
  int fd;
  while ((fd = open("/dev/null", O_RDONLY)) >= 0)
    spare = fd;
  pthread_t helper;
  if (spare < 0 || pthread_create(&helper, nullptr, free_spare, nullptr) != 0)
    _exit(setup_failed);
  struct sigaction refusal = {};
  refusal.sa_sigaction = on_refused;
  refusal.sa_flags = SA_SIGINFO;
  if (sigaction(SIGSYS, &refusal, nullptr) != 0)
    _exit(setup_failed);

  std::vector<sock_filter> prog = allow_only(calls);
  sock_fprog fprog = {static_cast<unsigned short>(prog.size()), prog.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0)
    _exit(no_seccomp);

  // From here on only the allowed calls; exit_group ends the process.
  unsigned char a[64] = {}, b[64] = {};
  randombytes(a, sizeof a); // open fails until the helper frees a descriptor
  int closed = randombytes_close();
  randombytes(b, sizeof b);
  int code = ok;
  if (closed != 0 || randombytes_close() != 0)
    code = close_failed;
  else if (std::memcmp(a, b, sizeof a) == 0)
    code = same_bytes;
  else if (std::all_of(a, a + sizeof a, [](unsigned char c) { return c == 0; }))
    code = zero_bytes;
  syscall(SYS_exit_group, code);
  _exit(code); // not reached
}

// The system call the process's main thread is blocked in, or -1.
long blocked_in(const std::string &pid)
{
  std::ifstream f("/proc/" + pid + "/syscall");
  long nr = -1;
  if (!(f >> nr))
    return -1;
  return nr;
}

// Why the filtered child cannot be tried here, or nullptr.
const char *cannot_try()
{
  // Without /proc/PID/syscall the retry sleep cannot be seen.
  return blocked_in("self") == -1 ? "/proc/PID/syscall cannot be read here: the child cannot be "
                                    "stopped in its retry sleep"
                                  : nullptr;
}

// The filtered child's limit: its retry takes about 1.5 s (watchdog.h).
const unsigned limit = watchdog_limit(5);

// Runs the child under the list; stops and continues it once it sleeps
// before a retry. Returns its wait status, or -1 when it ran past the limit
// (hung then says how far it got); where the filter refused a call, call is
// its number, else -1.
int run_filtered(const std::vector<unsigned> &calls, bool &stopped, long &call, std::string &hung)
{
  const int flags = MAP_SHARED | MAP_ANONYMOUS;
  // cppcheck-suppress invalidFunctionArg ; -1 is the descriptor an anonymous mapping takes
  void *shared = mmap(nullptr, sizeof *refused, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (shared == MAP_FAILED)
    return -1;
  refused = static_cast<long *>(shared);
  *refused = -1;
  pid_t pid = fork();
  if (pid == 0)
    child(calls);

  stopped = false;
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      hung = "the filtered child was still running after " + std::to_string(limit) +
             " s, when read() had delivered " + subprocess::bytes_read_by(pid) + " bytes to it";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    if (!stopped && blocked_in(std::to_string(pid)) == SYS_clock_nanosleep) {
      kill(pid, SIGSTOP);
      if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))
        break; // ended instead: its status is in hand
      stopped = true;
      kill(pid, SIGCONT);
    }
    const timespec tick = {0, 10000000};
    nanosleep(&tick, nullptr);
  }
  call = *refused;
  munmap(shared, sizeof *refused);
  return status;
}

std::string name_of(long nr)
{
  switch (nr) {
  case SYS_openat: return "openat";
  case SYS_read: return "read";
  case SYS_close: return "close";
  case SYS_clock_nanosleep: return "clock_nanosleep";
  case SYS_restart_syscall: return "restart_syscall";
  case SYS_exit_group: return "exit_group";
  case -1: return "no call";
  default: break;
  }
  return std::to_string(nr);
}

TEST(Seccomp, ManualsAllowListIsEnoughForFillCloseAndRetry)
{
  ASSERT_EQ(no_arch, nullptr) << no_arch;
  if (const char *why = cannot_try())
    GTEST_SKIP() << why;
  const auto start = std::chrono::steady_clock::now();
  bool stopped = false;
  long call = -1;
  std::string hung;
  const int status = run_filtered(allowed, stopped, call, hung);
  ASSERT_NE(status, -1) << hung;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == no_seccomp)
    GTEST_SKIP() << "this machine (or emulator) does not install seccomp filters";
  ASSERT_NE(WEXITSTATUS(status), refused_call)
      << "the filter refused " << name_of(call)
      << ": the module made a system call outside the allow-list";
  EXPECT_EQ(WEXITSTATUS(status), ok) << "child exit code (see enum Exit)";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
      << "the first open did not wait for a free descriptor: no retry was made";
  EXPECT_TRUE(stopped) << "the child was never seen in the retry sleep, so never stopped there";
}

// Each name is needed: without it the same run stops at the module's call of
// that name.
class SeccompWithout : public testing::TestWithParam<unsigned> {};

TEST_P(SeccompWithout, RefusesTheModulesCallOfIt)
{
  ASSERT_EQ(no_arch, nullptr) << no_arch;
  if (const char *why = cannot_try())
    GTEST_SKIP() << why;
  std::vector<unsigned> calls;
  std::remove_copy(allowed.begin(), allowed.end(), std::back_inserter(calls), GetParam());
  bool stopped = false;
  long call = -1;
  std::string hung;
  const int status = run_filtered(calls, stopped, call, hung);
  ASSERT_NE(status, -1) << hung;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == no_seccomp)
    GTEST_SKIP() << "this machine (or emulator) does not install seccomp filters";
  EXPECT_EQ(WEXITSTATUS(status), refused_call) << "child exit code (see enum Exit)";
  EXPECT_EQ(name_of(call), name_of(GetParam())) << "the call the filter refused";
}

INSTANTIATE_TEST_SUITE_P(Seccomp, SeccompWithout, testing::ValuesIn(allowed),
                         [](const testing::TestParamInfo<unsigned> &p) { return name_of(p.param); });

} // namespace
