# korvu_library(name SOURCES ... DEPS ...): one library per area, with the
# repository root on the include path so headers read "app/util/x.hpp".
# Static unless KORVU_SHARED_LIBS (on whenever the tests are built) makes
# them shared, so a changed source relinks its own library and no binary
# that uses it: a binary links a library by name and loads it when it starts.
if(KORVU_SHARED_LIBS)
  set(_korvu_library_kind SHARED)
  set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
else()
  set(_korvu_library_kind STATIC)
endif()

function(korvu_library name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} ${_korvu_library_kind} ${K_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${K_DEPS})
endfunction()

# korvu_test(name SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
# A test file that declares many record forms takes up to ~1.6 GB to compile;
# sixteen of them at once exceed a 24 GB machine. Test compiles share a pool
# sized to the memory (one slot per 2 GiB), libraries keep every core.
cmake_host_system_information(RESULT _korvu_mem_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR _korvu_test_jobs "${_korvu_mem_mib} / 2048")
if(_korvu_test_jobs LESS 2)
  set(_korvu_test_jobs 2)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS korvu_test_compile=${_korvu_test_jobs})

function(korvu_test name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  set_property(TARGET ${name} PROPERTY JOB_POOL_COMPILE korvu_test_compile)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${K_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit;${K_LABELS}")
endfunction()
