/* read, close and sleep as POSIX states them, with ACSL contracts: what the
 * proof of randombytes/noisetap.cpp assumes of the C library.  Frama-C reads
 * this directory instead of any libc header. */
#ifndef NOISETAP_PROOF_UNISTD_H
#define NOISETAP_PROOF_UNISTD_H

#include "device.h"

typedef __typeof__(sizeof 0) size_t;
typedef long ssize_t; /* as wide as size_t on ILP32 and LP64 */

/* POSIX: needs count writable bytes at buf, writes only those, and returns
 * how many it stored (that many bytes from buf on are then set), 0 at end
 * of data or -1 on failure.  No try may follow one that yielded nothing
 * before a sleep(1) (device.h). */
/*@ requires slept: sleep_due == 0;
    requires \valid((unsigned char *)buf + (0 .. count - 1));
    assigns ((unsigned char *)buf)[0 .. count - 1], sleep_due;
    ensures result: -1 <= \result <= count;
    ensures delivers: device_delivers && count >= 1 ==> \result >= 1;
    ensures delivers_all: device_delivers_all ==> \result == count;
    ensures stored: \forall unsigned char *p;
      (unsigned char *)buf <= p < (unsigned char *)buf + \result ==> \initialized(p);
    ensures failed: sleep_due == 0 <==> \result >= 1;
*/
ssize_t read(int fd, void *buf, size_t count);

/* POSIX: 0 on success, -1 on failure; nothing in memory changes.  The ghost
 * state records the call. */
/*@ assigns closed_fd, close_result;
    ensures result: \result == 0 || \result == -1;
    ensures recorded: closed_fd == fd && close_result == \result;
*/
int close(int fd);

/* POSIX: writes nothing (it may return early on a signal; nothing here
 * depends on how long it slept).  sleep(1) settles a failed try. */
/*@ assigns sleep_due;
    ensures one_second: seconds == 1 ==> sleep_due == 0;
    ensures other: seconds != 1 ==> sleep_due == \old(sleep_due);
*/
unsigned int sleep(unsigned int seconds);

#endif
