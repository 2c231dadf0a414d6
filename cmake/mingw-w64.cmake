# Cross build for 64-bit Windows with the posix-threads flavour of mingw-w64.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-compilers.cmake)
# Test programs run under Wine through this wrapper, which runs one again when Wine failed to
# start it (a test program always prints something).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run --retry-if-silent)
