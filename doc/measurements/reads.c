/* reads [US [SIZE:COUNT]...]: what a caught signal does to reads of
 * /dev/urandom on the running kernel. Under a SIGALRM every US microseconds
 * (100 by default), handled with SA_RESTART and then without, it makes COUNT
 * plain reads of SIZE bytes for each pair (1048576:200 4096:2000 by default)
 * and prints for each how many reads a signal arrived during, how many were
 * shortened, the fewest bytes a shortened one returned (and by how many),
 * and how many failed, with EINTR or otherwise. The kernel's release and page size come
 * first. The module is not involved: it hides short reads. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

/* A signal "during a read" is one the handler takes while in_read is set:
 * the read either ended early for it or had already begun. */
static volatile sig_atomic_t in_read, during, caught;

static void on_signal(int sig)
{
  (void)sig;
  caught++;
  if (in_read)
    during = 1;
}

static unsigned char buf[1 << 20];

static int parse_long(const char *s, char stop, long *n, const char **rest)
{
  char *end;

  if (*s < '0' || *s > '9')
    return 0;
  errno = 0;
  *n = strtol(s, &end, 10);
  if (errno != 0 || *end != stop || *n < 1)
    return 0;
  if (rest)
    *rest = end + 1;
  return 1;
}

static int usage(void)
{
  fprintf(stderr, "usage: reads [US [SIZE:COUNT]...]: US below 1000000, SIZE at most %zu, 16 pairs at most\n",
          sizeof buf);
  return 2;
}

static void measure(int fd, size_t size, long count, long us, int flags)
{
  long i, with_signal = 0, shortened = 0, at_fewest = 0, failed = 0, eintr = 0;
  ssize_t fewest = -1;

  caught = 0;
  for (i = 0; i < count; i++) {
    ssize_t n;

    during = 0;
    in_read = 1;
    n = read(fd, buf, size);
    in_read = 0;
    with_signal += during;
    if (n < 0) {
      failed++;
      eintr += errno == EINTR;
    } else if ((size_t)n < size) {
      shortened++;
      if (fewest < 0 || n < fewest) {
        fewest = n;
        at_fewest = 0;
      }
      at_fewest += n == fewest;
    }
  }
  printf("%s, a signal every %ld us: %ld reads of %zu bytes, a signal during %ld, %ld shortened",
         flags ? "SA_RESTART" : "no SA_RESTART", us, count, size, with_signal, shortened);
  if (shortened > 0)
    printf(" (fewest bytes %zd, by %ld)", fewest, at_fewest);
  printf(", %ld failed (%ld with EINTR); %ld signals caught\n", failed, eintr, (long)caught);
}

int main(int argc, char **argv)
{
  static const char *defaults[] = {"1048576:200", "4096:2000"};
  const char *const *pairs = defaults;
  long us = 100, sizes[16], counts[16];
  int npairs = 2, fd, k, p;
  struct utsname u;

  if (argc > 1 && (!parse_long(argv[1], '\0', &us, NULL) || us >= 1000000))
    return usage();
  if (argc > 2) {
    pairs = (const char *const *)argv + 2;
    npairs = argc - 2;
  }
  if (npairs > 16)
    return usage();
  for (p = 0; p < npairs; p++) {
    const char *rest = NULL;

    if (!parse_long(pairs[p], ':', &sizes[p], &rest) || sizes[p] > (long)sizeof buf ||
        !parse_long(rest, '\0', &counts[p], NULL))
      return usage();
  }

  fd = open("/dev/urandom", O_RDONLY);
  if (fd < 0) {
    perror("/dev/urandom");
    return 1;
  }
  if (uname(&u) == 0)
    printf("Linux %s %s, page size %ld\n", u.release, u.machine, sysconf(_SC_PAGESIZE));
  for (k = 0; k < 2; k++) {
    struct sigaction sa = {.sa_flags = k == 0 ? SA_RESTART : 0};
    struct itimerval every = {{0, 0}, {0, 0}}, off = {{0, 0}, {0, 0}};

    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, NULL);
    every.it_interval.tv_usec = every.it_value.tv_usec = (suseconds_t)us;
    setitimer(ITIMER_REAL, &every, NULL);
    for (p = 0; p < npairs; p++)
      measure(fd, (size_t)sizes[p], counts[p], us, sa.sa_flags);
    setitimer(ITIMER_REAL, &off, NULL);
  }
  return 0;
}
