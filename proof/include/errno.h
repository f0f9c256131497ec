/* errno, which C names through a macro, as a plain variable: so that the
 * contracts of fcntl.h and unistd.h can say that open, read, close and sleep
 * may write it, and the module's assigns clauses that it writes nothing
 * else of the C library's.  The module never reads it. */
#ifndef NOISETAP_PROOF_ERRNO_H
#define NOISETAP_PROOF_ERRNO_H

extern int libc_errno;
#define errno libc_errno

#endif
