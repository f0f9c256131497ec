/* The limit of the suite's watchdogs, which turn a fill that hangs into a
 * failure that says how far it got; for C hosts and C++ tests alike.
 *
 * A limit is given as the seconds that a step taking at most a fraction of
 * them on the build machine's own processor may run. Where the program runs
 * emulated (behind a test emulator: qemu-user, valgrind, a loader;
 * target_runner.sh names it in NOISETAP_EMULATED) or in a real-kernel guest
 * under TCG (NOISETAP_IN_GUEST, set by .ci/kernel/init), it may run twelve
 * times as long; in a sanitizer's build (NOISETAP_TEST_SANITIZED), four
 * times. Not a speed test: a limit is far above what the step takes anywhere. */
#ifndef NOISETAP_TESTS_WATCHDOG_H
#define NOISETAP_TESTS_WATCHDOG_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define NOISETAP_WATCHDOG_INLINE static inline
#else
#define NOISETAP_WATCHDOG_INLINE static
#endif
#ifdef __cplusplus
#define NOISETAP_WATCHDOG_NULL nullptr
#else
#define NOISETAP_WATCHDOG_NULL NULL
#endif

NOISETAP_WATCHDOG_INLINE unsigned watchdog_limit(unsigned native)
{
  unsigned factor = 1;
  const char *emulated = getenv("NOISETAP_EMULATED");
  const char *guest = getenv("NOISETAP_IN_GUEST");
  if ((emulated != NOISETAP_WATCHDOG_NULL && *emulated != '\0') ||
      (guest != NOISETAP_WATCHDOG_NULL && *guest != '\0'))
    factor = 12;
#ifdef NOISETAP_TEST_SANITIZED
  factor *= 4;
#endif
  return native * factor;
}

/* The bytes that read() has delivered to a process since it started (rchar
 * in /proc/PID/io: io names that file), as decimal digits in out (of size
 * at least 2); "?" where it cannot be read. Safe in a signal handler. */
NOISETAP_WATCHDOG_INLINE void watchdog_bytes_read(const char *io, char *out, size_t size)
{
  static const char key[] = "rchar: ";
  char text[512];
  ssize_t got;
  size_t k, n = 0;
  int fd = open(io, O_RDONLY);
  got = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
  if (fd >= 0)
    close(fd);
  text[got > 0 ? got : 0] = '\0';
  for (k = 0; got > 0 && text[k] != '\0'; k++) {
    size_t m = 0;
    while (key[m] != '\0' && text[k + m] == key[m])
      m++;
    if (key[m] == '\0') {
      for (k += m; text[k] >= '0' && text[k] <= '9' && n + 1 < size; k++)
        out[n++] = text[k];
      break;
    }
  }
  if (n == 0)
    out[n++] = '?';
  out[n] = '\0';
}

NOISETAP_WATCHDOG_INLINE void watchdog_write(const char *s)
{
  ssize_t w = write(2, s, strlen(s));
  (void)w;
}

/* What the program was doing, for watchdog_bark. */
NOISETAP_WATCHDOG_INLINE const char **watchdog_what(void)
{
  static const char *what = "";
  return &what;
}

NOISETAP_WATCHDOG_INLINE void watchdog_bark(int sig)
{
  char got[32];
  (void)sig;
  watchdog_bytes_read("/proc/self/io", got, sizeof got);
  watchdog_write(*watchdog_what());
  watchdog_write(": still running after the watchdog's limit, when read() had delivered ");
  watchdog_write(got);
  watchdog_write(" bytes to the process (its loader's reads included)\n");
  _exit(1);
}

/* For a program (a C host) whose whole run is a fill or two: it ends with
 * status 1 once it has run watchdog_limit(native) seconds, saying that it was
 * doing `what` and how many bytes read() had delivered to it. A fill that
 * has written over the program's memory may crash it first. */
NOISETAP_WATCHDOG_INLINE void watchdog_arm(unsigned native, const char *what)
{
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = watchdog_bark;
  sigemptyset(&sa.sa_mask);
  *watchdog_what() = what;
  sigaction(SIGALRM, &sa, NOISETAP_WATCHDOG_NULL);
  alarm(watchdog_limit(native));
}

#endif
