# 64-bit little-endian POWER (Debian ppc64el), with Debian's cross toolchain
# g++-powerpc64le-linux-gnu; the tests run under qemu-ppc64le.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(triplet powerpc64le-linux-gnu)
set(qemu ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
