# 32-bit ARM, Debian's armhf baseline: ARMv7-A with VFPv3-D16, hard-float ABI
# (the cross compiler's defaults).
set(corvanti_triplet arm-linux-gnueabihf)
set(corvanti_processor armv7l)
set(corvanti_emulators qemu-arm-static qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm-multiarch.cmake)
