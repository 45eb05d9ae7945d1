# The output side of the main program: output size, output dialog, the run and capture.
add_library(stillex_output STATIC OutputSize.cpp ExtractionRun.cpp ExtractionRunWorkers.cpp
  ExtractionRunAhead.cpp MemoryRoom.cpp
  OutputSettings.cpp SaveTable.cpp)
target_include_directories(stillex_output PUBLIC ${CMAKE_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(stillex_output PUBLIC stillex_picture stillex_vcl stillex_os Threads::Threads)

# The run's saves through the picture IO object and the GIF unit's colour reduction.
add_library(stillex_output_saving STATIC PictureSaver.cpp)
target_link_libraries(stillex_output_saving PUBLIC
  stillex_output stillex_player stillex_writers stillex_gifwriter)

stillex_add_gtest(NAME output_tests
  SOURCES tests/OutputSizeTest.cpp tests/ExtractionRunTest.cpp tests/OutputSettingsTest.cpp
    tests/SaveTableTest.cpp tests/ExtractionRunAheadTest.cpp tests/MemoryRoomTest.cpp
  LIBS stillex_output)

stillex_add_gtest(NAME output_saving_tests
  SOURCES tests/PictureSaverTest.cpp tests/RunOnVideoTest.cpp tests/ExtractionRunWorkersTest.cpp
    tests/MemoryLimitTest.cpp
  LIBS stillex_output_saving stillex_app
  FIXTURES videos)
# The open and the run in a process of their own, for the tests to limit its memory.
add_executable(memory_limit_run tests/MemoryLimitRun.cpp)
target_link_libraries(memory_limit_run PRIVATE stillex_output_saving stillex_app)
add_dependencies(output_saving_tests memory_limit_run)

# The output dialog, and the main window's output size, capture and run commands.
target_sources(stillex_app PRIVATE Unit2.cpp SaveDialog.cpp)
target_link_libraries(stillex_app PUBLIC stillex_output_saving)

stillex_add_gtest(NAME output_window_tests
  SOURCES tests/WindowTestMain.cpp tests/OutputWindowTest.cpp
  LIBS stillex_app Qt6::Test
  FIXTURES videos)

# The run's animated GIF through the GIF unit.
target_sources(stillex_output_saving PRIVATE AnimatedGifRun.cpp)
stillex_add_gtest(NAME animated_gif_tests
  SOURCES tests/AnimatedGifTest.cpp
  LIBS stillex_output_saving stillex_app
  FIXTURES videos)
