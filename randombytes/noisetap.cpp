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

// sleep_due, closed_fd and close_result are the proof's ghost record of
// the calls to the C library (proof/include/device.h).
/*@ requires \valid(x + (0 .. xlen - 1));
    requires sleep_due == 0;
    assigns fd, x[0 .. xlen - 1], sleep_due;
    ensures open: fd != -1;
    ensures filled: \initialized(x + (0 .. xlen - 1));
    ensures settled: sleep_due == 0;
*/
void randombytes(unsigned char *x, unsigned long long xlen)
{
  int i;
  // Ghost: reads so far that delivered all they asked for, whether every
  // read did, and what the current one asks for.
  //@ ghost unsigned long long reads = 0;
  //@ ghost int all_full = 1;
  //@ ghost int asked = 0;

  // Opened without O_CLOEXEC on purpose: the descriptor is documented as
  // inherited by programs the host executes. This loop and the next one
  // end only on a device that opens and delivers, so their variants are
  // proved under that assumption alone.
  /*@ loop invariant slept: sleep_due == 0;
      loop assigns fd, sleep_due;
      loop variant fd == -1 ? 1 : 0;
  */
  while (fd == -1) {
    fd = open("/dev/urandom", O_RDONLY);
    if (fd == -1)
      sleep(1);
  }

  // x moves past as many bytes as xlen drops: bytes delivered plus bytes
  // remaining is the length asked for, and the bytes delivered are set.
  /*@ loop invariant remaining: xlen <= \at(xlen, Pre);
      loop invariant moved: x == \at(x, Pre) + (\at(xlen, Pre) - xlen);
      loop invariant descriptor: fd != -1;
      loop invariant slept: sleep_due == 0;
      loop invariant prefix: \forall integer k;
        0 <= k < \at(xlen, Pre) - xlen ==> \initialized(\at(x, Pre) + k);
      loop invariant counted: reads <= \at(xlen, Pre) - xlen;
      loop invariant reads_full: all_full ==>
        (\at(xlen, Pre) - xlen == reads * 1048576 ||
         xlen == 0 && reads == (\at(xlen, Pre) + 1048575) / 1048576);
      loop invariant full_device: device_delivers_all ==> all_full;
      loop assigns x, xlen, i, sleep_due, reads, all_full, asked,
        \at(x, Pre)[0 .. \at(xlen, Pre) - 1];
      loop variant xlen;
  */
  while (xlen > 0) {
    // The comparison is on the full 64-bit length, so a remaining length of
    // exactly 1048576 goes out whole and no length is truncated.
    if (xlen < 1048576)
      i = (int)xlen;
    else
      i = 1048576;

    // Each read asks for 1 to 1048576 bytes, never more than remain, into
    // the part of the buffer not yet filled.
    //@ assert ask: 1 <= i <= 1048576 && i <= xlen;
    //@ ghost asked = i;
    i = (int)read(fd, x, (size_t)i);
    //@ ghost if (i != asked) all_full = 0; else reads++;
    if (i < 1) {
      sleep(1);
      continue;
    }

    // Every pass that does not sleep delivers at least one byte.
    //@ assert got: 1 <= i <= xlen;
    x += i;
    xlen -= (unsigned long long)i;
  }
  // Every byte asked for was delivered, and when every read delivered all
  // it asked for, there were as many reads as 1 MiB chunks.
  //@ assert delivered: x == \at(x, Pre) + \at(xlen, Pre);
  //@ assert chunks: all_full ==> reads == (\at(xlen, Pre) + 1048575) / 1048576;
}

/*@ assigns fd, closed_fd, close_result;
    ensures closed: fd == -1;
    ensures result: \result == 0 || \result == -1;
    behavior open:
      assumes fd != -1;
      ensures close_called: closed_fd == \old(fd);
      ensures close_result: \result == 0 <==> close_result == 0;
    behavior none:
      assumes fd == -1;
      assigns fd;
      ensures no_descriptor: \result == -1;
    complete behaviors;
    disjoint behaviors;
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
