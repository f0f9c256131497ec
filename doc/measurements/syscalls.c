/* syscalls: a fill that has to retry, then a close, for a tracer to show
 * which system calls the C library makes for the module's open, read, close
 * and sleep (strace -f natively, qemu-user's -strace for another target).
 * No descriptor is free for 1.5 s, so the fill fails to open the device
 * twice and sleeps after each; a thread then frees one. The markers FILL,
 * CLOSE and DONE are written with write(2), so they show in the trace. */
#define _POSIX_C_SOURCE 200809L
#include <noisetap.h>

#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

/* The last descriptor taken; the thread frees it. */
static atomic_int last;

static void *free_one_later(void *arg)
{
  struct timespec t = {1, 500000000};

  (void)arg;
  nanosleep(&t, NULL);
  close(atomic_load(&last));
  return NULL;
}

static int mark(const char *what)
{
  return write(1, what, strlen(what)) < 0 ? -1 : 0;
}

int main(void)
{
  struct rlimit few = {64, 64};
  unsigned char b[16];
  pthread_t t;
  int fd;

  if (setrlimit(RLIMIT_NOFILE, &few) != 0) {
    perror("setrlimit");
    return 1;
  }
  if (pthread_create(&t, NULL, free_one_later, NULL) != 0) {
    fprintf(stderr, "syscalls: pthread_create failed\n");
    return 1;
  }
  while ((fd = open("/dev/null", O_RDONLY)) >= 0)
    atomic_store(&last, fd);
  if (mark("FILL\n") != 0)
    return 1;
  randombytes(b, sizeof b);
  if (mark("CLOSE\n") != 0)
    return 1;
  randombytes_close();
  if (mark("DONE\n") != 0)
    return 1;
  pthread_join(t, NULL);
  return 0;
}
