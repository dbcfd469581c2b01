# Compiler flags of the fuzz build, included by the top CMakeLists.txt before
# any library: every library carries AddressSanitizer and
# UndefinedBehaviorSanitizer. libFuzzer's coverage instrumentation goes into
# the code under test only (format, FLI/FLC layout, converter, player), each
# library asking for it through krf_fuzz_coverage, where it guides the search;
# the virtual PC (platform/CMakeLists.txt) leaves UndefinedBehaviorSanitizer
# out of its own build here.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KRF_BUILD_FUZZ needs clang: configure with CC=clang CXX=clang++ (scripts/fuzz does)")
endif()
if(KRF_SANITIZE)
  message(FATAL_ERROR "KRF_BUILD_FUZZ brings its own sanitizers; leave KRF_SANITIZE off")
endif()
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
