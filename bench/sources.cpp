/*
 * Wraps several sources of random bytes in one function signature, so that a benchmark can swap
 * them freely, and lists them in two tables. The device-based fills share read_loop and differ in
 * who owns the descriptor: the whole process, one thread or a single call. Descriptors and
 * generators that persist are created on first use, so a first call costs more than later ones.
 */
#include "sources.h"

#include "noisetap.h"

#include <fcntl.h>
#include <stdlib.h> // arc4random_buf
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>

#ifdef NOISETAP_BENCH_OPENSSL
#include <openssl/rand.h>
#endif

namespace bench {
namespace {

void read_loop(int fd, unsigned char *x, std::size_t n)
{
  // A read may return less than was asked, so the loop advances by what arrived. With full reads,
  // 2.5 MiB takes requests of 1, 1 and 0.5 MiB.
  while (n > 0) {
    ssize_t r = read(fd, x, n < MiB ? n : MiB);
    if (r > 0) {
      x += r;
      n -= static_cast<std::size_t>(r);
    }
  }
}

int shared_fd()
{
  // Initialised once even when several threads make the first call together.
  static const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  return fd;
}

// A descriptor that lives as long as the thread that made it.
struct ThreadFd {
  int fd;
  explicit ThreadFd(int f) : fd(f) {}
  ~ThreadFd() { close(fd); }
  // A copy would close the same descriptor number a second time.
  ThreadFd(const ThreadFd &) = delete;
  ThreadFd &operator=(const ThreadFd &) = delete;
};

} // namespace

void fill_randombytes(unsigned char *b, std::size_t n) { randombytes(b, n); }

void fill_read_loop(unsigned char *b, std::size_t n) { read_loop(shared_fd(), b, n); }

void fill_read_loop_own_fd(unsigned char *b, std::size_t n)
{
  thread_local const ThreadFd own(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  read_loop(own.fd, b, n);
}

void fill_read_loop_dup_fd(unsigned char *b, std::size_t n)
{
  // Closing the duplicate at thread exit leaves the shared descriptor open for the other threads.
  thread_local const ThreadFd copy(fcntl(shared_fd(), F_DUPFD_CLOEXEC, 0));
  read_loop(copy.fd, b, n);
}

void fill_getrandom(unsigned char *b, std::size_t n)
{
  while (n > 0) {
    ssize_t r = getrandom(b, n, 0);
    if (r > 0) {
      b += r;
      n -= static_cast<std::size_t>(r);
    }
  }
}

void fill_open_read_close(unsigned char *b, std::size_t n)
{
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  read_loop(fd, b, n);
  close(fd);
}

void fill_arc4random_buf(unsigned char *b, std::size_t n) { arc4random_buf(b, n); }

void fill_random_device(unsigned char *b, std::size_t n)
{
  thread_local std::random_device rd;
  for (std::size_t k = 0; k + 4 <= n; k += 4) {
    // Copied with memcpy because b + k need not be aligned for a 32-bit store.
    const std::uint32_t v = rd();
    std::memcpy(b + k, &v, 4);
  }
}

#ifdef NOISETAP_BENCH_OPENSSL
void fill_RAND_bytes(unsigned char *b, std::size_t n)
{
  // The length is passed as an int, so n must fit in one. A failure ends the program rather than
  // letting an unfilled buffer be timed.
  if (RAND_bytes(b, static_cast<int>(n)) != 1)
    std::abort();
}
#endif

const std::vector<Source> &single_thread_sources()
{
  static const std::vector<Source> s = {
      {"randombytes", fill_randombytes},
      {"read_loop", fill_read_loop},
      {"open_read_close", fill_open_read_close},
      {"getrandom", fill_getrandom},
      {"arc4random_buf", fill_arc4random_buf},
#ifdef NOISETAP_BENCH_OPENSSL
      {"RAND_bytes", fill_RAND_bytes},
#endif
      {"random_device", fill_random_device},
  };
  return s;
}

const std::vector<Source> &thread_sources()
{
  static const std::vector<Source> s = {
      {"randombytes", fill_randombytes},
      {"read_loop_shared_fd", fill_read_loop},
      {"read_loop_dup_fd", fill_read_loop_dup_fd},
      {"read_loop_own_fd", fill_read_loop_own_fd},
      {"getrandom", fill_getrandom},
#ifdef NOISETAP_BENCH_OPENSSL
      {"RAND_bytes", fill_RAND_bytes},
#endif
  };
  return s;
}

} // namespace bench
