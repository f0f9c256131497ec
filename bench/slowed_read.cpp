// The read of a slowed copy of the module, for showing that the bars catch a
// module a few per cent slower (bench/CMakeLists.txt renames the copy's
// reference to read to this function; the module itself is unchanged). Each
// read is followed by a busy wait of a share of the time the read took, so
// every row, at every size and thread count, is that share slower:
// NOISETAP_BENCH_SLOWDOWN per cent (3 unless set).

#include <sys/types.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cstdio>
#include <cstdlib>

namespace {

double share()
{
  static const double s = [] {
    const char *v = std::getenv("NOISETAP_BENCH_SLOWDOWN");
    if (v == nullptr)
      return 0.03;
    char *end = nullptr;
    const double percent = std::strtod(v, &end);
    if (end == v || *end != '\0' || !(percent >= 0)) {
      std::fprintf(stderr, "NOISETAP_BENCH_SLOWDOWN=%s: not a share in per cent\n", v);
      std::exit(2);
    }
    return percent / 100;
  }();
  return s;
}

// The cost of the two clock reads around a read, which the wait leaves out:
// a 32-byte read is short enough that they would otherwise add a per cent
// or two of their own.
unsigned long long clock_cost()
{
  static const unsigned long long c = [] {
    const unsigned long long t0 = __rdtsc();
    for (int k = 0; k < 999; ++k)
      (void)__rdtsc();
    return 2 * (__rdtsc() - t0) / 1000;
  }();
  return c;
}

} // namespace

extern "C" ssize_t noisetap_slowed_read(int fd, void *b, size_t n)
{
  const double s = share();
  const unsigned long long c = clock_cost();
  const unsigned long long t0 = __rdtsc();
  const ssize_t r = read(fd, b, n);
  const unsigned long long t1 = __rdtsc();
  const auto wait = static_cast<unsigned long long>(s * static_cast<double>(t1 - t0));
  if (wait > c)
    while (__rdtsc() - t1 < wait - c) {
    }
  return r;
}
