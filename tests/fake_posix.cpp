/*
 * Each wrapper first looks at the calling thread's armed flag and, when it is clear, forwards to
 * the C library. When it is set, the wrapper takes its result from the current script and appends
 * a Call to the record. Script, record and device offset are globals shared by all threads without
 * a lock, so only one thread may be armed at a time. arm() resets all three, while disarm() leaves
 * the record readable.
 */
#include "fake_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {
int __real_open(const char *path, int flags, ...);
ssize_t __real_read(int fd, void *buf, size_t count);
int __real_close(int fd);
unsigned __real_sleep(unsigned seconds);
}

namespace fake {
namespace {

// Per thread: the fake serves only the thread that armed it, so that other
// threads (a fuzzer's own, say) still reach the C library.
thread_local bool armed = false;
Script current;
std::vector<Call> record;
std::uint64_t offset = 0;

// Takes the front entry, or the fallback once the queue is empty: opens {-1, 5} with default_fd 3
// yield -1, 5, 3, 3.
template <typename T> T next(std::deque<T> &queue, T otherwise)
{
  if (queue.empty())
    return otherwise;
  T value = queue.front();
  queue.pop_front();
  return value;
}

} // namespace

void arm(Script s)
{
  current = std::move(s);
  record.clear();
  offset = 0;
  armed = true;
}

void disarm() { armed = false; }

Script &script() { return current; }

// The reference is to the live record: later armed calls append to it and may move its elements,
// and arm() empties it.
const std::vector<Call> &calls() { return record; }

std::size_t count(Op op)
{
  return static_cast<std::size_t>(
      std::count_if(record.begin(), record.end(), [op](const Call &c) { return c.op == op; }));
}

std::uint64_t delivered() { return offset; }

} // namespace fake

using fake::Call;
using fake::Op;

extern "C" int __wrap_open(const char *path, int flags, ...)
{
  if (!fake::armed) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    return __real_open(path, flags, mode);
  }
  int rc = fake::next(fake::current.opens, fake::current.default_fd);
  fake::record.push_back(Call{Op::open, rc, path, flags});
  if (rc == -1)
    errno = ENOENT;
  return rc;
}

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t count)
{
  if (!fake::armed)
    return __real_read(fd, buf, count);
  long action = fake::next(fake::current.reads, fake::full);
  ssize_t rc;
  if (action < 0) {
    rc = -1;
    errno = EINTR;
  } else {
    // The action is capped at the request: 100 for a count of 64 delivers 64, and 0 delivers
    // nothing and leaves the offset alone.
    size_t n = static_cast<size_t>(action) < count ? static_cast<size_t>(action) : count;
    if (fake::current.touch_memory) {
      auto *out = static_cast<unsigned char *>(buf);
      for (size_t k = 0; k < n; ++k)
        out[k] = fake::device_byte(fake::offset + k);
    }
    // Advances even when no memory is touched, so delivered() stays right and the next read
    // continues the stream: after 5 bytes it starts at device_byte(5).
    fake::offset += n;
    rc = static_cast<ssize_t>(n);
  }
  Call c{Op::read, rc};
  c.fd = fd;
  c.buf = static_cast<const unsigned char *>(buf);
  c.count = count;
  fake::record.push_back(c);
  return rc;
}

extern "C" int __wrap_close(int fd)
{
  if (!fake::armed)
    return __real_close(fd);
  int rc = fake::next(fake::current.closes, 0);
  Call c{Op::close, rc};
  c.fd = fd;
  fake::record.push_back(c);
  if (rc != 0)
    errno = EIO;
  return rc;
}

extern "C" unsigned __wrap_sleep(unsigned seconds)
{
  if (!fake::armed)
    return __real_sleep(seconds);
  Call c{Op::sleep, 0};
  c.seconds = seconds;
  fake::record.push_back(c);
  // Zero means no seconds were left, so a scripted sleep never looks interrupted.
  return 0;
}
