/* hexbytes N: prints N random bytes from noisetap in hexadecimal. */
#include <noisetap.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

static int parse_count(const char *s, unsigned long long *n)
{
  char *end;

  if (*s < '0' || *s > '9') /* strtoull would accept a sign or blanks */
    return 0;
  errno = 0;
  *n = strtoull(s, &end, 10);
  return errno == 0 && *end == '\0';
}

int main(int argc, char **argv)
{
  unsigned char buf[4096];
  unsigned long long n;

  if (argc != 2 || !parse_count(argv[1], &n)) {
    fprintf(stderr, "usage: hexbytes N\nprints N random bytes in hexadecimal\n");
    return 2;
  }

  while (n > 0) {
    size_t len = n < sizeof buf ? (size_t)n : sizeof buf;
    size_t i;

    randombytes(buf, len); /* never fails; waits if the device is unavailable */
    for (i = 0; i < len; i++)
      printf("%02x", buf[i]);
    n -= len;
  }
  putchar('\n');

  randombytes_close(); /* 0, or -1 when N was 0 and nothing was opened */
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
