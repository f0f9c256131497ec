// randombytes against real faults of the kernel and the device: no fakes.
//
// Each case runs in a child process with a time limit (child.h), since a
// module that misbehaves here hangs rather than fails. Cases that change what
// /dev/urandom is do so in a private mount namespace; where the machine
// allows none, they are skipped with the reason.

#include "child.h"
#include "noisetap.h"
#include "subprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using child::every_block_changed;
using child::run_in_child;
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

bool write_all(int fd, const unsigned char *p, std::size_t n)
{
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

double seconds_since(Clock::time_point t0)
{
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// For a device that delivers only after two seconds: the fill must return
// exactly the bytes it delivers, at the first retry after they are there.
std::string expect_late_delivery(const std::vector<unsigned char> &content, std::thread &source)
{
  std::vector<unsigned char> buf(content.size());
  const auto t0 = Clock::now();
  randombytes(buf.data(), buf.size());
  const double waited = seconds_since(t0);
  source.join();
  if (buf != content)
    return "the fill does not hold the bytes the device delivered";
  if (waited < 1.9 || waited > 4.5)
    return "returned after " + std::to_string(waited) + " s, expected 2 to 3";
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
        std::thread maker([&] {
          std::this_thread::sleep_for(2s);
          int fd = open("/dev/urandom.new", O_WRONLY | O_CREAT | O_TRUNC, 0644);
          write_all(fd, content.data(), content.size());
          close(fd);
          rename("/dev/urandom.new", "/dev/urandom"); // appears whole
        });

        return expect_late_delivery(content, maker);
      },
      30s);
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
        std::thread writer([&] {
          std::this_thread::sleep_for(2s);
          write_all(w, content.data(), content.size());
        });

        std::string verdict = expect_late_delivery(content, writer);
        close(w);
        return verdict;
      },
      30s);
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
      30s);
}

TEST(Faults, NoFreeDescriptorIsWaitedForUntilOneIsFreed)
{
  run_in_child(
      [] {
        rlimit rl{};
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = 64;
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
          return "skip: " + errno_text("setrlimit");
        // The freeing thread is a bare pthread: a sanitizer runtime may need a
        // descriptor for what std::thread does at its start and end.
        static std::atomic<int> last;
        last.store(-1);
        pthread_t freer;
        auto free_last = [](void *) -> void * {
          while (last.load() == -1)
            std::this_thread::sleep_for(1ms);
          std::this_thread::sleep_for(1500ms);
          close(last.load());
          return nullptr;
        };
        if (pthread_create(&freer, nullptr, free_last, nullptr) != 0)
          return std::string("pthread_create failed");
        int fd, taken = -1;
        while ((fd = open("/dev/null", O_RDONLY)) >= 0)
          taken = fd;
        if (errno != EMFILE || taken == -1) {
          std::string why = errno_text("exhausting descriptors stopped early");
          last.store(INT_MAX); // no descriptor: its close fails harmlessly
          pthread_join(freer, nullptr);
          return why;
        }
        last.store(taken);

        unsigned char buf[64] = {};
        const auto t0 = Clock::now();
        randombytes(buf, sizeof buf);
        const double waited = seconds_since(t0);
        pthread_join(freer, nullptr);
        if (waited < 1.4 || waited > 4.0)
          return "returned after " + std::to_string(waited) + " s, expected about 2";
        if (randombytes_close() != 0)
          return std::string("randombytes_close did not return 0");
        return std::string();
      },
      30s);
}

std::atomic<long> signals_seen{0};
void count_signal(int) { signals_seen.fetch_add(1, std::memory_order_relaxed); }

TEST(Faults, FrequentSignalsWithoutRestartDoNotLoseBytes)
{
  run_in_child(
      [] {
        struct sigaction sa {};
        sa.sa_handler = count_signal;
        sa.sa_flags = 0; // no SA_RESTART: reads and sleeps are interrupted
        sigaction(SIGALRM, &sa, nullptr);
        itimerval every{{0, 200}, {0, 200}};
        setitimer(ITIMER_REAL, &every, nullptr);

        std::vector<unsigned char> buf(48u << 20);
        randombytes(buf.data(), buf.size());

        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        const long seen = signals_seen.load();
        if (seen < 20)
          return "only " + std::to_string(seen) + " signals arrived during the fill";
        if (!every_block_changed(buf))
          return std::string("part of the buffer was not filled");
        return std::string();
      },
      120s);
}

// The module's descriptor, found among the process's open files.
std::vector<int> urandom_descriptors()
{
  std::vector<int> found;
  for (int fd = 0; fd < 1024; ++fd) {
    char target[64] = {};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target) == "/dev/urandom")
      found.push_back(fd);
  }
  return found;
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
      30s);
}

} // namespace
