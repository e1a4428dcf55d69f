# 64-bit ARM (AArch64).
set(corvanti_triplet aarch64-linux-gnu)
set(corvanti_processor aarch64)
set(corvanti_emulator qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm-multiarch.cmake)
