// The margins of the suite's limited checks, in each test's output.
#ifndef NOISETAP_TESTS_MARGIN_H
#define NOISETAP_TESTS_MARGIN_H

#include <string>

namespace margin {

// Whether what a check limited by time or by a count measured is within its
// limit: at most (or at least) limit. Either way one line goes to standard
// output, "margin: WHAT: MEASURED UNIT, at most LIMIT UNIT (R)", where R is
// how near the limit the measure came (the measure's share of an upper
// limit, a lower limit's share of the measure: above 1 fails), so that the
// log of a run that passed shows its margins too. Written at once, without
// a buffer: a child ends with _exit.
bool at_most(const std::string &what, double measured, double limit, const char *unit = "s");
bool at_least(const std::string &what, double measured, double limit, const char *unit = "s");

} // namespace margin

#endif
