# 32-bit Arm, hard-float ABI (Debian armhf), with Debian's cross toolchain
# g++-arm-linux-gnueabihf; the tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(triplet arm-linux-gnueabihf)
set(qemu arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
