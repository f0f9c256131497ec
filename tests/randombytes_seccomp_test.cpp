// The manual's seccomp allow-list is complete and has nothing to spare: a
// child that may make only those system calls (and exit_group, to end) fills,
// closes, fills again and goes through the retry path, stopped and continued
// in the middle of the retry sleep. The filter refuses any other call, and a
// SIGSYS handler ends the child saying which; with any one name taken off the
// list, the call refused is the module's call of that name. The list is the
// manual's own (NOTES, Seccomp), read from it when the build is configured.
//
// And the manual's recipe for a filter installed after the device is opened
// (NOTES, Opening the device ahead): after randombytes(NULL, 0), a filter
// without the open call lets fills and randombytes_close through; the fill
// after randombytes_close calls it again, and where the filter answers it
// with an error, retries through the list's sleep calls.

#include "child.h"
#include "margin.h"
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
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <new>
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

// A list of the manual's: the C library and its version, the list's line,
// and its calls.
struct Call {
  unsigned nr;
  const char *name;
};
struct ManualList {
  std::string library, version, line;
  std::vector<Call> calls;
};

#include "seccomp_lists.h"

// This build's C library as the manual's lists name it, or "" where it does
// not say its version.
std::string c_library()
{
#ifdef __GLIBC__
  return "glibc " + std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__);
#else
  return "";
#endif
}

// The manual's list for this build's C library and architecture: what open,
// read, close and sleep become, and restart_syscall for a sleep resumed after
// a stop. Empty where the manual has none.
const ManualList *manual_list()
{
  const auto l = std::find_if(manual_lists.begin(), manual_lists.end(), [](const ManualList &m) {
    return m.library + " " + m.version == c_library();
  });
  return l == manual_lists.end() ? nullptr : &*l;
}

const std::vector<Call> allowed_calls = manual_list() ? manual_list()->calls : std::vector<Call>{};

// The list's line in the manual, for the messages.
std::string list_line() { return manual_list() ? "\"" + manual_list()->line + "\"" : "none"; }

std::vector<unsigned> numbers(const std::vector<Call> &calls)
{
  std::vector<unsigned> nrs(calls.size());
  std::transform(calls.begin(), calls.end(), nrs.begin(), [](const Call &c) { return c.nr; });
  return nrs;
}

const std::vector<unsigned> allowed = numbers(allowed_calls);

// Why the manual's list cannot be tried here, or "": "skip: " where the
// manual states the target's calls as not yet measured.
std::string no_list()
{
  const std::string where = c_library() + " on " + manual_arch;
  if (*manual_error != '\0')
    return std::string("man/randombytes.3, NOTES, Seccomp: ") + manual_error;
  if (manual_unmeasured)
    return "skip: the manual states the seccomp calls on " + std::string(manual_arch) +
           " as not yet measured (NOTES, Seccomp)";
  if (allowed.empty())
    return "the manual lists no system calls for " + where +
           " (NOTES, Seccomp): measure them (doc/measurements.md, \"System calls for "
           "seccomp\") and list them, or state them as not yet measured";
  return "";
}

// The list's open call (open or openat), which the recipe's filter refuses.
long open_call()
{
  for (const Call &c : allowed_calls)
    if (std::strcmp(c.name, "open") == 0 || std::strcmp(c.name, "openat") == 0)
      return c.nr;
  return -1;
}

// The calls, and exit_group, which the module never makes: the child's own
// end and the SIGSYS handler's. The call failing (-1 for none) is answered
// with EPERM; any other call raises SIGSYS.
std::vector<sock_filter> allow_only(std::vector<unsigned> calls, long failing = -1)
{
  calls.push_back(SYS_exit_group);
  std::vector<sock_filter> prog = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  if (failing >= 0) {
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(failing), 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  for (unsigned nr : calls) {
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  return prog;
}

// The filtered child's limit: its retry takes about 1.5 s (watchdog.h).
const unsigned limit = watchdog_limit(5);

// The number of the call the filter refused, the child's stage, and whether
// the parent has stopped and continued it in a retry sleep, in memory the
// parent shares.
struct Shared {
  long refused;
  int stage;
  std::atomic<int> continued;
};
Shared *shared = nullptr;

// The descriptor a helper thread (outside the filter) frees once the parent
// has stopped and continued the filtered thread in its retry sleep, so that
// its first open is sure to fail and be retried, and the stop to fall in a
// sleep; should the parent never see that sleep, it frees it after half the
// child's limit, and the test says so.
int spare = -1;

void *free_spare(void *)
{
  const timespec tick = {0, 1000000};
  for (unsigned long k = 0; shared->continued.load() == 0 && k < limit * 500ul; ++k)
    nanosleep(&tick, nullptr);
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
  refused_call = 15,        // the filter refused the call in shared->refused
  filled_after_close = 16,  // the fill after randombytes_close returned
};

// What the child has reached, for the parent to read.
enum Stage { setting_up, filling, closing, filling_after_close };

const char *stage_name(int stage)
{
  switch (stage) {
  case setting_up: return "setting up";
  case filling: return "filling";
  case closing: return "randombytes_close";
  case filling_after_close: return "the fill after randombytes_close";
  default: break;
  }
  return "?";
}

void on_refused(int, siginfo_t *info, void *)
{
  shared->refused = info->si_syscall;
  syscall(SYS_exit_group, refused_call);
}

// How the child meets its filter.
enum class Shape {
  // Opens the device under the filter, once a descriptor is free: the first
  // open fails and is retried.
  open_under_filter,
  // Opens it with randombytes(NULL, 0) before the filter; fills, closes, and
  // fills again, which must open again.
  opened_ahead,
};

bool install(const std::vector<unsigned> &calls, long failing)
{
  struct sigaction refusal = {};
  refusal.sa_sigaction = on_refused;
  refusal.sa_flags = SA_SIGINFO;
  if (sigaction(SIGSYS, &refusal, nullptr) != 0)
    _exit(setup_failed);
  std::vector<sock_filter> prog = allow_only(calls, failing);
  sock_fprog fprog = {static_cast<unsigned short>(prog.size()), prog.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// The exit code for two fills.
int judge(const unsigned char (&a)[64], const unsigned char (&b)[64])
{
  if (std::memcmp(a, b, sizeof a) == 0)
    return same_bytes;
  if (std::all_of(a, a + sizeof a, [](unsigned char c) { return c == 0; }))
    return zero_bytes;
  return ok;
}

[[noreturn]] void child(const std::vector<unsigned> &calls, Shape shape, long failing)
{
  unsigned char a[64] = {}, b[64] = {};
  if (shape == Shape::opened_ahead) {
    randombytes(nullptr, 0);
    if (!install(calls, failing))
      _exit(no_seccomp);
    // From here on only the allowed calls; exit_group ends the process.
    shared->stage = filling;
    randombytes(a, sizeof a);
    randombytes(b, sizeof b);
    if (int code = judge(a, b); code != ok)
      syscall(SYS_exit_group, code);
    shared->stage = closing;
    if (randombytes_close() != 0)
      syscall(SYS_exit_group, close_failed);
    shared->stage = filling_after_close;
    randombytes(a, sizeof a);
    syscall(SYS_exit_group, filled_after_close);
    _exit(filled_after_close); // not reached
  }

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
  if (!install(calls, failing))
    _exit(no_seccomp);

  // From here on only the allowed calls; exit_group ends the process.
  shared->stage = filling;
  randombytes(a, sizeof a); // open fails until the helper frees a descriptor
  shared->stage = closing;
  int closed = randombytes_close();
  shared->stage = filling_after_close;
  randombytes(b, sizeof b);
  shared->stage = closing;
  int code = ok;
  if (closed != 0 || randombytes_close() != 0)
    code = close_failed;
  else
    code = judge(a, b);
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

// How a filtered child ended: its wait status (-1 when it ran too long),
// whether it was stopped and continued in a retry sleep, whether the parent
// then killed it in the next retry sleep (a child that retries for ever),
// the call the filter refused (-1 for none) and the stage it had reached.
struct Outcome {
  int status = -1;
  bool stopped = false;
  bool retrying = false;
  long call = -1;
  int stage = setting_up;
  std::string hung; // where it ran past the limit, how far it got
};

// Runs the child under the list; stops and continues it once it sleeps
// before a retry. A child that opened ahead and retries for ever is killed
// once it has left that sleep and gone into the next.
Outcome run_filtered(const std::vector<unsigned> &calls, Shape shape = Shape::open_under_filter,
                     long failing = -1)
{
  Outcome o;
  const int flags = MAP_SHARED | MAP_ANONYMOUS;
  // cppcheck-suppress invalidFunctionArg ; -1 is the descriptor an anonymous mapping takes
  void *memory = mmap(nullptr, sizeof *shared, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (memory == MAP_FAILED)
    return o;
  shared = new (memory) Shared{-1, setting_up, {0}};
  pid_t pid = fork();
  if (pid == 0)
    child(calls, shape, failing);

  bool left_sleep = false;
  int status = -1;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::seconds(limit);
  while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      o.hung = "the filtered child was still running after " + std::to_string(limit) +
               " s, when read() had delivered " + subprocess::bytes_read_by(pid) + " bytes to it";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    const long in = blocked_in(std::to_string(pid));
    if (!o.stopped && in == SYS_clock_nanosleep) {
      kill(pid, SIGSTOP);
      if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))
        break; // ended instead: its status is in hand
      o.stopped = true;
      kill(pid, SIGCONT);
      shared->continued.store(1);
    } else if (shape == Shape::opened_ahead && o.stopped) {
      // Resumed as restart_syscall, then the next try, then the next sleep.
      if (in != SYS_clock_nanosleep)
        left_sleep = true;
      else if (left_sleep) {
        o.retrying = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
    }
    const timespec tick = {0, 10000000};
    nanosleep(&tick, nullptr);
  }
  margin::at_most("the filtered child ran",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                 limit);
  o.status = status;
  o.call = shared->refused;
  o.stage = shared->stage;
  munmap(memory, sizeof *shared);
  return o;
}

std::string name_of(long nr)
{
  const auto c = std::find_if(allowed_calls.begin(), allowed_calls.end(),
                              [nr](const Call &k) { return static_cast<long>(k.nr) == nr; });
  if (c != allowed_calls.end())
    return c->name;
  if (nr == SYS_exit_group)
    return "exit_group";
  if (nr == -1)
    return "no call";
  return std::to_string(nr);
}

// Whether this machine (or emulator) installs seccomp filters at all: a
// child installs one that allows everything.
bool installs_filters()
{
  pid_t pid = fork();
  if (pid == 0) {
    sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    sock_fprog fprog = {1, &allow};
    _exit(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                  prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0
              ? ok
              : no_seccomp);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == ok;
}

// The checks every case makes first: the target's row, /proc/PID/syscall,
// and the manual's list for this build. Where the list is missing, a machine
// that installs no filter skips for that reason; one that does fails, or
// skips where the manual states the calls as not yet measured.
#define CHECK_CAN_TRY()                                                                  \
  do {                                                                                   \
    ASSERT_EQ(no_arch, nullptr) << no_arch;                                              \
    if (const char *why = cannot_try())                                                  \
      GTEST_SKIP() << why;                                                               \
    if (const std::string why = no_list(); !why.empty()) {                               \
      if (!installs_filters())                                                           \
        GTEST_SKIP() << "this machine (or emulator) does not install seccomp filters";   \
      if (why.rfind("skip: ", 0) == 0)                                                   \
        GTEST_SKIP() << why.substr(6);                                                   \
      FAIL() << why;                                                                     \
    }                                                                                    \
  } while (0)

TEST(Seccomp, ManualsAllowListIsEnoughForFillCloseAndRetry)
{
  CHECK_CAN_TRY();
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = run_filtered(allowed);
  ASSERT_NE(o.status, -1) << o.hung;
  ASSERT_TRUE(WIFEXITED(o.status)) << "ended by signal " << WTERMSIG(o.status);
  if (WEXITSTATUS(o.status) == no_seccomp)
    GTEST_SKIP() << "this machine (or emulator) does not install seccomp filters";
  ASSERT_NE(WEXITSTATUS(o.status), refused_call)
      << "the filter refused " << name_of(o.call)
      << ": the module made a system call outside the manual's list " << list_line();
  EXPECT_EQ(WEXITSTATUS(o.status), ok) << "child exit code (see enum Exit)";
  EXPECT_TRUE(margin::at_least(
      "the fill, close and fill through a retry took",
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1))
      << "the first open did not wait for a free descriptor: no retry was made";
  EXPECT_TRUE(o.stopped) << "the child was never seen in the retry sleep, so never stopped there";
}

// Each name is needed: without it the same run stops at the module's call of
// that name.
class SeccompWithout : public testing::TestWithParam<unsigned> {};

TEST_P(SeccompWithout, RefusesTheModulesCallOfIt)
{
  CHECK_CAN_TRY();
  std::vector<unsigned> calls;
  std::remove_copy(allowed.begin(), allowed.end(), std::back_inserter(calls), GetParam());
  const Outcome o = run_filtered(calls);
  ASSERT_NE(o.status, -1) << o.hung;
  ASSERT_TRUE(WIFEXITED(o.status)) << "ended by signal " << WTERMSIG(o.status);
  if (WEXITSTATUS(o.status) == no_seccomp)
    GTEST_SKIP() << "this machine (or emulator) does not install seccomp filters";
  EXPECT_EQ(WEXITSTATUS(o.status), refused_call) << "child exit code (see enum Exit)";
  EXPECT_EQ(name_of(o.call), name_of(GetParam())) << "the call the filter refused";
}

// A list has no names where the manual gives none for this build; the
// checks above then say why.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SeccompWithout);
INSTANTIATE_TEST_SUITE_P(Seccomp, SeccompWithout, testing::ValuesIn(allowed),
                         [](const testing::TestParamInfo<unsigned> &p) { return name_of(p.param); });

// The manual's recipe: opened ahead with randombytes(NULL, 0), a child then
// runs under the list less its open call. Both fills and randombytes_close
// need no open; the fill after randombytes_close opens again. Refused with
// SIGSYS, that open ends the child; answered with EPERM, the fill retries
// for ever, through the sleep, a stop and continue in it, and the next.
std::vector<unsigned> without_open()
{
  std::vector<unsigned> calls;
  std::remove_copy(allowed.begin(), allowed.end(), std::back_inserter(calls),
                   static_cast<unsigned>(open_call()));
  return calls;
}

TEST(Seccomp, OpenedAheadTheFillAfterCloseOpensAgain)
{
  CHECK_CAN_TRY();
  ASSERT_NE(open_call(), -1) << "the manual's list names neither open nor openat";
  const Outcome o = run_filtered(without_open(), Shape::opened_ahead);
  const std::string at = std::string(" (at ") + stage_name(o.stage) + ")";
  ASSERT_NE(o.status, -1) << o.hung << at;
  ASSERT_FALSE(o.retrying) << "the child retried, and the filter refused nothing: it did not "
                              "open the device again"
                           << at;
  ASSERT_TRUE(WIFEXITED(o.status)) << "ended by signal " << WTERMSIG(o.status) << at;
  if (WEXITSTATUS(o.status) == no_seccomp)
    GTEST_SKIP() << "this machine (or emulator) does not install seccomp filters";
  ASSERT_EQ(WEXITSTATUS(o.status), refused_call) << "child exit code (see enum Exit)" << at;
  EXPECT_EQ(name_of(o.call), name_of(open_call())) << "the call the filter refused" << at;
  EXPECT_EQ(o.stage, filling_after_close)
      << "the module opened the device again before randombytes_close";
}

TEST(Seccomp, OpenedAheadAFailingOpenAfterCloseIsRetriedThroughTheSleep)
{
  CHECK_CAN_TRY();
  ASSERT_NE(open_call(), -1) << "the manual's list names neither open nor openat";
  const Outcome o = run_filtered(without_open(), Shape::opened_ahead, open_call());
  const std::string at = std::string(" (at ") + stage_name(o.stage) + ")";
  ASSERT_NE(o.status, -1) << "the filtered child was not seen retrying: " << o.hung << at;
  if (WIFEXITED(o.status) && WEXITSTATUS(o.status) == no_seccomp)
    GTEST_SKIP() << "this machine (or emulator) does not install seccomp filters";
  ASSERT_TRUE(o.retrying) << "not seen retrying: exit code "
                          << (WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1)
                          << " (see enum Exit), the filter refused " << name_of(o.call) << at;
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.stage, filling_after_close) << "the module retried before randombytes_close";
}

// Each other name is still needed: without it the same run stops at the
// module's call of that name.
class SeccompOpenedAheadWithout : public testing::TestWithParam<unsigned> {};

TEST_P(SeccompOpenedAheadWithout, RefusesTheModulesCallOfIt)
{
  CHECK_CAN_TRY();
  ASSERT_NE(open_call(), -1) << "the manual's list names neither open nor openat";
  std::vector<unsigned> calls;
  const std::vector<unsigned> rest = without_open();
  std::remove_copy(rest.begin(), rest.end(), std::back_inserter(calls), GetParam());
  const Outcome o = run_filtered(calls, Shape::opened_ahead, open_call());
  const std::string at = std::string(" (at ") + stage_name(o.stage) + ")";
  ASSERT_NE(o.status, -1) << o.hung << at;
  ASSERT_FALSE(o.retrying) << "the child retried, and the filter refused nothing" << at;
  ASSERT_TRUE(WIFEXITED(o.status)) << "ended by signal " << WTERMSIG(o.status) << at;
  if (WEXITSTATUS(o.status) == no_seccomp)
    GTEST_SKIP() << "this machine (or emulator) does not install seccomp filters";
  EXPECT_EQ(WEXITSTATUS(o.status), refused_call) << "child exit code (see enum Exit)" << at;
  EXPECT_EQ(name_of(o.call), name_of(GetParam())) << "the call the filter refused" << at;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SeccompOpenedAheadWithout);
INSTANTIATE_TEST_SUITE_P(Seccomp, SeccompOpenedAheadWithout, testing::ValuesIn(without_open()),
                         [](const testing::TestParamInfo<unsigned> &p) { return name_of(p.param); });

} // namespace
