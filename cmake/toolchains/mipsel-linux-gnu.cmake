# 32-bit little-endian MIPS (Debian mipsel), with Debian's cross toolchain
# g++-mipsel-linux-gnu; the tests run under qemu-mipsel.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(triplet mipsel-linux-gnu)
set(qemu mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
