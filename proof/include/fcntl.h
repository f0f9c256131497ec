/* open as POSIX states it, with an ACSL contract: what the proof of
 * randombytes/noisetap.cpp assumes of the C library. */
#ifndef NOISETAP_PROOF_FCNTL_H
#define NOISETAP_PROOF_FCNTL_H

#include "device.h"
#include "errno.h"

/* Linux's value on every architecture; proof/models.sh checks it, and every
 * other macro and declaration here, against the C library's <fcntl.h>. */
#define O_RDONLY 0

/*@ predicate urandom_path(char *p) =
      \valid_read(p + (0 .. 12)) &&
      p[0] == '/' && p[1] == 'd' && p[2] == 'e' && p[3] == 'v' &&
      p[4] == '/' && p[5] == 'u' && p[6] == 'r' && p[7] == 'a' &&
      p[8] == 'n' && p[9] == 'd' && p[10] == 'o' && p[11] == 'm' &&
      p[12] == '\0';
*/

/* POSIX: a new descriptor, never negative, or -1 on failure; nothing in the
 * process's memory changes but errno.  The requires clauses other than POSIX's
 * readable string are the module's own duties, checked at its call: the
 * device's path, read-only, no try straight after a failed one, and no
 * open while the module holds a descriptor.  The ghost record (device.h)
 * keeps what it returned and counts the call.  It returns (terminates),
 * as every C library function here is assumed to.
 * Declared with the two arguments the module passes, without POSIX's
 * optional mode: for a variadic declaration Frama-C calls a generated
 * variant that has no contract.  proof/models.sh, which holds this
 * declaration to the C library's, gives it the "..." back. */
/*@ requires path: urandom_path((char *)path);
    requires read_only: oflag == O_RDONLY;
    requires slept: sleep_due == 0;
    requires none_held: held == -1;
    terminates \true;
    assigns errno, sleep_due, held, opens;
    ensures result: \result == -1 || \result >= 0;
    ensures delivers: device_delivers ==> \result >= 0;
    ensures failed: sleep_due == 0 <==> \result != -1;
    ensures held: held == \result;
    ensures counted: since(\old(opens), opens) == 1;
*/
int open(const char *path, int oflag
#ifdef NOISETAP_MODELS_CHECK
  , ...
#endif
);

#endif
