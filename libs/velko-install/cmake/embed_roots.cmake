# Turns a PEM certificate bundle into a C++ byte array, so the program carries its own roots.
# Usage: cmake -DINPUT=<bundle.pem> -DOUTPUT=<file.cpp> -P embed_roots.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "The certificate bundle ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One line per 32 bytes keeps the generated file readable by editors and compilers alike.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.\n#include <cstddef>\n\nnamespace velko::install::detail {\nextern const unsigned char root_certificates[] = {\n${bytes}\n};\nextern const std::size_t root_certificates_size = ${size};\n} // namespace velko::install::detail\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
