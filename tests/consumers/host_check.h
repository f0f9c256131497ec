/* The check every consumer host runs: fill 3 MiB + 7 bytes, then close
 * twice. Returns 1 on success, after saying what went wrong otherwise. */
#include <noisetap.h>

#include <stdio.h>
#include <stdlib.h>

static int host_check(void)
{
  const size_t n = 3 * 1048576 + 7;
  unsigned char *buf = (unsigned char *)calloc(n, 1);
  size_t i, zero_tail = 0;
  int first, second;

  if (!buf)
    return 0;
  randombytes(buf, n);
  /* 64 zero bytes at the end of a random fill mean it stopped short. */
  for (i = n - 64; i < n; i++)
    zero_tail += buf[i] == 0;
  free(buf);
  first = randombytes_close();
  second = randombytes_close();
  if (zero_tail == 64 || first != 0 || second != -1) {
    fprintf(stderr, "zero tail %zu, close results %d and %d\n", zero_tail, first, second);
    return 0;
  }
  return 1;
}
