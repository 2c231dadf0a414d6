# Imported targets for the Windows build's libraries, as scripts/bootstrap-winlibs leaves them
# in ${ZILK_DEPS}/mingw: compiled ones in include/ and lib/, header-only ones through the links
# in include-hdr/ (so no other Linux system header reaches the cross build).
#
#   zilk::sodium       libsodium 1.0.18 (SODIUM_STATIC comes with it)
#   zilk::re2          RE2 20220601
#   zilk::brotlidec    brotli 1.0.9 decoder (zilk::brotlicommon comes with it)
#   zilk::brotlienc    brotli 1.0.9 encoder
#   zilk::pugixml      pugixml 1.13
#   GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main   GoogleTest 1.12.1
#   zilk::boost, zilk::nlohmann_json, zilk::fmt   header-only (fmt in its header-only mode)
include_guard(GLOBAL)

# The same default as scripts/bootstrap-winlibs: ZILK_DEPS from the environment, else /opt.
if(DEFINED ENV{ZILK_DEPS})
    set(_zilk_deps_default "$ENV{ZILK_DEPS}")
else()
    set(_zilk_deps_default "/opt/zilk-deps")
endif()
set(ZILK_DEPS "${_zilk_deps_default}" CACHE PATH "Where scripts/bootstrap-winlibs installs dependencies")
set(_zilk_mingw "${ZILK_DEPS}/mingw")

foreach(_zilk_stamp libsodium re2 brotli pugixml googletest)
    if(NOT EXISTS "${_zilk_mingw}/stamps/${_zilk_stamp}")
        message(FATAL_ERROR "${_zilk_stamp} for Windows is not in ${_zilk_mingw}: "
                            "run scripts/bootstrap-winlibs (with ZILK_DEPS=${ZILK_DEPS})")
    endif()
endforeach()

find_package(Threads REQUIRED)

# GCC 12's <typeinfo> makes type_info::operator== constexpr, so inline, in C++23 mode, and a
# translation unit emits its own copy wherever it is not inlined (always at -O0); but the
# mingw libstdc++.a still defines it in tinfo.o, which every static link pulls in (for
# type_info::__equal, which that inline copy calls). The link then fails with "multiple
# definition of std::type_info::operator==" (GCC PR libstdc++/110572, fixed in GCC 13.3).
# Both are the same library code, so there the linker may keep the first: in unoptimised
# builds, and for a target of an optimised one that still emits a copy (give it to
# zilk_allow_typeinfo_duplicate). Every other link, and the native build, still catches a real
# duplicate of ours.
set(_zilk_typeinfo_fault OFF)
if(MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13.3)
    set(_zilk_typeinfo_fault ON)
    add_link_options(
        "$<$<NOT:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:-Wl,--allow-multiple-definition>")
endif()

function(zilk_allow_typeinfo_duplicate target)
    if(_zilk_typeinfo_fault)
        target_link_options(${target} PRIVATE -Wl,--allow-multiple-definition)
    endif()
endfunction()

# _zilk_import(<target> <library file name> <C|CXX> [deps...])
function(_zilk_import target file language)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        IMPORTED_LOCATION "${_zilk_mingw}/lib/lib${file}.a"
        IMPORTED_LINK_INTERFACE_LANGUAGES ${language}
        INTERFACE_INCLUDE_DIRECTORIES "${_zilk_mingw}/include"
        INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

# Without SODIUM_STATIC its headers declare every function dllimport. Its random source is
# RtlGenRandom, from advapi32.
_zilk_import(zilk::sodium sodium C advapi32)
set_property(TARGET zilk::sodium PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1)

# RE2 takes its locks from Windows (SRWLOCK) but std::call_once from winpthreads.
_zilk_import(zilk::re2 re2 CXX Threads::Threads)

_zilk_import(zilk::brotlicommon brotlicommon C)
_zilk_import(zilk::brotlidec brotlidec C zilk::brotlicommon)
_zilk_import(zilk::brotlienc brotlienc C zilk::brotlicommon)

_zilk_import(zilk::pugixml pugixml CXX)

# The names find_package(GTest) gives.
if(NOT TARGET GTest::gtest)
    _zilk_import(GTest::gtest gtest CXX Threads::Threads)
    _zilk_import(GTest::gtest_main gtest_main CXX GTest::gtest)
    _zilk_import(GTest::gmock gmock CXX GTest::gtest)
    _zilk_import(GTest::gmock_main gmock_main CXX GTest::gmock)
    add_library(GTest::GTest INTERFACE IMPORTED GLOBAL)
    set_property(TARGET GTest::GTest PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)
    add_library(GTest::Main INTERFACE IMPORTED GLOBAL)
    set_property(TARGET GTest::Main PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest_main)
endif()

# Header-only libraries, from Debian's own headers through include-hdr/.
function(_zilk_header_only target)
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${_zilk_mingw}/include-hdr")
endfunction()

_zilk_header_only(zilk::boost)
# Asio's sockets on Windows.
set_property(TARGET zilk::boost PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)
_zilk_header_only(zilk::nlohmann_json)
# No libfmt is built for Windows: fmt 9 compiles into each user in its header-only mode.
_zilk_header_only(zilk::fmt)
set_property(TARGET zilk::fmt PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
