/* A C99 host: the header compiles as C and the object links into a C program. */
#include <noisetap.h>

#include <stdio.h>

int main(void)
{
  unsigned char b[64] = {0};
  int first, second;

  randombytes(b, sizeof b);
  randombytes(NULL, 0);
  first = randombytes_close();
  second = randombytes_close();
  if (first != 0 || second != -1) {
    fprintf(stderr, "randombytes_close returned %d then %d, expected 0 then -1\n", first, second);
    return 1;
  }
  return 0;
}
