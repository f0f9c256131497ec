/* reads: what a caught signal does to reads of /dev/urandom on the running
 * kernel. Under a signal every 100 microseconds (SA_RESTART, then without),
 * makes 200 reads of 1048576 bytes and 2000 of 4096, and prints per size
 * how many were shortened, the fewest bytes a shortened read returned and how
 * many failed with EINTR. Build it with the target's compiler and run it
 * through .ci/kernel/launch (CONTRIBUTING.md, "Real kernels"). */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

static volatile sig_atomic_t caught;
static void on_signal(int sig) { (void)sig; caught++; }
static char buf[1048576];

static void measure(int fd, size_t size, int count, int flags)
{
  long shortened = 0, eintr = 0, fewest = -1;
  caught = 0;
  for (int i = 0; i < count; i++) {
    ssize_t n = read(fd, buf, size);
    if (n < 0 && errno == EINTR)
      eintr++;
    else if (n >= 0 && (size_t)n < size) {
      shortened++;
      if (fewest < 0 || n < fewest)
        fewest = n;
    }
  }
  printf("%s reads of %zu: %d, shortened %ld (fewest bytes %ld), EINTR %ld, signals %ld\n",
         flags ? "SA_RESTART" : "no SA_RESTART", size, count, shortened, fewest, eintr,
         (long)caught);
}

int main(void)
{
  int fd = open("/dev/urandom", O_RDONLY);
  if (fd < 0)
    return perror("/dev/urandom"), 1;
  for (int k = 0; k < 2; k++) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sa.sa_flags = k == 0 ? SA_RESTART : 0;
    sigaction(SIGALRM, &sa, NULL);
    struct itimerval every = {{0, 100}, {0, 100}};
    setitimer(ITIMER_REAL, &every, NULL);
    measure(fd, sizeof buf, 200, sa.sa_flags);
    measure(fd, 4096, 2000, sa.sa_flags);
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
  }
  return 0;
}
