/*
 * Wrappers for open, read, close and sleep pass a call on to the C library unless the calling
 * thread is armed; then they take the answer from the script's queues and log the call. A test
 * calls arm(), may announce a fill with watch(), runs the code under test, then looks at the log
 * and the byte count. Only the armed flag is per thread: script, log, device position and watch
 * are shared without a lock, so one thread at a time may use them.
 */
#include "fake_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {
// With --wrap=open the linker binds __real_open to the C library's open; the other three work
// alike.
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
// Position in the one fake device, whatever descriptor is read; only successful reads advance it.
std::uint64_t offset = 0;

// The watched fill, while watching: its buffer and length, and the device
// offset and the length of the record where it started.
bool watching = false;
const unsigned char *watched_at = nullptr;
std::uint64_t watched_len = 0, watched_from = 0;
std::size_t watched_calls = 0;

std::string describe(const Call &c)
{
  // Integer subtraction, since a stray buffer may lie outside the watched one; a buffer below it
  // shows as a huge offset.
  const auto at = reinterpret_cast<std::uintptr_t>(c.buf) - reinterpret_cast<std::uintptr_t>(watched_at);
  switch (c.op) {
  case Op::open:
    return "open(" + c.path + ", " + std::to_string(c.flags) + ")=" + std::to_string(c.result);
  case Op::read:
    return "read(" + std::to_string(c.fd) + ", +" + std::to_string(at) + ", " +
           std::to_string(c.count) + ")=" + std::to_string(c.result);
  case Op::close:
    return "close(" + std::to_string(c.fd) + ")=" + std::to_string(c.result);
  case Op::sleep:
    return "sleep(" + std::to_string(c.seconds) + ")";
  }
  return "?";
}

// Ends a watched fill that ran away, saying what it did; next is the call
// about to be answered.
[[noreturn]] void stop(const std::string &why, const Call &next)
{
  const std::size_t made = record.size() - watched_calls;
  std::string account = "fake_posix: stopped a fill of " + std::to_string(watched_len) +
                        " bytes: " + why + "; " + std::to_string(offset - watched_from) +
                        " bytes delivered to it in " + std::to_string(made) +
                        (made == 1 ? " call" : " calls") + "; its last calls:";
  // At most six calls, none from before the watch: with 12 recorded and the watch begun at 10, it
  // starts at 10. The size test keeps the unsigned subtraction from wrapping.
  const std::size_t first = std::max(watched_calls, record.size() < 6 ? 0 : record.size() - 6);
  for (std::size_t k = first; k < record.size(); ++k)
    account += " " + describe(record[k]);
  account += ", then " + describe(next) + "\n";
  std::fputs(account.c_str(), stderr);
  std::abort();
}

// Records a call of a watched fill, stopping it past calls_per_fill.
void note(const Call &c)
{
  // Tested before recording, so call 100000 still passes and the next one aborts.
  if (watching && record.size() - watched_calls >= calls_per_fill)
    stop("more than " + std::to_string(calls_per_fill) + " calls", c);
  record.push_back(c);
}

template <typename T> T next(std::deque<T> &queue, T otherwise)
{
  if (queue.empty())
    return otherwise;
  // Copied out, because pop_front() destroys the element.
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
  // An old watch must go with the record: its starting count could exceed the emptied record's
  // size and wrap the subtraction in note().
  watching = false;
  armed = true;
}

// Call after arm(), which drops any watch. The watch lasts until the next arm() or watch(), so
// later calls count towards it too.
void watch(const unsigned char *x, std::uint64_t len)
{
  watching = true;
  watched_at = x;
  watched_len = len;
  watched_from = offset;
  watched_calls = record.size();
}

// The record and byte count stay readable until the next arm().
void disarm() { armed = false; }

Script &script() { return current; }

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
  // Recorded before errno is set, so that nothing done while recording can disturb the value the
  // caller sees.
  fake::note(Call{Op::open, rc, path, flags});
  if (rc == -1)
    errno = ENOENT;
  return rc;
}

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t count)
{
  if (!fake::armed)
    return __real_read(fd, buf, count);
  long action = fake::next(fake::current.reads, fake::full);
  size_t n = 0;
  if (action >= 0)
    n = static_cast<size_t>(action) < count ? static_cast<size_t>(action) : count;
  Call c{Op::read, action < 0 ? -1 : static_cast<long>(n)};
  c.fd = fd;
  c.buf = static_cast<const unsigned char *>(buf);
  c.count = count;
  // Tested before any byte is written. With length 100 and 96 delivered, n = 4 passes and n = 5
  // stops; a larger request that the script answers short is let through.
  if (fake::watching && fake::offset - fake::watched_from + n > fake::watched_len)
    fake::stop("this read would take it past its length", c);
  fake::note(c);
  if (action < 0) {
    errno = EINTR;
    return -1;
  }
  if (fake::current.touch_memory) {
    auto *out = static_cast<unsigned char *>(buf);
    for (size_t k = 0; k < n; ++k)
      out[k] = fake::device_byte(fake::offset + k);
  }
  // Advances even when memory is left untouched, so delivered() and the watch still count those
  // bytes.
  fake::offset += n;
  return static_cast<ssize_t>(n);
}

extern "C" int __wrap_close(int fd)
{
  if (!fake::armed)
    return __real_close(fd);
  int rc = fake::next(fake::current.closes, 0);
  Call c{Op::close, rc};
  c.fd = fd;
  fake::note(c);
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
  fake::note(c);
  // Zero means no time was left, as after an uninterrupted sleep.
  return 0;
}
