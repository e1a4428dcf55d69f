# 64-bit ARM (AArch64).
set(corvanti_triplet aarch64-linux-gnu)
set(corvanti_processor aarch64)
set(corvanti_emulators qemu-aarch64-static qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm-multiarch.cmake)
