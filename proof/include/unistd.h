/* read, close and sleep as POSIX states them, with ACSL contracts: what the
 * proof of randombytes/noisetap.cpp assumes of the C library.  Frama-C reads
 * this directory instead of any libc header.  Each of them returns
 * (terminates \true), as open does. */
#ifndef NOISETAP_PROOF_UNISTD_H
#define NOISETAP_PROOF_UNISTD_H

#include "device.h"
#include "errno.h"

typedef __typeof__(sizeof 0) size_t;
/* The C library's ssize_t is ptrdiff_t's type on every target here (int
 * on ILP32, long on LP64): proof/models.sh holds it to the real one. */
typedef __typeof__((char *)0 - (char *)0) ssize_t;

/* POSIX: needs count writable bytes at buf, writes only those (and errno),
 * and returns how many it stored (that many bytes from buf on are then
 * set), 0 at end of data or -1 on failure.  The module's duties: no try
 * straight after one that yielded nothing (device.h), only the descriptor
 * it holds, and 1 to 1048576 bytes a call (the buffer's clause keeps those
 * within the caller's).  The ghost record counts the call and notes a short
 * one. */
/*@ requires slept: sleep_due == 0;
    requires held: held != -1 && fd == held;
    requires count: 1 <= count <= 1048576;
    requires buffer: \valid((unsigned char *)buf + (0 .. count - 1));
    terminates \true;
    assigns ((unsigned char *)buf)[0 .. count - 1], errno, sleep_due, reads,
      short_read;
    ensures result: -1 <= \result <= count;
    ensures delivers: device_delivers && count >= 1 ==> \result >= 1;
    ensures delivers_all: device_delivers_all ==> \result == count;
    ensures stored: \forall unsigned char *p;
      (unsigned char *)buf <= p < (unsigned char *)buf + \result ==> \initialized(p);
    ensures failed: sleep_due == 0 <==> \result >= 1;
    ensures counted: since(\old(reads), reads) == 1;
    ensures short: short_read == (\result == count ? \old(short_read) : 1);
*/
ssize_t read(int fd, void *buf, size_t count);

/* POSIX: 0 on success, -1 on failure; nothing in memory changes but errno.  Only the
 * descriptor the module holds may be closed, and the module holds none
 * afterwards, whatever the result (device.h).  The ghost record counts the
 * call and keeps its descriptor and result. */
/*@ requires held: held != -1 && fd == held;
    terminates \true;
    assigns errno, held, closes, closed_fd, close_result;
    ensures result: \result == 0 || \result == -1;
    ensures released: held == -1;
    ensures counted: since(\old(closes), closes) == 1;
    ensures recorded: closed_fd == fd && close_result == \result;
*/
int close(int fd);

/* POSIX: writes no memory; errno is counted as written all the same.  It
 * may return early on a signal: nothing here depends on how long it slept.
 * The module's duties: it sleeps one second and only after a failed try,
 * which the sleep settles. */
/*@ requires due: sleep_due != 0;
    requires one_second: seconds == 1;
    terminates \true;
    assigns errno, sleep_due;
    ensures settled: sleep_due == 0;
*/
unsigned int sleep(unsigned int seconds);

#endif
