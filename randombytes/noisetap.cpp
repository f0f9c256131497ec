// The noisetap module: random bytes from /dev/urandom through one kept
// descriptor. Built without exceptions or RTTI; its only outside references
// are open, read, close and sleep. Written in the common subset of C and
// C++, so that Frama-C can read it: proof/prove.sh proves the ACSL
// annotations in the comments that start with an @.

#include "noisetap.h"

#include <fcntl.h>
#include <unistd.h>

// Open descriptor on the device, or -1. Shared by the whole process.
static int fd = -1;

/*@ requires \valid(x + (0 .. xlen - 1));
    assigns fd, x[0 .. xlen - 1];
    ensures fd != -1;
*/
void randombytes(unsigned char *x, unsigned long long xlen)
{
  int i;

  // Opened without O_CLOEXEC on purpose: the descriptor is documented as
  // inherited by programs the host executes.
  //@ loop assigns fd;
  while (fd == -1) {
    fd = open("/dev/urandom", O_RDONLY);
    if (fd == -1)
      sleep(1);
  }

  // x moves past as many bytes as xlen drops: bytes delivered plus bytes
  // remaining is the length asked for.
  /*@ loop invariant xlen <= \at(xlen, Pre);
      loop invariant x == \at(x, Pre) + (\at(xlen, Pre) - xlen);
      loop invariant fd != -1;
      loop assigns x, xlen, i, \at(x, Pre)[0 .. \at(xlen, Pre) - 1];
  */
  while (xlen > 0) {
    // The comparison is on the full 64-bit length, so a remaining length of
    // exactly 1048576 goes out whole and no length is truncated.
    if (xlen < 1048576)
      i = (int)xlen;
    else
      i = 1048576;

    // Each read asks for 1 to 1048576 bytes, never more than remain.
    //@ assert 1 <= i <= 1048576 && i <= xlen;
    i = (int)read(fd, x, (size_t)i);
    if (i < 1) {
      sleep(1);
      continue;
    }

    // Every pass that does not sleep delivers at least one byte.
    //@ assert 1 <= i <= xlen;
    x += i;
    xlen -= (unsigned long long)i;
  }
  // Every byte asked for was delivered.
  //@ assert x == \at(x, Pre) + \at(xlen, Pre);
}

/*@ assigns fd;
    ensures fd == -1;
    ensures \result == 0 || \result == -1;
    ensures \old(fd) == -1 ==> \result == -1;
*/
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
