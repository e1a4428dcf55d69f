# Shared part of the ARM toolchains: cross-compiles against Debian's multiarch
# packages (the target's libraries in /usr/lib/<triplet>, no separate sysroot)
# and runs what it builds under qemu-user. The including file sets
# corvanti_triplet, corvanti_processor and corvanti_emulators: the names
# qemu-user's static emulator has (Debian 12's qemu-user-static gives it the
# -static suffix; Debian 13's qemu-user holds it under the plain name).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${corvanti_processor})
set(CMAKE_LIBRARY_ARCHITECTURE ${corvanti_triplet})
set(CMAKE_C_COMPILER ${corvanti_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${corvanti_triplet}-g++)

# The host's own programs (moc, rcc, uic) build the target's sources.
set(QT_HOST_PATH /usr CACHE PATH "")
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                OUTPUT_VARIABLE corvanti_host_triplet OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${corvanti_host_triplet}/cmake CACHE PATH "")

# pkg-config reads the target's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${corvanti_triplet}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The target's ld.so and libraries sit where the emulator looks by default,
# so no -L (with it, Qt's xcb plugin crashes). The emulator tells the tests
# they run emulated, for the few cases qemu-user cannot carry.
find_program(corvanti_emulator_path NAMES ${corvanti_emulators} REQUIRED)
get_filename_component(corvanti_emulator ${corvanti_emulator_path} NAME)
set(CMAKE_CROSSCOMPILING_EMULATOR ${corvanti_emulator_path} -E CORVANTI_TEST_EMULATOR=${corvanti_emulator})
