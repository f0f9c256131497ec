// Included (-include) into a compile of the module's source with the
// module's options after a set of toolchain flags: the macros the module
// undefines must end undefined, whatever the flags said. Each one still
// defined shows as a symbol the macros.* tests look for;
// noisetap_probe_compiled says the test read this object.
#include <fcntl.h>
#include <unistd.h>

extern "C" const int noisetap_probe_compiled = 0;
#ifdef _FORTIFY_SOURCE
extern "C" const int noisetap_probe_defined_FORTIFY_SOURCE = _FORTIFY_SOURCE;
#endif
#if defined(__USE_FORTIFY_LEVEL) && __USE_FORTIFY_LEVEL > 0
extern "C" const int noisetap_probe_defined_USE_FORTIFY_LEVEL = __USE_FORTIFY_LEVEL;
#endif
#ifdef _FILE_OFFSET_BITS
extern "C" const int noisetap_probe_defined_FILE_OFFSET_BITS = _FILE_OFFSET_BITS;
#endif
#ifdef _TIME_BITS
extern "C" const int noisetap_probe_defined_TIME_BITS = _TIME_BITS;
#endif
