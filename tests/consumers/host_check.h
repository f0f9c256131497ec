/* The check every consumer host runs: the header's version macros agree
 * with each other (and with EXPECTED_VERSION, when the build defines it from
 * the package's version); a fill of 3 MiB + 7 bytes completes; close returns
 * 0, then -1. Returns 1 on success, after saying what went wrong otherwise. */
#include <noisetap.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HOST_STR(x) #x
#define HOST_XSTR(x) HOST_STR(x)

static int host_check(void)
{
  static const char parts[] = HOST_XSTR(NOISETAP_VERSION_MAJOR) "." HOST_XSTR(
      NOISETAP_VERSION_MINOR) "." HOST_XSTR(NOISETAP_VERSION_PATCH);
  const size_t n = 3 * 1048576 + 7;
  unsigned char *buf;
  size_t i, zero_tail = 0;
  int first, second;

  if (strcmp(parts, NOISETAP_VERSION_STRING) != 0) {
    fprintf(stderr, "version %s, but its parts say %s\n", NOISETAP_VERSION_STRING, parts);
    return 0;
  }
#ifdef EXPECTED_VERSION
  if (strcmp(EXPECTED_VERSION, NOISETAP_VERSION_STRING) != 0) {
    /* cppcheck tries EXPECTED_VERSION as 1, where the build gives a string. */
    /* cppcheck-suppress invalidPrintfArgType_s */
    fprintf(stderr, "header version %s, package version %s\n", NOISETAP_VERSION_STRING,
            EXPECTED_VERSION);
    return 0;
  }
#endif

  /* The cast makes the same lines C++ as well (header_cxx_test.cpp). */
  /* cppcheck-suppress cstyleCast */
  buf = (unsigned char *)calloc(n, 1);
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
