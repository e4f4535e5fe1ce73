# SPDX-License-Identifier: MIT
# The Windows build's tests, run under wine: the unit tests that need no
# POSIX facilities, a host program that loads the DLL by name and by
# ordinal, and a check of the DLL's export table.
add_executable(adpcm68_portable_tests
  codec/encoder_test.cpp
  codec/decoder_test.cpp
  files/wav_reader_test.cpp
  files/wav_header_test.cpp
  files/hostile_wav_test.cpp
  files/wav_to_adpcm68_test.cpp
  files/adpcm68_to_wav_test.cpp
  codec/parallel_codec_test.cpp
  support/thread_start_failure.cpp  # stands in for the library's thread start
  codec/stream_codec_test.cpp
  files/file_replacement_test.cpp
  files/path_conversion_win32_test.cpp
  files/unicode_test.cpp)
target_link_libraries(adpcm68_portable_tests PRIVATE adpcm68_files
  adpcm68_signals adpcm68_test_support GTest::gtest_main)
target_compile_options(adpcm68_portable_tests PRIVATE -Wno-array-bounds -Wno-stringop-overflow
  -Wno-stringop-overread)
gtest_discover_tests(adpcm68_portable_tests ${discovery_options})

add_executable(adpcm68_windows_host support/windows_host.cpp)
target_include_directories(adpcm68_windows_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_options(adpcm68_windows_host PRIVATE -municode)
add_test(NAME windows.host_loads_by_name_and_ordinal
  COMMAND adpcm68_windows_host $<TARGET_FILE:adpcm68>)

# A C host through the public header and the import library, as a host
# that links the DLL is built: its calls take the header's convention and
# the import library's names. The DLL sits beside it, where Windows looks.
add_executable(adpcm68_windows_c_host interface/consumer/consumer.c)
set_property(TARGET adpcm68_windows_c_host PROPERTY C_STANDARD 11)
target_link_libraries(adpcm68_windows_c_host PRIVATE adpcm68)
add_custom_command(TARGET adpcm68_windows_c_host POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:adpcm68>
          $<TARGET_FILE_DIR:adpcm68_windows_c_host>)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/c-host)
add_test(NAME windows.c_host_through_the_import_library COMMAND adpcm68_windows_c_host
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/c-host)

add_test(NAME exports_are_exactly_the_list
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:adpcm68>
          -DLIST=${PROJECT_SOURCE_DIR}/src/interface/exports.txt
          -DOBJDUMP=${CMAKE_OBJDUMP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/interface/CheckDllExports.cmake)

# The DLL a host ships: stripped, at most 256 KiB, system DLL imports only.
add_test(NAME dll_is_lean
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:adpcm68> -DMAX_BYTES=262144
          -DOBJDUMP=${CMAKE_OBJDUMP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/interface/CheckDllLean.cmake)

# The tool as Windows starts it (CreateProcessW, pipes), run under wine: its
# path in Windows form, on the drive wine maps to the root (Z:).
if(TARGET adpcm68_tool)
  add_executable(adpcm68_windows_tool_tests tool/windows_tool_test.cpp)
  target_link_libraries(adpcm68_windows_tool_tests PRIVATE adpcm68_files adpcm68_test_support
    GTest::gtest_main)
  add_dependencies(adpcm68_windows_tool_tests adpcm68_tool)
  set(tool_exe "$<TARGET_FILE:adpcm68_tool>")
  gtest_discover_tests(adpcm68_windows_tool_tests ${discovery_options}
    PROPERTIES ENVIRONMENT "ADPCM68_TOOL_EXE=Z:$<SHELL_PATH:${tool_exe}>")
endif()
