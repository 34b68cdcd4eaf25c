# kestrane_module(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# One static library per module folder, from every .cpp/.c file of the folder
# that is not a test (*_test.cpp), benchmark (*_bench.cpp) or fuzz target (*_fuzz.cpp).
# Every *_test.cpp becomes its own GoogleTest program registered with CTest.
# The environment of every test: the build and source trees and, in a cross
# build, the emulator that runs the programs a test starts.
set(KESTRANE_TEST_ENV "KESTRANE_BUILD_DIR=${CMAKE_BINARY_DIR};KESTRANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};TZ=UTC0")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _emulator)
  list(APPEND KESTRANE_TEST_ENV "KESTRANE_EMULATOR=${_emulator}")
endif()

function(kestrane_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;TEST_DEPS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER _srcs EXCLUDE REGEX "_(test|bench|fuzz)\\.cpp$")
  list(APPEND _srcs ${M_SOURCES})
  if(_srcs)
    add_library(${M_NAME} STATIC ${_srcs})
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} Threads::Threads)
  else()
    add_library(${M_NAME} INTERFACE)
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()
  if(KESTRANE_CORE_ONLY)
    return()
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(_t ${_tests})
    get_filename_component(_base ${_t} NAME_WE)
    set(_exe ${M_NAME}_${_base})
    add_executable(${_exe} ${_t})
    target_link_libraries(${_exe} PRIVATE ${M_NAME} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${_exe} COMMAND ${_exe})
    set_tests_properties(${_exe} PROPERTIES
      ENVIRONMENT "${KESTRANE_TEST_ENV}"
      TIMEOUT 900)
  endforeach()
endfunction()

# kestrane_bench(NAME <target> SOURCES <files...> DEPS <targets...>)
function(kestrane_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_DEPS} benchmark::benchmark)
endfunction()
