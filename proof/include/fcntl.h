/* open as POSIX states it, with an ACSL contract: what the proof of
 * randombytes/noisetap.cpp assumes of the C library. */
#ifndef NOISETAP_PROOF_FCNTL_H
#define NOISETAP_PROOF_FCNTL_H

#define O_RDONLY 0

/* A new descriptor, never negative, or -1 on failure.  Declared with the two
 * arguments the module passes, without POSIX's optional mode: for a variadic
 * declaration Frama-C calls a generated variant that has no contract. */
/*@ assigns \nothing;
    ensures \result == -1 || \result >= 0;
*/
int open(const char *path, int oflag);

#endif
