// The noisetap module: random bytes from /dev/urandom through one kept
// descriptor. Built without exceptions or RTTI; its only outside references
// are open, read, close and sleep.

#include "noisetap.h"

#include <fcntl.h>
#include <unistd.h>

// Open descriptor on the device, or -1. Shared by the whole process.
static int fd = -1;

void randombytes(unsigned char *x, unsigned long long xlen)
{
  int i;

  // Opened without O_CLOEXEC on purpose: the descriptor is documented as
  // inherited by programs the host executes.
  while (fd == -1) {
    fd = open("/dev/urandom", O_RDONLY);
    if (fd == -1)
      sleep(1);
  }

  while (xlen > 0) {
    // The comparison is on the full 64-bit length, so a remaining length of
    // exactly 1048576 goes out whole and no length is truncated.
    if (xlen < 1048576)
      i = static_cast<int>(xlen);
    else
      i = 1048576;

    i = static_cast<int>(read(fd, x, static_cast<size_t>(i)));
    if (i < 1) {
      sleep(1);
      continue;
    }

    x += i;
    xlen -= static_cast<unsigned long long>(i);
  }
}

int randombytes_close(void)
{
  int rc = -1;

  if (fd != -1) {
    if (close(fd) == 0)
      rc = 0;
    // Linux releases the number even when close() reports a failure, so
    // keeping it could make later calls act on an unrelated file that the
    // host opens under the same number.
    fd = -1;
  }
  return rc;
}
