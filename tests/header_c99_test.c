/* A C99 host: the header compiles as strict C99 and the object links into a
 * C program. A zero-length request takes a null pointer; the shared host
 * check then fills and expects close to return 0, then -1. */
#include "consumers/host_check.h"

int main(void)
{
  randombytes(NULL, 0);
  return host_check() ? 0 : 1;
}
