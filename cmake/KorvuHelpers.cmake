# korvu_library(name SOURCES ... DEPS ...): one static library per area,
# with the repository root on the include path so headers read "app/util/x.hpp".
function(korvu_library name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${K_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${K_DEPS})
endfunction()

# korvu_test(name SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
function(korvu_test name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${K_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit;${K_LABELS}")
endfunction()
