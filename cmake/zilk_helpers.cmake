include(GoogleTest)

# Seed of the shuffled whole-program runs below. It is fixed so that a failing order can be run
# again (each run prints its seed); 0 picks a new seed every run.
set(ZILK_TEST_SEED 1 CACHE STRING "Seed of the shuffled test runs (0-99999, 0: a new one each run)")

# zilk_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One test program per module; under the Windows build it runs through Wine. Each test runs in a
# process of its own, and the whole program runs once more in a shuffled order, so that a test
# that leans on what another left behind in the process shows up.
function(zilk_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "ZILK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                                    TIMEOUT 180)
    add_test(NAME ${name}.shuffled
             COMMAND ${name} --gtest_shuffle --gtest_random_seed=${ZILK_TEST_SEED})
    set_tests_properties(${name}.shuffled PROPERTIES ENVIRONMENT
                         "ZILK_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 600)
endfunction()

# zilk_carry_pages(<target> ROOT <folder> FUNCTION <ns::name> FILES <paths under ROOT...>)
# Packs the named files (those that exist) into <target> as Brotli streams, with the script
# hashes, behind a generated function `zilk::shell::CarriedPages <ns::name>()`.
function(zilk_carry_pages target)
    cmake_parse_arguments(ARG "" "ROOT;FUNCTION" "FILES" ${ARGN})
    find_program(ZILK_NODE node REQUIRED)
    string(MAKE_C_IDENTIFIER "${target}" _id)
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/${_id}_pages.cpp)
    # A page that appears later runs the configuration again, which then packs it.
    file(GLOB_RECURSE _present CONFIGURE_DEPENDS ${ARG_ROOT}/*)
    set(_deps)
    foreach(_file ${ARG_FILES})
        if(EXISTS ${ARG_ROOT}/${_file})
            list(APPEND _deps ${ARG_ROOT}/${_file})
        endif()
    endforeach()
    # The lock file pins the bundler that inlines the page modules: a new one packs them again.
    add_custom_command(
        OUTPUT ${_out}
        COMMAND ${ZILK_NODE} ${PROJECT_SOURCE_DIR}/cmake/pack_pages.mjs --root ${ARG_ROOT}
                --out ${_out} --function ${ARG_FUNCTION} --depfile ${_out}.d ${ARG_FILES}
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/pack_pages.mjs ${_deps} ${PROJECT_SOURCE_DIR}/package-lock.json
        DEPFILE ${_out}.d
        COMMENT "Packing the pages of ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE ${_out})
endfunction()
