/* retries [US [restart | block]]: with no free descriptor for 2.5 seconds,
 * how often a 16-byte fill tries to open the device, under a caught SIGALRM
 * every US microseconds (0, the default: none). The signal is handled
 * without SA_RESTART, with it (restart), or blocked during the fill (block).
 * Linked with -Wl,--wrap=open, so that the module's calls of open are
 * counted on their way to the C library's. */
#define _POSIX_C_SOURCE 200809L
#include <noisetap.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

int __real_open(const char *path, int flags, ...);
int __wrap_open(const char *path, int flags, ...);

static atomic_long opens;

/* The module opens read-only: no mode argument to pass on. */
int __wrap_open(const char *path, int flags, ...)
{
  atomic_fetch_add(&opens, 1);
  return __real_open(path, flags);
}

/* The last descriptor taken; the thread frees it. */
static atomic_int last;

static void *free_one_later(void *arg)
{
  struct timespec t = {2, 500000000};

  (void)arg;
  nanosleep(&t, NULL);
  close(atomic_load(&last));
  return NULL;
}

static void on_alarm(int sig) { (void)sig; }

int main(int argc, char **argv)
{
  const char *how = argc > 2 ? argv[2] : "handled";
  long us = 0;
  struct rlimit few = {64, 64};
  struct sigaction sa = {.sa_flags = 0};
  struct itimerval every = {{0, 0}, {0, 0}}, off = {{0, 0}, {0, 0}};
  sigset_t alarm, old;
  pthread_t freer;
  unsigned char buf[16];
  int fd;

  if (argc > 1) {
    char *end;

    errno = 0;
    us = strtol(argv[1], &end, 10);
    if (errno != 0 || *end != '\0' || us < 0 || us >= 1000000)
      us = -1;
  }
  if (us < 0 || argc > 3 ||
      (argc > 2 && strcmp(how, "restart") != 0 && strcmp(how, "block") != 0)) {
    fprintf(stderr, "usage: retries [US [restart | block]]\n");
    return 2;
  }

  if (setrlimit(RLIMIT_NOFILE, &few) != 0) {
    perror("setrlimit");
    return 1;
  }
  /* The signals go to the filling thread, not to the one that frees. */
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &old);
  if (pthread_create(&freer, NULL, free_one_later, NULL) != 0) {
    fprintf(stderr, "retries: pthread_create failed\n");
    return 1;
  }
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  while ((fd = __real_open("/dev/null", O_RDONLY)) >= 0)
    atomic_store(&last, fd);

  sa.sa_handler = on_alarm;
  sa.sa_flags = strcmp(how, "restart") == 0 ? SA_RESTART : 0;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, NULL);
  if (us > 0) {
    every.it_interval.tv_usec = every.it_value.tv_usec = (suseconds_t)us;
    setitimer(ITIMER_REAL, &every, NULL);
  }
  if (strcmp(how, "block") == 0)
    pthread_sigmask(SIG_BLOCK, &alarm, NULL);
  randombytes(buf, sizeof buf);
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  setitimer(ITIMER_REAL, &off, NULL);
  pthread_join(freer, NULL);
  printf("%ld tries to open the device (a signal every %ld us, %s)\n", atomic_load(&opens), us,
         how);
  return 0;
}
