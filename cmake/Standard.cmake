# One C++ standard for every target: the product, its tests, GoogleTest and
# the fuzz project. C++20 because the unzip library needs it to fit its slot:
# libstdc++ then declares no extern std::string instantiation, so only the
# members the library uses are compiled in, not the whole instantiated class
# from libstdc++.a (about 30 KB on i686).
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
