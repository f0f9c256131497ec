/* A C host program. */
#include "host_check.h"

int main(void)
{
  return host_check() ? 0 : 1;
}
