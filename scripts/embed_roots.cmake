# Turns a PEM bundle of root certificates into a C++ source, so that the program carries its own
# trust anchors and never reads the system's trust settings at run time.
#   cmake -DINPUT=/etc/ssl/certs/ca-certificates.crt -DOUTPUT=roots.cpp -P embed_roots.cmake
file(READ "${INPUT}" pem)
string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds no certificate")
endif()
string(FIND "${pem}" ")velmio_roots\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the literal's closing delimiter")
endif()
string(LENGTH "${pem}" size)
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${INPUT}; do not edit.\n"
  "extern \"C\" const char velmio_builtin_roots_pem[];\n"
  "extern \"C\" const unsigned long velmio_builtin_roots_pem_size;\n"
  "const char velmio_builtin_roots_pem[] = R\"velmio_roots(${pem})velmio_roots\";\n"
  "const unsigned long velmio_builtin_roots_pem_size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
