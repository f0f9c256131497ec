// randombytes from several threads at once, on the real device: the test
// the ThreadSanitizer build runs. Like the fault tests, it runs in a child
// process with a time limit (child.h), since a fill that goes wrong here
// may hang rather than fail.

#include "child.h"
#include "noisetap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Concurrent, ThreadsFillAtOnceThroughTheOpenDescriptor)
{
  child::run_in_child(
      [] {
        randombytes(nullptr, 0); // opened before the threads start
        constexpr int threads = 8, fills = 12;
        std::atomic<int> bad{0};
        std::vector<std::thread> pool;
        pool.reserve(threads);
        for (int t = 0; t < threads; ++t) {
          pool.emplace_back([t, &bad] {
            for (int f = 0; f < fills; ++f) {
              std::vector<unsigned char> buf((1u << 20) + 16 * static_cast<unsigned>(t * fills + f));
              randombytes(buf.data(), buf.size());
              if (!child::every_block_changed(buf))
                bad.fetch_add(1);
            }
          });
        }
        for (std::thread &th : pool)
          th.join();
        if (bad.load() != 0)
          return std::to_string(bad.load()) + " buffers were not filled";
        if (randombytes_close() != 0)
          return std::string("randombytes_close did not return 0");
        return std::string();
      },
      // About 100 MiB from the device: well under a second natively.
      child::watchdog_for_bytes(5s));
}

} // namespace
