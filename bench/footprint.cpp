#include "footprint.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// This program's allocator is glibc's, counted: every allocation function
// forwards to glibc's own entry point after counting the call.
extern "C" {
void *__libc_malloc(std::size_t n);
void *__libc_calloc(std::size_t k, std::size_t n);
void *__libc_realloc(void *p, std::size_t n);
void *__libc_memalign(std::size_t align, std::size_t n);
void __libc_free(void *p);
}

namespace {
std::atomic<unsigned long> allocations{0};
void count() { allocations.fetch_add(1, std::memory_order_relaxed); }
} // namespace

extern "C" {
void *malloc(std::size_t n)
{
  count();
  return __libc_malloc(n);
}
void *calloc(std::size_t k, std::size_t n)
{
  count();
  return __libc_calloc(k, n);
}
void *realloc(void *p, std::size_t n)
{
  count();
  return __libc_realloc(p, n);
}
void *memalign(std::size_t align, std::size_t n)
{
  count();
  return __libc_memalign(align, n);
}
void *aligned_alloc(std::size_t align, std::size_t n)
{
  count();
  return __libc_memalign(align, n);
}
int posix_memalign(void **p, std::size_t align, std::size_t n)
{
  count();
  *p = __libc_memalign(align, n);
  return *p ? 0 : ENOMEM;
}
void free(void *p) { __libc_free(p); }
}

namespace bench {

unsigned long allocations_in_call(Fill fill, unsigned char *b, std::size_t n)
{
  const unsigned long before = allocations.load();
  fill(b, n);
  return allocations.load() - before;
}

namespace {

constexpr std::size_t stack_size = 1 << 20;
constexpr unsigned char paint = 0xA5;

struct Probe {
  Fill fill;
  std::size_t n;
  unsigned char *buf;
  unsigned char *stack_low;
  std::size_t depth;
};

// Paints the stack from its low end to just below this function's own
// frame. Its caller's next call then runs over painted bytes from a depth
// of at most 64 bytes below this frame's base.
__attribute__((noinline)) void paint_below_here(unsigned char *low)
{
  auto *frame = static_cast<unsigned char *>(__builtin_frame_address(0));
  for (volatile unsigned char *q = low; q < frame - 64; ++q)
    *q = paint;
}

__attribute__((noinline)) void *probe(void *arg)
{
  Probe &p = *static_cast<Probe *>(arg);
  p.fill(p.buf, p.n); // one-time work (an open, a generator's set-up) first
  auto *here = static_cast<unsigned char *>(__builtin_frame_address(0));
  paint_below_here(p.stack_low);
  p.fill(p.buf, p.n);
  unsigned char *low = p.stack_low;
  while (low < here && *low == paint)
    ++low;
  p.depth = static_cast<std::size_t>(here - low);
  return nullptr;
}

} // namespace

std::size_t stack_of_call(Fill fill, std::size_t n)
{
  // cppcheck-suppress invalidFunctionArg ; -1 is the descriptor an anonymous mapping takes
  void *stack = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED)
    return 0;
  std::vector<unsigned char> buf(n);
  Probe p{fill, n, buf.data(), static_cast<unsigned char *>(stack), 0};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t t;
  if (pthread_attr_setstack(&attr, stack, stack_size) == 0 && pthread_create(&t, &attr, probe, &p) == 0)
    pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  munmap(stack, stack_size);
  return p.depth;
}

} // namespace bench
