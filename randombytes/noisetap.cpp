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

// The proof's ghost record of the calls to the C library (held, opens,
// reads, closes, short_read, sleep_due, closed_fd, close_result) is in
// proof/include/device.h, and its errno in proof/include/errno.h. Both
// functions keep fd equal to held: the descriptor the module holds is the
// one open returned, and the proof starts where both are -1.
/*@ requires buffer: \valid(x + (0 .. xlen - 1));
    requires settled: sleep_due == 0;
    requires held: fd == held;
    terminates device_delivers;
    assigns fd, x[0 .. xlen - 1], errno, held, opens, reads, short_read, sleep_due;
    ensures open: fd != -1;
    ensures held: fd == held;
    ensures kept: \old(fd) != -1 ==> fd == \old(fd) && opens == \old(opens);
    ensures no_close: closes == \old(closes);
    ensures filled: \initialized(x + (0 .. xlen - 1));
    ensures settled: sleep_due == 0;
    ensures chunks: \old(short_read) == 0 && short_read == 0 ==>
      since(\old(reads), reads) == (xlen + 1048575) / 1048576;
    ensures full_device: device_delivers_all ==> short_read == \old(short_read);
*/
void randombytes(unsigned char *x, unsigned long long xlen)
{
  int i;
  // Ghost: a statement after open and after the second sleep, calls that no
  // code follows on every path. WP's smoke tests try to prove false on each
  // statement, which they can after a call whose contract contradicts itself.
  //@ ghost int anchor = 0;

  // Opened without O_CLOEXEC on purpose: the descriptor is documented as
  // inherited by programs the host executes. This loop and the next one
  // end only on a device that opens and delivers, so their variants, and
  // that randombytes returns (terminates), are proved under that assumption.
  /*@ loop invariant slept: sleep_due == 0;
      loop invariant held: fd == held;
      loop invariant kept: \at(fd, Pre) != -1 ==>
        fd == \at(fd, Pre) && opens == \at(opens, Pre);
      loop assigns fd, errno, held, opens, sleep_due, anchor;
      loop variant fd == -1 ? 1 : 0;
  */
  while (fd == -1) {
    fd = open("/dev/urandom", O_RDONLY);
    //@ ghost anchor = 1;
    if (fd == -1)
      sleep(1);
  }

  // x moves past as many bytes as xlen drops: bytes delivered plus bytes
  // remaining is the length asked for, and the bytes delivered are set.
  // While every read is full, each but the last delivers 1048576 bytes.
  /*@ loop invariant remaining: xlen <= \at(xlen, Pre);
      loop invariant moved: x == \at(x, Pre) + (\at(xlen, Pre) - xlen);
      loop invariant slept: sleep_due == 0;
      loop invariant prefix: \forall integer k;
        0 <= k < \at(xlen, Pre) - xlen ==> \initialized(\at(x, Pre) + k);
      loop invariant full: \at(short_read, Pre) == 0 && short_read == 0 ==>
        since(\at(reads, Pre), reads) <= \at(xlen, Pre) - xlen &&
        (\at(xlen, Pre) - xlen == since(\at(reads, Pre), reads) * 1048576 ||
         xlen == 0 &&
         since(\at(reads, Pre), reads) == (\at(xlen, Pre) + 1048575) / 1048576);
      loop invariant full_device: device_delivers_all ==>
        short_read == \at(short_read, Pre);
      loop assigns x, xlen, i, errno, sleep_due, reads, short_read, anchor,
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
    i = (int)read(fd, x, (size_t)i);
    if (i < 1) {
      sleep(1);
      //@ ghost anchor = 2;
      continue;
    }

    // Every pass that does not sleep delivers at least one byte.
    //@ assert got: 1 <= i <= xlen;
    x += i;
    xlen -= (unsigned long long)i;
  }
  // Every byte asked for was delivered.
  //@ assert delivered: x == \at(x, Pre) + \at(xlen, Pre);
}

/*@ requires held: fd == held;
    terminates \true;
    assigns fd, errno, held, closes, closed_fd, close_result;
    ensures closed: fd == -1;
    ensures held: fd == held;
    ensures result: \result == 0 || \result == -1;
    behavior open:
      assumes fd != -1;
      ensures close_once: since(\old(closes), closes) == 1;
      ensures close_called: closed_fd == \old(fd);
      ensures close_result: \result == 0 <==> close_result == 0;
    behavior none:
      assumes fd == -1;
      assigns fd;
      ensures no_close: closes == \old(closes);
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
