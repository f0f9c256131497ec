// The C++ twin of header_c99_test.c: the header compiles as strict C++ of
// each standard from C++11 on, and its extern "C" block binds the C names.
#include "consumers/host_check.h"
#include "watchdog.h"

// The functions' exact types and their C linkage, as the header declares
// them: a redeclaration with C linkage conflicts with a declaration of
// another type or of C++ linkage, and the types are compared whole (with
// noexcept, a part of the type from C++17 on). Left out below C++11, whose
// compile must fail on the header's own long long alone.
#if __cplusplus >= 201103L
#include <type_traits>

extern "C" void randombytes(unsigned char *x, unsigned long long xlen); // NOLINT(readability-redundant-declaration)
extern "C" int randombytes_close(void);                                // NOLINT(readability-redundant-declaration)
static_assert(std::is_same<decltype(&randombytes), void (*)(unsigned char *, unsigned long long)>::value,
              "randombytes is not void (unsigned char *, unsigned long long)");
static_assert(std::is_same<decltype(&randombytes_close), int (*)(void)>::value,
              "randombytes_close is not int (void)");
#endif

int main()
{
  watchdog_arm(5, "header_cxx_test: randombytes(nullptr, 0), then host_check's fill of 3 MiB + 7 bytes");
  randombytes(nullptr, 0);
  return host_check() ? 0 : 1;
}
