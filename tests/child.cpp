/*
 * A forked child runs the body and writes its verdict into a pipe. The parent polls for the
 * child's end until the deadline and kills it once that has passed. After a normal end it reads
 * the pipe and maps verdict and wait status to a skip, a failure or a pass.
 */
#include "child.h"

#include "subprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace child {

void run_in_child(const Body &body, std::chrono::seconds limit)
{
  int msg[2];
  ASSERT_EQ(pipe(msg), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(msg[0]);
    std::string verdict = body();
    ssize_t ignored = write(msg[1], verdict.data(), verdict.size());
    (void)ignored;
    _exit(verdict.empty() ? 0 : 1);
  }
  close(msg[1]);

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(msg[0]);
      FAIL() << "still running after " << limit.count() << " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The pipe is read only after the child has ended, so a verdict must fit the pipe's buffer; a
  // longer one would block the child until the deadline.
  const std::string verdict = subprocess::drain(msg[0]);

  if (verdict.rfind("skip: ", 0) == 0)
    GTEST_SKIP() << verdict.substr(6);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << verdict;
}

bool every_block_changed(const std::vector<unsigned char> &buf)
{
  // A tail shorter than 16 bytes goes unchecked: of 20 bytes, only 0 to 15 are examined.
  for (std::size_t at = 0; at + 16 <= buf.size(); at += 16) {
    bool changed = false;
    for (std::size_t k = at; k < at + 16; ++k)
      changed |= buf[k] != 0;
    if (!changed)
      return false;
  }
  return true;
}

} // namespace child
