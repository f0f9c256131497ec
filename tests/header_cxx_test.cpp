// The C++ twin of header_c99_test.c: the header compiles as strict C++ of
// each standard from C++11 on, and its extern "C" block binds the C names.
#include "consumers/host_check.h"

int main()
{
  randombytes(nullptr, 0);
  return host_check() ? 0 : 1;
}
