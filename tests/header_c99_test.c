/* A C99 host: the header compiles as strict C99 and the object links into a
 * C program. A zero-length request takes a null pointer; the shared host
 * check then fills and expects close to return 0, then -1. A fill that hangs
 * ends the run after the watchdog's limit, saying so (watchdog.h). */
#define _POSIX_C_SOURCE 200809L
#include "consumers/host_check.h"
#include "watchdog.h"

/* The functions' exact types, as the header declares them: a redeclaration
 * that conflicts with the header's is an error, so a prototype that changed
 * but kept the names fails here (header_cxx_test.cpp pins the linkage too,
 * and a declaration without a prototype, which C takes as compatible).
 * Left out below C99, whose compile must fail on the header's own long long
 * alone. */
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
void randombytes(unsigned char *x, unsigned long long xlen); /* NOLINT(readability-redundant-declaration) */
int randombytes_close(void);                                /* NOLINT(readability-redundant-declaration) */
#endif

int main(void)
{
  watchdog_arm(5, "header_c99_test: randombytes(NULL, 0), then host_check's fill of 3 MiB + 7 bytes");
  randombytes(NULL, 0);
  return host_check() ? 0 : 1;
}
