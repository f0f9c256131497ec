/*
 * Prints one line for a limited check, then compares: at_most and at_least both go through note
 * before they return the verdict, so a failed check leaves its line too.
 */
#include "margin.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace margin {

namespace {

void note(const std::string &what, double measured, const char *bound, double limit,
          const char *unit, double nearness)
{
  char line[512];
  const int n = std::snprintf(line, sizeof line, "margin: %s: %.4g %s, %s %.4g %s (%.3f)\n",
                              what.c_str(), measured, unit, bound, limit, unit, nearness);
  if (n <= 0)
    return;
  const char *p = line;
  // snprintf returns the length the whole text needs, not what it stored: for 600 characters the
  // buffer holds 511 and a null, so 511 are written and the newline is lost.
  std::size_t left = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n)
                                                               : sizeof line - 1;
  while (left > 0) {
    const ssize_t w = write(1, p, left);
    if (w < 0 && errno == EINTR)
      continue;
    // Any other failure drops the rest of the line; the check's verdict does not depend on it.
    if (w <= 0)
      return;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

} // namespace

bool at_most(const std::string &what, double measured, double limit, const char *unit)
{
  note(what, measured, "at most", limit, unit, measured / limit);
  return measured <= limit;
}

bool at_least(const std::string &what, double measured, double limit, const char *unit)
{
  // A measure of 0 has no finite share, so it shows as inf, above 1; 1.9 against a limit of 0.95
  // shows 0.500.
  note(what, measured, "at least", limit, unit, measured > 0 ? limit / measured : INFINITY);
  return measured >= limit;
}

} // namespace margin
