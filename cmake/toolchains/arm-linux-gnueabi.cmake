# 32-bit Arm, soft-float ABI (Debian armel), with Debian's cross toolchain
# g++-arm-linux-gnueabi; the tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(triplet arm-linux-gnueabi)
set(qemu arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
