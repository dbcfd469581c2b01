# LZO for the web build: the real liblzo2, Debian's source package as
# scripts/web unpacks it (patches applied), compiled with emcc as Debian
# builds it (LZO_CFG_MODERN_C). Its configure cannot run under emconfigure
# (it runs the programs it compiles), and the library needs none of it.
# The target takes the name the native build's pkg-config gives LZO, so that
# every library links it the same way.
set(KRF_LZO_SOURCE_DIR "" CACHE PATH "Debian's lzo2 source, unpacked (scripts/web)")
if(NOT EXISTS ${KRF_LZO_SOURCE_DIR}/include/lzo/lzo1c.h)
  message(FATAL_ERROR "KRF_LZO_SOURCE_DIR (${KRF_LZO_SOURCE_DIR}) holds no LZO source: build with scripts/web")
endif()
file(GLOB krf_lzo_sources ${KRF_LZO_SOURCE_DIR}/src/*.c)
add_library(krf_lzo2 STATIC ${krf_lzo_sources})
target_include_directories(krf_lzo2 SYSTEM PUBLIC ${KRF_LZO_SOURCE_DIR}/include PRIVATE ${KRF_LZO_SOURCE_DIR})
target_compile_definitions(krf_lzo2 PRIVATE LZO_CFG_MODERN_C=1)
target_compile_options(krf_lzo2 PRIVATE -O2 -w)
add_library(PkgConfig::LZO2 ALIAS krf_lzo2)
