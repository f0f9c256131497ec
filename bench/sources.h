// The ways of filling a buffer that the benchmark compares: randombytes and
// what a user might reach for instead.
#pragma once

#include <cstddef>
#include <vector>

namespace bench {

constexpr std::size_t MiB = 1048576;

// Fills the n bytes at b.
using Fill = void (*)(unsigned char *b, std::size_t n);

struct Source {
  const char *name;
  Fill fill;
};

void fill_randombytes(unsigned char *b, std::size_t n);
// A read loop in 1 MiB chunks on one descriptor kept open and shared by
// every thread: what randombytes does, without its retries.
void fill_read_loop(unsigned char *b, std::size_t n);
// The same loop on a descriptor each thread opens for itself.
void fill_read_loop_own_fd(unsigned char *b, std::size_t n);
// The same loop on a dup() of the shared descriptor: a number of the
// thread's own, but the same open file. It tells apart a cost of sharing
// the descriptor table from a cost of sharing the open file.
void fill_read_loop_dup_fd(unsigned char *b, std::size_t n);
void fill_getrandom(unsigned char *b, std::size_t n);
void fill_open_read_close(unsigned char *b, std::size_t n);
void fill_arc4random_buf(unsigned char *b, std::size_t n);
void fill_random_device(unsigned char *b, std::size_t n); // four bytes a call
#ifdef NOISETAP_BENCH_OPENSSL
void fill_RAND_bytes(unsigned char *b, std::size_t n);
#endif

// The rows of the one-thread table, and of the thread table.
const std::vector<Source> &single_thread_sources();
const std::vector<Source> &thread_sources();

} // namespace bench
