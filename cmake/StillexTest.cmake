# stillex_add_gtest(NAME name SOURCES ... [LIBS ...] [FIXTURES ...])
# One GoogleTest executable, registered with CTest as one test per case.
# FIXTURES names CTest fixtures the cases need (for example "videos").
function(stillex_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    STILLEX_FIXTURE_DIR="${STILLEX_FIXTURE_DIR}"
    STILLEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    STILLEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(props ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  # Parameterised cases are named by their own generators; CMake would otherwise append the
  # printed parameter to those names.
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ${props})
endfunction()
