// randombytes and randombytes_close against scripted system calls: every
// retry and result path, with each call and its arguments checked.

#include "child.h"
#include "fake_posix.h"
#include "noisetap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MiB = 1048576;

// A buffer with guard bytes on both sides, to show that nothing outside
// the requested range is written.
class Guarded {
 public:
  explicit Guarded(std::size_t n) : mem_(n + 2 * guard, fill) {}
  unsigned char *data() { return mem_.data() + guard; }
  std::size_t size() const { return mem_.size() - 2 * guard; }

  // The buffer holds the device's first size() bytes, the guards are intact.
  testing::AssertionResult holds_device_stream() const
  {
    for (std::size_t k = 0; k < guard; ++k)
      if (mem_[k] != fill || mem_[mem_.size() - 1 - k] != fill)
        return testing::AssertionFailure() << "guard byte " << k << " overwritten";
    for (std::size_t k = 0; k < size(); ++k)
      if (mem_[guard + k] != fake::device_byte(k))
        return testing::AssertionFailure() << "byte " << k << " is not device byte " << k;
    return testing::AssertionSuccess();
  }

 private:
  static constexpr std::size_t guard = 64;
  static constexpr unsigned char fill = 0x5A;
  std::vector<unsigned char> mem_;
};

// The calls as text, the expected ones made with the defaults.
std::string open_call(long result, const std::string &path = "/dev/urandom", int flags = O_RDONLY)
{
  return "open(" + path + ", " + (flags == O_RDONLY ? std::string("O_RDONLY") : std::to_string(flags)) +
         ")=" + std::to_string(result);
}
std::string read_call(int fd, std::size_t at, std::size_t count, long result)
{
  return "read(" + std::to_string(fd) + ", +" + std::to_string(at) + ", " +
         std::to_string(count) + ")=" + std::to_string(result);
}
std::string close_call(int fd, int result)
{
  return "close(" + std::to_string(fd) + ")=" + std::to_string(result);
}
std::string sleep_call(unsigned seconds) { return "sleep(" + std::to_string(seconds) + ")"; }
const std::string sleep1 = sleep_call(1);

// The recorded calls as text; read buffers as offsets from base.
std::vector<std::string> trace(const unsigned char *base = nullptr)
{
  std::vector<std::string> out;
  for (const fake::Call &c : fake::calls()) {
    switch (c.op) {
    case fake::Op::open:
      out.push_back(open_call(c.result, c.path, c.flags));
      break;
    case fake::Op::read:
      out.push_back(read_call(c.fd, static_cast<std::size_t>(c.buf - base), c.count, c.result));
      break;
    case fake::Op::close:
      out.push_back(close_call(c.fd, static_cast<int>(c.result)));
      break;
    case fake::Op::sleep:
      out.push_back(sleep_call(c.seconds));
      break;
    }
  }
  return out;
}

// randombytes, watched by the fake: a fill that is handed more bytes than it
// asks for, or that makes more calls than any script here needs, is stopped
// with an account of it (fake_posix.h).
void fill(unsigned char *x, unsigned long long len)
{
  fake::watch(x, len);
  randombytes(x, len);
}

// The limit of a row of a table, each of which takes milliseconds (child.h).
std::chrono::seconds row_limit() { return child::watchdog(std::chrono::seconds(5)); }

// Each test starts with the module Closed and the fake armed.
class Seam : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override
  {
    reset();
    fake::disarm();
  }
  static void reset()
  {
    fake::arm();
    (void)randombytes_close();
    fake::arm();
  }
};

TEST_F(Seam, OpenIsRetriedOnceASecondUntilItSucceeds)
{
  struct Case {
    const char *name;
    std::deque<int> opens;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"first open succeeds", {3}, {open_call(3), read_call(3, 0, 16, 16)}},
      {"one failure", {-1, 4}, {open_call(-1), sleep1, open_call(4), read_call(4, 0, 16, 16)}},
      {"three failures",
       {-1, -1, -1, 5},
       {open_call(-1), sleep1, open_call(-1), sleep1, open_call(-1), sleep1, open_call(5),
        read_call(5, 0, 16, 16)}},
      {"descriptor 0 is a descriptor", {0}, {open_call(0), read_call(0, 0, 16, 16)}},
  };
  child::Rows rows(row_limit());
  for (const Case &c : cases) {
    rows.run(c.name, [&c] {
      reset();
      fake::Script script;
      script.opens = c.opens;
      fake::arm(script);
      Guarded buf(16);
      fill(buf.data(), buf.size());
      EXPECT_EQ(trace(buf.data()), c.expected);
      EXPECT_TRUE(buf.holds_device_stream());
    });
  }
  rows.wait();
}

TEST_F(Seam, ReadsAreCappedAt1048576Bytes)
{
  struct Case {
    std::size_t len;
    std::vector<std::size_t> reads;
  };
  const std::vector<Case> cases = {
      {1, {1}},
      {MiB - 1, {MiB - 1}},
      {MiB, {MiB}},
      {MiB + 1, {MiB, 1}},
      {2 * MiB, {MiB, MiB}},
      {3 * MiB + 5, {MiB, MiB, MiB, 5}},
  };
  child::Rows rows(row_limit());
  for (const Case &c : cases) {
    rows.run("length " + std::to_string(c.len), [&c] {
      reset();
      fake::arm();
      std::vector<std::string> expected = {open_call(3)};
      std::size_t at = 0;
      for (std::size_t n : c.reads) {
        expected.push_back(read_call(3, at, n, static_cast<long>(n)));
        at += n;
      }
      Guarded buf(c.len);
      fill(buf.data(), buf.size());
      EXPECT_EQ(trace(buf.data()), expected);
      EXPECT_TRUE(buf.holds_device_stream());
    });
  }
  rows.wait();
}

TEST_F(Seam, ShortEmptyAndFailedReadsResumeWhereTheyLeftOff)
{
  struct Case {
    const char *name;
    std::size_t len;
    std::deque<long> reads;
    std::vector<std::string> expected; // after the open
  };
  const std::vector<Case> cases = {
      {"short read", 10, {4}, {read_call(3, 0, 10, 4), read_call(3, 4, 6, 6)}},
      {"empty read", 10, {0}, {read_call(3, 0, 10, 0), sleep1, read_call(3, 0, 10, 10)}},
      {"failed read", 10, {-1}, {read_call(3, 0, 10, -1), sleep1, read_call(3, 0, 10, 10)}},
      {"a byte at a time",
       4,
       {1, 1, 1, 1},
       {read_call(3, 0, 4, 1), read_call(3, 1, 3, 1), read_call(3, 2, 2, 1),
        read_call(3, 3, 1, 1)}},
      {"failures between short reads",
       10,
       {3, 0, -1, 1, 0},
       {read_call(3, 0, 10, 3), read_call(3, 3, 7, 0), sleep1, read_call(3, 3, 7, -1), sleep1,
        read_call(3, 3, 7, 1), read_call(3, 4, 6, 0), sleep1, read_call(3, 4, 6, 6)}},
      {"short read of a full chunk asks for a full chunk again",
       MiB + 10,
       {5},
       {read_call(3, 0, MiB, 5), read_call(3, 5, MiB, MiB), read_call(3, MiB + 5, 5, 5)}},
      {"failure after a full chunk",
       MiB + 1,
       {fake::full, -1},
       {read_call(3, 0, MiB, MiB), read_call(3, MiB, 1, -1), sleep1, read_call(3, MiB, 1, 1)}},
  };
  child::Rows rows(row_limit());
  for (const Case &c : cases) {
    rows.run(c.name, [&c] {
      reset();
      fake::Script script;
      script.reads = c.reads;
      fake::arm(script);
      Guarded buf(c.len);
      fill(buf.data(), buf.size());
      std::vector<std::string> expected = {open_call(3)};
      expected.insert(expected.end(), c.expected.begin(), c.expected.end());
      EXPECT_EQ(trace(buf.data()), expected);
      EXPECT_TRUE(buf.holds_device_stream());
    });
  }
  rows.wait();
}

TEST_F(Seam, ZeroLengthOpensWhenClosedAndDoesNothingWhenOpen)
{
  fake::Script script;
  script.opens = {-1, 3};
  fake::arm(script);
  fill(nullptr, 0);
  EXPECT_EQ(trace(), (std::vector<std::string>{open_call(-1), sleep1, open_call(3)}));

  fake::arm();
  fill(nullptr, 0);
  EXPECT_TRUE(fake::calls().empty());

  // The descriptor opened by the empty request serves the next one.
  Guarded buf(8);
  fill(buf.data(), buf.size());
  EXPECT_EQ(trace(buf.data()), (std::vector<std::string>{read_call(3, 0, 8, 8)}));
}

TEST_F(Seam, OneOpenServesEveryLaterFill)
{
  fake::Script script;
  script.opens = {0};
  fake::arm(script);
  std::size_t reads = 0;
  for (std::size_t len : {std::size_t{1}, MiB, MiB + 1, std::size_t{0}, 5 * MiB - 3}) {
    std::vector<unsigned char> buf(len);
    fill(buf.data(), len);
    reads += (len + MiB - 1) / MiB;
  }
  EXPECT_EQ(fake::count(fake::Op::open), 1u);
  EXPECT_EQ(fake::count(fake::Op::read), reads);
  EXPECT_EQ(fake::count(fake::Op::sleep), 0u);
  for (const fake::Call &c : fake::calls()) {
    if (c.op == fake::Op::read) {
      EXPECT_EQ(c.fd, 0);
    }
  }
}

TEST_F(Seam, CloseBeforeAnyFillReturnsMinusOneWithoutASystemCall)
{
  EXPECT_EQ(randombytes_close(), -1);
  EXPECT_TRUE(fake::calls().empty());
}

TEST_F(Seam, CloseAfterAFillReturnsZeroOnceAndTheNextFillReopens)
{
  fake::Script script;
  script.opens = {0, 6};
  fake::arm(script);
  unsigned char b[4];
  fill(b, sizeof b);
  EXPECT_EQ(randombytes_close(), 0);
  EXPECT_EQ(randombytes_close(), -1);
  fill(b, sizeof b);
  EXPECT_EQ(randombytes_close(), 0);
  EXPECT_EQ(trace(b), (std::vector<std::string>{open_call(0), read_call(0, 0, 4, 4),
                                                 close_call(0, 0), open_call(6),
                                                 read_call(6, 0, 4, 4), close_call(6, 0)}));
}

TEST_F(Seam, FailedCloseReturnsMinusOneAndForgetsTheDescriptor)
{
  fake::Script script;
  script.opens = {3, 4};
  script.closes = {-1};
  fake::arm(script);
  unsigned char b[4];
  fill(b, sizeof b);
  EXPECT_EQ(randombytes_close(), -1);
  // The number is gone: no second close of it, and the next fill reopens.
  EXPECT_EQ(randombytes_close(), -1);
  fill(b, sizeof b);
  EXPECT_EQ(trace(b), (std::vector<std::string>{open_call(3), read_call(3, 0, 4, 4),
                                                 close_call(3, -1), open_call(4),
                                                 read_call(4, 0, 4, 4)}));
}

// Address space that nothing may touch: any access faults.
class Reservation {
 public:
  explicit Reservation(std::size_t n) : n_(n)
  {
    // cppcheck-suppress invalidFunctionArg ; -1 is the descriptor an anonymous mapping takes
    p_ = mmap(nullptr, n_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~Reservation()
  {
    if (p_ != MAP_FAILED)
      munmap(p_, n_);
  }
  Reservation(const Reservation &) = delete;
  Reservation &operator=(const Reservation &) = delete;
  unsigned char *data() const { return p_ == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p_); }

 private:
  std::size_t n_;
  void *p_;
};

TEST_F(Seam, LengthsBeyond32BitsAreCountedIn64Bits)
{
  // The fake's reads report their count without writing, so the buffer is
  // only address space: the whole range on a 64-bit target; on a 32-bit one,
  // which has no 4 GiB to give, what it has, the pointers then wrapping
  // around the address space as the module advances them. What it has is
  // the largest power of two up to 1 GiB that it maps in one piece (512 MiB
  // under qemu-mipsel 7.2).
  std::size_t span = sizeof(void *) == 8 ? static_cast<std::size_t>((1ULL << 32) + 2 * MiB)
                                         : std::size_t{1} << 30;
  std::optional<Reservation> reserved(std::in_place, span);
  while (reserved->data() == nullptr && sizeof(void *) == 4 && span > MiB)
    reserved.emplace(span /= 2);
  unsigned char *base = reserved->data();
  ASSERT_NE(base, nullptr) << "cannot reserve " << span << " bytes of address space";

  child::Rows rows(row_limit());
  for (unsigned long long len : {1ULL << 32, (1ULL << 32) + 1, (1ULL << 32) + MiB + 7}) {
    rows.run("length " + std::to_string(len), [base, len] {
      fake::Script script;
      script.touch_memory = false;
      fake::arm(script);
      fill(base, len);

      EXPECT_EQ(fake::delivered(), len);
      EXPECT_EQ(fake::count(fake::Op::read), (len + MiB - 1) / MiB);
      EXPECT_EQ(fake::count(fake::Op::sleep), 0u);
      // Offsets in the pointer's width: modulo 2^32 on a 32-bit target.
      unsigned long long at = 0;
      for (const fake::Call &c : fake::calls()) {
        if (c.op != fake::Op::read)
          continue;
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(c.buf) - reinterpret_cast<std::uintptr_t>(base),
                  static_cast<std::uintptr_t>(at));
        ASSERT_EQ(c.count, std::min<unsigned long long>(len - at, MiB));
        at += c.count;
      }
    });
  }
  rows.wait();
}

} // namespace
