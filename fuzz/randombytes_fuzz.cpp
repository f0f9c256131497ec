// libFuzzer target: drives randombytes and randombytes_close through the
// link-time fake of open, read, close and sleep, with lengths and scripted
// results taken from the input, and checks every call against a model.
//
// The input is a sequence of commands, one byte each (its value mod 4)
// followed by its operands:
//   0 a b c  fill a length made from a, b and c (near 0, 1 MiB or 2 MiB
//            when a's top bit is set, else below 16 KiB)
//   1 r      queue a read result: 0 empty, 1 failure, 2 full, else short
//   2        queue a failed open
//   3 r      close; close() fails when r is odd
// Commands run in order; queued results are used by later fills.

#include "fake_posix.h"
#include "noisetap.h"

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t MiB = 1048576;
constexpr std::size_t guard = 32;
constexpr unsigned char guard_fill = 0xC3;

void check(bool ok, const char *what)
{
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

struct Input {
  const std::uint8_t *p;
  std::size_t n;
  bool take(std::uint8_t &b)
  {
    if (n == 0)
      return false;
    b = *p++;
    --n;
    return true;
  }
};

std::size_t length_from(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
  if (a & 0x80) {
    long base = static_cast<long>((a & 0x03) % 3) * static_cast<long>(MiB);
    long near = base + static_cast<long>(b) - 128;
    return near < 0 ? 0 : static_cast<std::size_t>(near);
  }
  return (static_cast<std::size_t>(b) << 8 | c) & 0x3FFF;
}

long read_action(std::uint8_t r)
{
  if (r == 0)
    return 0;
  if (r == 1)
    return -1;
  if (r == 2)
    return fake::full;
  unsigned k = r - 3u;
  return static_cast<long>(k % 16 + 1) << (k / 16 * 2); // 1 byte to 16 GiB
}

struct Model {
  bool open = false;
  int fd = -1;
};

// Checks the calls made by one fill of len bytes at base, from call first on.
void check_fill(Model &m, std::size_t first, const unsigned char *base, std::size_t len)
{
  const std::vector<fake::Call> &calls = fake::calls();
  std::size_t k = first;
  auto next_is_sleep = [&] {
    check(k < calls.size() && calls[k].op == fake::Op::sleep && calls[k].seconds == 1,
          "each failure is followed by sleep(1)");
    ++k;
  };

  if (!m.open) {
    for (;;) {
      check(k < calls.size() && calls[k].op == fake::Op::open, "a closed module opens");
      check(calls[k].path == "/dev/urandom" && calls[k].flags == O_RDONLY,
            "open(\"/dev/urandom\", O_RDONLY)");
      int rc = static_cast<int>(calls[k++].result);
      if (rc != -1) {
        m.open = true;
        m.fd = rc;
        break;
      }
      next_is_sleep();
    }
  }

  // The walk ends exactly at len: each count is checked against what is
  // left, and the fake reports no more than a count. A fill that stops short
  // fails in the walk, one that reads on fails after it.
  std::size_t done = 0;
  while (done < len) {
    check(k < calls.size() && calls[k].op == fake::Op::read, "reads until every byte is in");
    const fake::Call &c = calls[k++];
    check(c.fd == m.fd, "reads use the open descriptor");
    check(c.buf == base + done, "each read starts behind the bytes already in");
    check(c.count == std::min(len - done, MiB), "each read asks for the rest, capped at 1 MiB");
    if (c.result < 1)
      next_is_sleep();
    else
      done += static_cast<std::size_t>(c.result);
  }
  check(k == calls.size(), "no further calls");
}

void check_close(Model &m, std::uint8_t r)
{
  const std::size_t first = fake::calls().size();
  int scripted = (r & 1) ? -1 : 0;
  if (m.open)
    fake::script().closes.push_back(scripted);
  int rc = randombytes_close();
  const std::vector<fake::Call> &calls = fake::calls();
  if (m.open) {
    check(calls.size() == first + 1 && calls[first].op == fake::Op::close &&
              calls[first].fd == m.fd,
          "close is called once, on the open descriptor");
    check(rc == scripted, "randombytes_close reports close's result as 0 or -1");
  } else {
    check(calls.size() == first, "nothing to close makes no call");
    check(rc == -1, "nothing to close returns -1");
  }
  m = Model{};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  fake::arm();
  (void)randombytes_close();
  fake::arm();

  Model m;
  Input in{data, size};
  std::uint8_t op = 0, a = 0, b = 0, c = 0;
  while (in.take(op)) {
    switch (op % 4) {
    case 0: {
      if (!in.take(a) || !in.take(b) || !in.take(c))
        break;
      const std::size_t len = length_from(a, b, c);
      std::vector<unsigned char> mem(len + 2 * guard, guard_fill);
      unsigned char *buf = mem.data() + guard;
      const std::size_t first = fake::calls().size();
      const std::uint64_t from = fake::delivered();
      randombytes(len ? buf : nullptr, len);
      check_fill(m, first, buf, len);
      for (std::size_t k = 0; k < len; ++k)
        check(buf[k] == fake::device_byte(from + k), "bytes land in device order");
      for (std::size_t k = 0; k < guard; ++k)
        check(mem[k] == guard_fill && mem[mem.size() - 1 - k] == guard_fill,
              "nothing outside the buffer is written");
      break;
    }
    case 1:
      if (in.take(a))
        fake::script().reads.push_back(read_action(a));
      break;
    case 2:
      fake::script().opens.push_back(-1);
      break;
    default: // 3
      if (in.take(a))
        check_close(m, a);
      break;
    }
  }
  fake::disarm();
  return 0;
}
