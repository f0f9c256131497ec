/*
 * noisetap: random bytes from the kernel, for C and C++ programs.
 *
 * The module reads "/dev/urandom" through one descriptor that it opens on
 * first use and keeps until randombytes_close().  It allocates nothing,
 * takes no locks, installs no signal handlers and starts no threads.
 *
 * Link the object noisetap.o (or libnoisetap.a, with -lnoisetap) into the
 * program; it needs only open, read, close and sleep from the C library.
 * This header needs C99 or C++11, or later, for unsigned long long.
 *
 * The manual page randombytes(3) answers what this header does not: fork
 * and exec, signals and signal handlers, descriptors 0, 1 and 2 and
 * descriptors closed behind the module's back, a missing device, opening it
 * ahead of a chroot, a seccomp filter or a descriptor limit, early boot, and
 * the system calls a seccomp filter must allow.
 */
#ifndef NOISETAP_H
#define NOISETAP_H

/* The version of this header and of the object it comes with.  The build
 * reads the project's version from these lines, so they are the one place
 * it is set. */
#define NOISETAP_VERSION_MAJOR 1
#define NOISETAP_VERSION_MINOR 0
#define NOISETAP_VERSION_PATCH 0
#define NOISETAP_VERSION_STRING "1.0.0"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * randombytes() fills the xlen bytes starting at x with bytes read from
 * "/dev/urandom", in the order the device delivers them.  Nothing outside
 * x[0] .. x[xlen - 1] is written.
 *
 * It never fails and never returns early.  If the device cannot be opened
 * (missing, not permitted, no free descriptor), or a read yields nothing
 * (end of data, an error), it sleeps one second and tries again, as often as
 * it takes.  A call can therefore block for as long as the device is
 * unavailable.  A caught signal ends that sleep early, so under frequent
 * signals the retries come far more often than once a second.  Reads ask for
 * at most 1048576 bytes each, so any length fits, and a short read is simply
 * continued: a caught signal that arrives during a read only shortens it,
 * and the fill goes on at once.
 *
 * The first call opens the device, even with xlen == 0; later calls reuse
 * the descriptor.  With xlen == 0, x is never used and may be NULL.  The
 * caller must otherwise provide at least xlen writable bytes, and nothing
 * checks that: with a NULL pointer, a read-only buffer or one that runs into
 * unmapped memory, read() fails with EFAULT and the call retries for ever;
 * a short buffer followed by writable memory is overrun.  Whatever file is
 * at "/dev/urandom" is read as the source, unchecked.
 *
 * The descriptor belongs to the module: do not close it yourself.  It is
 * the lowest free number, so it can be 0, 1 or 2 in a process started with
 * one of those closed; make sure they are open before the first call.  It is
 * opened without close-on-exec, so programs that this process executes
 * inherit it, and a child made by fork() shares it with its parent.
 *
 * Threads: the module holds its descriptor in a plain variable without any
 * lock.  Calls made while the descriptor is open may run concurrently; the
 * first randombytes() (and the first after randombytes_close()) and every
 * randombytes_close() must be serialised against all other calls of either
 * function.  First calls that race may each open a descriptor; all but one
 * then stay open, unknown to the module, until the process ends.  Calling
 * randombytes() once from the main thread before other threads start is
 * enough to make later fills safe.
 */
void randombytes(unsigned char *x, unsigned long long xlen);

/*
 * randombytes_close() releases the module's descriptor.
 *
 * Returns 0 when a descriptor was open and close() succeeded; -1 when none
 * was open (no system call is made) or close() failed.  Either way the module
 * no longer uses the old descriptor, and the next randombytes() opens the
 * device afresh.  It never needs to be called: an open descriptor is
 * released when the process ends.
 */
int randombytes_close(void);

#ifdef __cplusplus
}
#endif

#endif
