# Build conventions shared by every folder.

set(KELVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

if(WIN32)
    # Both Windows builds carry the Wine tests. The kinds of Windows they run on
    # (see tests/harness/wine-lib.sh): the shipped 32-bit programs on 32-bit
    # Windows and on 64-bit Windows; the 64-bit twin on 64-bit Windows, which the
    # test command runs only where 32-bit programs cannot run.
    set(KELVANE_WINE_TESTS ON)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
        set(KELVANE_FLAVOUR win64)
        set(KELVANE_WINE_KINDS win64)
    else()
        set(KELVANE_FLAVOUR win32)
        set(KELVANE_WINE_KINDS win32 wow64)
    endif()
else()
    set(KELVANE_FLAVOUR host)
endif()

set(KELVANE_DIST_DIR ${CMAKE_SOURCE_DIR}/dist/${KELVANE_FLAVOUR} CACHE PATH "Where the finished programs are copied")

# Host tools that the Windows builds run (image assembly, payload build). The
# build script builds the host tree first and passes its location.
set(KELVANE_HOST_TOOLS_DIR "" CACHE PATH "Directory of the host build's tools")

if(WIN32)
    # Small binaries on purpose: the program and library images must fit their
    # fixed slots in the installer image. No time stamps, so builds are reproducible.
    set(KELVANE_SIZE_FLAGS -Os -ffunction-sections -fdata-sections)
    set(KELVANE_SIZE_LINK_FLAGS -static -s -Wl,--gc-sections -Wl,--no-insert-timestamp)
    add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
endif()

# Warnings as errors for our own code (not for GoogleTest or zlib).
function(kelvane_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror ${KELVANE_SIZE_FLAGS})
    target_include_directories(${target} PRIVATE ${KELVANE_GENERATED_DIR})
    if(WIN32)
        target_link_options(${target} PRIVATE ${KELVANE_SIZE_LINK_FLAGS})
    endif()
endfunction()

# The resource script of Kelvane or Morrant. windres writes no dependency file,
# so name what the script includes: the shared version block, the manifest and
# the build settings.
function(kelvane_program_resources script)
    set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS
        "${CMAKE_SOURCE_DIR}/common/VersionInfo.rc2;${KELVANE_UI_RESOURCE_DIR}/Program.manifest;${KELVANE_GENERATED_DIR}/BuildSettings.h")
endfunction()

# Copies a finished program or library to dist/<flavour>/.
function(kelvane_deliver target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVANE_DIST_DIR}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${KELVANE_DIST_DIR}/
        VERBATIM)
endfunction()

# GoogleTest, built from Debian's sources for whichever build needs tests.
if(NOT WIN32 OR KELVANE_WINE_TESTS)
    if(NOT TARGET gtest)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
        set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    endif()
    include(GoogleTest)
endif()

if(KELVANE_WINE_TESTS)
    # CTest starts every Windows test program through this wrapper: a fresh Wine
    # prefix for each test, cloned from a template of the test's kind prepared
    # once per build tree.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/harness/wine-run.sh --templates ${CMAKE_BINARY_DIR} --)
endif()

# A native GoogleTest program; each TEST is its own CTest test.
function(kelvane_add_host_test name)
    add_executable(${name} ${ARGN})
    kelvane_defaults(${name})
    target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# A GoogleTest program of a Windows build, run under Wine. Tests are found by
# scanning the sources, so the build never has to start Wine. Each TEST runs
# once per kind of Windows, named after it ("Suite.Test.wow64", label "wow64"),
# in a fresh prefix of its own.
function(kelvane_add_wine_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    kelvane_defaults(${name})
    target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${ARG_LIBRARIES})
    foreach(kind IN LISTS KELVANE_WINE_KINDS)
        gtest_add_tests(TARGET ${name} SOURCES ${ARG_SOURCES} TEST_SUFFIX .${kind} TEST_LIST tests)
        # A test that cannot run here says so in CTest's summary, never as a pass.
        set_tests_properties(${tests} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${kind}
            ENVIRONMENT KELVANE_WINE_KIND=${kind} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    endforeach()
endfunction()

# Adds every folder below the current one that has a CMakeLists.txt.
function(kelvane_add_child_folders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()
