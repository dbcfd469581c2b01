# zlib for the web build's PNG and APNG writers: the real zlib, Debian's
# source package as scripts/web unpacks it (patches applied), its deflate
# alone compiled with emcc (the writers never inflate). The target takes the
# name that CMake's FindZLIB gives zlib natively, so that the writers link it
# the same way in both builds.
set(KRF_ZLIB_SOURCE_DIR "" CACHE PATH "Debian's zlib source, unpacked (scripts/web)")
if(NOT EXISTS ${KRF_ZLIB_SOURCE_DIR}/deflate.c)
  message(FATAL_ERROR "KRF_ZLIB_SOURCE_DIR (${KRF_ZLIB_SOURCE_DIR}) holds no zlib source: build with scripts/web")
endif()
add_library(krf_zlib STATIC
  ${KRF_ZLIB_SOURCE_DIR}/adler32.c ${KRF_ZLIB_SOURCE_DIR}/crc32.c ${KRF_ZLIB_SOURCE_DIR}/deflate.c
  ${KRF_ZLIB_SOURCE_DIR}/trees.c ${KRF_ZLIB_SOURCE_DIR}/zutil.c)
target_include_directories(krf_zlib SYSTEM PUBLIC ${KRF_ZLIB_SOURCE_DIR})
target_compile_options(krf_zlib PRIVATE -O2 -w)
add_library(ZLIB::ZLIB ALIAS krf_zlib)
