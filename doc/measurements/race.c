/* race [TRIALS]: how often two first calls made at once both open the
 * device. In each trial (10000 by default) two threads wait for each other,
 * then call randombytes(NULL, 0) together; the trial counts when more than
 * one descriptor is open on /dev/urandom afterwards. Every descriptor on the
 * device is closed before the next trial. */
#define _POSIX_C_SOURCE 200809L
#include <noisetap.h>

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_int ready;

static void *first_call(void *arg)
{
  (void)arg;
  atomic_fetch_add(&ready, 1);
  while (atomic_load(&ready) < 2)
    ; /* spin, so that both calls start as close together as they can */
  randombytes(NULL, 0);
  return NULL;
}

/* The number of descriptors open on /dev/urandom; closes them if asked,
 * once the directory that lists them is read. */
static int urandom_fds(int close_them)
{
  int found[64], n = 0, i;
  DIR *dir = opendir("/proc/self/fd");
  struct dirent *e;
  int dir_fd;

  if (dir == NULL)
    return -1;
  dir_fd = dirfd(dir);
  if (dir_fd < 0) {
    closedir(dir);
    return -1;
  }
  /* cppcheck-suppress readdirCalled ; one thread reads this directory, and
   * glibc deprecates readdir_r */
  while ((e = readdir(dir)) != NULL) {
    char target[64];
    ssize_t len = readlinkat(dir_fd, e->d_name, target, sizeof target - 1);

    if (len <= 0)
      continue;
    target[len] = '\0';
    if (strcmp(target, "/dev/urandom") == 0 && n < 64)
      found[n++] = (int)strtol(e->d_name, NULL, 10);
  }
  closedir(dir);
  for (i = 0; close_them && i < n; i++)
    close(found[i]);
  return n;
}

int main(int argc, char **argv)
{
  long trials = 10000, i, left = 0;

  if (argc > 1) {
    char *end;

    errno = 0;
    trials = strtol(argv[1], &end, 10);
    if (argc > 2 || errno != 0 || *end != '\0' || trials < 1) {
      fprintf(stderr, "usage: race [TRIALS]\n");
      return 2;
    }
  }
  for (i = 0; i < trials; i++) {
    pthread_t a, b;

    atomic_store(&ready, 0);
    if (pthread_create(&a, NULL, first_call, NULL) != 0 ||
        pthread_create(&b, NULL, first_call, NULL) != 0) {
      fprintf(stderr, "race: pthread_create failed\n");
      return 1;
    }
    pthread_join(a, NULL);
    pthread_join(b, NULL);
    if (urandom_fds(0) > 1)
      left++;
    randombytes_close();
    urandom_fds(1);
  }
  printf("%ld of %ld trials left a descriptor behind\n", left, trials);
  return 0;
}
