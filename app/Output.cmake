# The output side of the main program: output size, output dialog, the run and capture.
add_library(stillex_output STATIC OutputSize.cpp ExtractionRun.cpp OutputSettings.cpp SaveTable.cpp)
target_include_directories(stillex_output PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(stillex_output PUBLIC stillex_picture stillex_vcl)

stillex_add_gtest(NAME output_tests SOURCES tests/OutputSizeTest.cpp tests/ExtractionRunTest.cpp tests/OutputSettingsTest.cpp tests/SaveTableTest.cpp LIBS stillex_output)
