# One C++ standard for every target: the product, its tests, GoogleTest and
# the fuzz project. C++20 because the unzip library needs it to fit its slot:
# libstdc++ then declares no extern std::string instantiation, so only the
# members the library uses are compiled in, not the whole instantiated class
# from libstdc++.a (about 30 KB on i686).
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# The source root, the one include folder: every header is included by its
# path from it ("common/Registry.h"). The same for the fuzz project.
get_filename_component(KELVANE_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# A library's own headers, named by each library: the headers that are its own.
function(kelvane_headers target scope)
    target_sources(${target} ${scope} FILE_SET HEADERS BASE_DIRS ${KELVANE_SOURCE_ROOT} FILES ${ARGN})
endfunction()
