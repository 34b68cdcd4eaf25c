# BLAKE3 from the reference C sources shipped by Debian's librust-blake3-dev.
file(GLOB _blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT _blake3_dirs)
list(LENGTH _blake3_dirs _n)
if(_n EQUAL 0)
  message(FATAL_ERROR "BLAKE3 C sources not found (install librust-blake3-dev)")
endif()
list(GET _blake3_dirs -1 BLAKE3_DIR)
add_library(kestrane_blake3 STATIC
  ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c ${BLAKE3_DIR}/blake3_portable.c)
target_include_directories(kestrane_blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
# Portable code only: the same results on x86-64 and 64-bit Arm, no assembler.
target_compile_definitions(kestrane_blake3 PRIVATE
  BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512 BLAKE3_USE_NEON=0)
target_compile_options(kestrane_blake3 PRIVATE -w)
set_target_properties(kestrane_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
