/* A shared library that links the object and uses it on behalf of its caller. */
#include "host_check.h"

int fill_lib_check(void)
{
  return host_check();
}
