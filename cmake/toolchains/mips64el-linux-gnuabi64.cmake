# 64-bit little-endian MIPS (Debian mips64el), with Debian's cross toolchain
# g++-mips64el-linux-gnuabi64; the tests run under qemu-mips64el.
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(triplet mips64el-linux-gnuabi64)
set(qemu mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
