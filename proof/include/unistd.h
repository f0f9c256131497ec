/* read, close and sleep as POSIX states them, with ACSL contracts: what the
 * proof of randombytes/noisetap.cpp assumes of the C library.  Frama-C reads
 * this directory instead of any libc header. */
#ifndef NOISETAP_PROOF_UNISTD_H
#define NOISETAP_PROOF_UNISTD_H

typedef __typeof__(sizeof 0) size_t;
typedef long ssize_t; /* as wide as size_t on ILP32 and LP64 */

/* Writes at most count bytes of buf; returns how many, 0 at end of data or
 * -1 on failure. */
/*@ requires \valid((unsigned char *)buf + (0 .. count - 1));
    assigns ((unsigned char *)buf)[0 .. count - 1];
    ensures -1 <= \result <= count;
*/
ssize_t read(int fd, void *buf, size_t count);

/*@ assigns \nothing;
    ensures \result == 0 || \result == -1;
*/
int close(int fd);

/*@ assigns \nothing; */
unsigned int sleep(unsigned int seconds);

#endif
