# 64-bit IBM Z, big-endian (Debian s390x), with Debian's cross toolchain
# g++-s390x-linux-gnu; the tests run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(triplet s390x-linux-gnu)
set(qemu s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
