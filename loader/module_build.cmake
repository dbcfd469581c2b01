# cmake -DOUTPUT=FILE -DVERSION=V -DHEADERS=a;b;... -P media_build.cmake:
# writes media_build.h, whose KRF_MEDIA_BUILD names the build that the media
# module and the programs that load it share: the project's version and a
# digest of the headers through which the module reaches into the program.
set(digests)
foreach(header ${HEADERS})
  file(SHA256 ${header} digest)
  string(APPEND digests ${digest})
endforeach()
string(SHA256 digest "${digests}")
string(SUBSTRING ${digest} 0 16 digest)
set(text "// Made by the build (media/media_build.cmake).\n#pragma once\n#define KRF_MEDIA_BUILD \"${VERSION}/${digest}\"\n")
file(WRITE ${OUTPUT} "${text}")
