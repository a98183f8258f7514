# Build conventions shared by every folder.

set(KELVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# Off, a build makes only the programs and tools that are delivered or that
# make the deliverables: no tests, test programs or benchmark programs (the
# main job, scripts/run.sh, builds so).
option(KELVANE_BUILD_TESTS "Build the tests and the benchmarks' programs" ON)

if(WIN32)
    # Both Windows builds carry the Wine tests. The kinds of Windows they run on
    # (see tests/harness/wine-lib.sh): the shipped 32-bit programs on 32-bit
    # Windows and on 64-bit Windows; the 64-bit twin on 64-bit Windows, which the
    # test command runs only where 32-bit programs cannot run.
    set(KELVANE_WINE_TESTS ${KELVANE_BUILD_TESTS})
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
    # Our headers are included by their path from the source root.
    target_include_directories(${target} PRIVATE ${KELVANE_SOURCE_ROOT} ${KELVANE_GENERATED_DIR})
    if(WIN32)
        target_link_options(${target} PRIVATE ${KELVANE_SIZE_LINK_FLAGS})
    endif()
endfunction()

# The shipped programs are linked by the win32-thread variant of the
# compiler: they start no threads of the C++ runtime, and that runtime leaves
# out winpthread (about 26 KB), which Kelvane's program image must do without
# to fit its fixed slot of 520192 bytes. Their objects are compiled by the
# posix variant like all others, which the test programs link; should one of
# them come to need the runtime's threads, the programs' link fails. For the
# folder it is called in, so only where the programs are made.
macro(kelvane_link_programs_without_runtime_threads)
    if(KELVANE_WIN32_THREAD_CXX)
        string(REPLACE "<CMAKE_CXX_COMPILER>" "${KELVANE_WIN32_THREAD_CXX}" CMAKE_CXX_LINK_EXECUTABLE
                       "${CMAKE_CXX_LINK_EXECUTABLE}")
    endif()
endmacro()

# The win32-thread variant of the compiler where the build's compiler is the
# posix one and the other is installed, else empty: for the programs' link
# (above) and the unzip library, whose runtime must do without winpthread.
string(REPLACE "-posix" "-win32" KELVANE_WIN32_THREAD_CXX "${CMAKE_CXX_COMPILER}")
if(KELVANE_WIN32_THREAD_CXX STREQUAL CMAKE_CXX_COMPILER OR NOT EXISTS "${KELVANE_WIN32_THREAD_CXX}")
    set(KELVANE_WIN32_THREAD_CXX "")
endif()

# Copies a finished program or library to dist/<flavour>/.
function(kelvane_deliver target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KELVANE_DIST_DIR}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${KELVANE_DIST_DIR}/
        VERBATIM)
endfunction()

# GoogleTest, built from its sources for whichever build needs tests.
set(KELVANE_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest's source folder (Debian's googletest package)")
if(KELVANE_BUILD_TESTS)
    if(NOT EXISTS ${KELVANE_GOOGLETEST_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "No GoogleTest sources in ${KELVANE_GOOGLETEST_DIR}: run scripts/setup.sh, or set "
                            "KELVANE_GOOGLETEST_DIR to GoogleTest's source folder")
    endif()
    if(NOT TARGET gtest)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
        set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
        add_subdirectory(${KELVANE_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    endif()
    include(GoogleTest)
endif()

if(KELVANE_WINE_TESTS)
    # CTest starts every Windows test program through this wrapper: a fresh Wine
    # prefix for each test, cloned from a template of the test's kind prepared
    # once per build tree.
    set(KELVANE_WINE_RUN ${CMAKE_SOURCE_DIR}/tests/harness/wine-run.sh)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVANE_WINE_RUN} --templates ${CMAKE_BINARY_DIR} --)
endif()

# A native GoogleTest program; each TEST is its own CTest test.
function(kelvane_add_host_test name)
    add_executable(${name} ${ARGN})
    kelvane_defaults(${name})
    # At -O3 (the host build's Release), GCC 12 in C++20 mode sees overflows
    # in std::vector's inlined inserts of test fixtures that are not there;
    # the tests need no more than -O2, where its warnings hold.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE -O2)
    endif()
    target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# A GoogleTest program of a Windows build, run under Wine. Tests are found by
# scanning the sources, so the build never has to start Wine. Each TEST runs
# once per kind of Windows, named after it ("Suite.Test.wow64", label "wow64"),
# in a fresh prefix of its own. With SHARED_PREFIX, for programs whose tests
# touch nothing but their own process, the tests of a kind share one prefix,
# made and ended by two fixture tests ("NAME.OpenPrefix.KIND",
# "NAME.ClosePrefix.KIND"): the start of a Wine session is paid once.
function(kelvane_add_wine_test name)
    cmake_parse_arguments(ARG "SHARED_PREFIX" "TIMEOUT" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    kelvane_defaults(${name})
    target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${ARG_LIBRARIES})
    foreach(kind IN LISTS KELVANE_WINE_KINDS)
        gtest_add_tests(TARGET ${name} SOURCES ${ARG_SOURCES} TEST_SUFFIX .${kind} TEST_LIST tests)
        # The harness ends a run a little before CTest would, so that the run
        # fails saying so and its prefix's programs end with it.
        math(EXPR deadline "${ARG_TIMEOUT} - 10")
        set(environment KELVANE_WINE_KIND=${kind} KELVANE_WINE_DEADLINE=${deadline})
        if(ARG_SHARED_PREFIX)
            set(prefix ${CMAKE_CURRENT_BINARY_DIR}/${name}-prefix-${kind})
            set(fixture ${name}_prefix_${kind})
            foreach(step Open Close)
                string(TOLOWER ${step} action)
                add_test(NAME ${name}.${step}Prefix.${kind}
                    COMMAND ${KELVANE_WINE_RUN} --templates ${CMAKE_BINARY_DIR} --${action}-shared ${prefix})
                set_tests_properties(${name}.${step}Prefix.${kind} PROPERTIES TIMEOUT 600 LABELS ${kind}
                    ENVIRONMENT KELVANE_WINE_KIND=${kind})
            endforeach()
            set_tests_properties(${name}.OpenPrefix.${kind} PROPERTIES FIXTURES_SETUP ${fixture})
            set_tests_properties(${name}.ClosePrefix.${kind} PROPERTIES FIXTURES_CLEANUP ${fixture})
            set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED ${fixture})
            list(APPEND environment KELVANE_SHARED_PREFIX=${prefix})
        endif()
        # A test that cannot run here says so in CTest's summary, never as a pass.
        set_tests_properties(${tests} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${kind}
            ENVIRONMENT "${environment}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    endforeach()
endfunction()

# A native GoogleTest program of the host build, run from this build tree
# against its products: each TEST and TEST_F of SOURCES is a CTest test of its
# own, "Suite.Test" with SUFFIX, run with the ENVIRONMENT given (NAME=VALUE
# items). A case that skips shows as skipped, beside its siblings' results.
function(kelvane_add_native_cases program)
    cmake_parse_arguments(ARG "" "SUFFIX;TIMEOUT" "SOURCES;ENVIRONMENT;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(cases "")
    foreach(source IN LISTS ARG_SOURCES)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
        file(STRINGS ${source} lines REGEX "^TEST(_F)?\\(")
        foreach(line IN LISTS lines)
            if(NOT line MATCHES "^TEST(_F)?\\( *([A-Za-z_0-9]+) *, *([A-Za-z_0-9]+) *\\)")
                message(FATAL_ERROR "${source}: cannot read the test's name in '${line}'")
            endif()
            list(APPEND cases ${CMAKE_MATCH_2}.${CMAKE_MATCH_3})
        endforeach()
    endforeach()
    if(NOT cases)
        message(FATAL_ERROR "kelvane_add_native_cases(${program}): no TEST in ${ARG_SOURCES}")
    endif()
    foreach(case IN LISTS cases)
        add_test(NAME ${case}.${ARG_SUFFIX}
            COMMAND ${CMAKE_COMMAND} -E env ${ARG_ENVIRONMENT} ${program} --gtest_filter=${case})
        set_tests_properties(${case}.${ARG_SUFFIX} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
            SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
        if(ARG_LABELS)
            set_tests_properties(${case}.${ARG_SUFFIX} PROPERTIES LABELS "${ARG_LABELS}")
        endif()
    endforeach()
endfunction()

# Adds the listed folders below the current one, in the order given. A listed
# folder without a CMakeLists.txt, and a folder with one that is not listed,
# stop the configuration: neither can drop out of the build unnoticed.
function(kelvane_add_folders)
    foreach(folder IN LISTS ARGN)
        if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
            message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${folder} is listed but has no CMakeLists.txt")
        endif()
        add_subdirectory(${folder})
    endforeach()
    file(GLOB present RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(file IN LISTS present)
        get_filename_component(folder ${file} DIRECTORY)
        if(NOT folder IN_LIST ARGN)
            message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${folder} has a CMakeLists.txt but is not listed")
        endif()
    endforeach()
endfunction()

# Writes the module-definition file that exports a library's functions under
# their plain names, and adds it to the library. Each export is
# "Name@ArgumentBytes", optionally followed by "@Ordinal". i686 decorates
# stdcall functions with the size of their arguments ("UnzDllExec@4"), so
# there each line maps the plain name to the decorated one; x86_64 does not.
function(kelvane_exports target library)
    set(lines "")
    foreach(export IN LISTS ARGN)
        if(NOT export MATCHES "^([A-Za-z_][A-Za-z0-9_]*)@([0-9]+)(@([0-9]+))?$")
            message(FATAL_ERROR "kelvane_exports(${target}): '${export}' is not Name@ArgumentBytes[@Ordinal]")
        endif()
        set(name ${CMAKE_MATCH_1})
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
            string(APPEND name " = ${CMAKE_MATCH_1}@${CMAKE_MATCH_2}")
        endif()
        if(CMAKE_MATCH_4)
            string(APPEND name " @${CMAKE_MATCH_4}")
        endif()
        string(APPEND lines "    ${name}\n")
    endforeach()
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    file(GENERATE OUTPUT ${def} CONTENT "LIBRARY ${library}\nEXPORTS\n${lines}")
    target_sources(${target} PRIVATE ${def})
endfunction()

# Resource scripts include the build settings and, in a program, the
# manifest of the window layer (common controls v6, administrator rights).
# windres writes no dependency file, so they are named here: a changed
# setting must reach the version resource of an existing build tree, and a
# changed manifest the program. PROGRAM names the program of the script.
function(kelvane_resource_script script)
    cmake_parse_arguments(ARG "" "PROGRAM;ICON" "" ${ARGN})
    set(depends ${KELVANE_GENERATED_DIR}/BuildSettings.h)
    if(ARG_ICON)
        # The program's icon, beside the script (scripts/icons.sh draws it).
        list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_ICON})
    endif()
    if(ARG_PROGRAM)
        # A program's script also includes the shared version block and the manifest.
        list(APPEND depends ${CMAKE_SOURCE_DIR}/common/VersionInfo.rc2)
        get_target_property(manifest ui KELVANE_MANIFEST)
        if(NOT manifest)
            message(FATAL_ERROR "the window layer (ui) names no manifest")
        endif()
        list(APPEND depends ${manifest})
        get_filename_component(manifest_dir ${manifest} DIRECTORY)
        target_include_directories(${ARG_PROGRAM} PRIVATE ${manifest_dir})
    endif()
    set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${depends}")
endfunction()
