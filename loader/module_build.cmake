# cmake -DOUTPUT=FILE -DNAME=MACRO -DVERSION=V -DHEADERS=a;b;... -P module_build.cmake:
# writes the header whose MACRO names the build that a module and the
# programs that load it share: the project's version and a digest of the
# headers through which the module reaches into the program.
set(digests)
foreach(header ${HEADERS})
  file(SHA256 ${header} digest)
  string(APPEND digests ${digest})
endforeach()
string(SHA256 digest "${digests}")
string(SUBSTRING ${digest} 0 16 digest)
set(text "// Made by the build (loader/module_build.cmake).\n#pragma once\n#define ${NAME} \"${VERSION}/${digest}\"\n")
file(WRITE ${OUTPUT} "${text}")
