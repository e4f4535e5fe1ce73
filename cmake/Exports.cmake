# SPDX-License-Identifier: MIT
# Turns the one export list into the linker inputs of each platform: a GNU
# version script that hides everything else, and a module-definition file
# that numbers the exports by ordinal. On 32-bit x86 Windows the exports are
# stdcall, known to the linker as NAME@BYTES: the module-definition file
# names them so, and the DLL is linked with --kill-at, which exports them as
# plain NAME while the import library keeps NAME@BYTES for hosts that
# declare them through the public header.
function(adpcm68_generate_export_files list_file out_map out_def)
  set(stdcall OFF)
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(stdcall ON)
  endif()
  file(STRINGS "${list_file}" lines REGEX "^[A-Za-z_]")
  set(map "{\n  global:\n")
  set(def "LIBRARY adpcm68\nEXPORTS\n")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+([0-9]+)[ \t]+([0-9]+)$" matched
      "${line}")
    if(NOT matched)
      message(FATAL_ERROR "Bad line in ${list_file}: ${line}")
    endif()
    set(linker_name "${CMAKE_MATCH_1}")
    if(stdcall)
      set(linker_name "${CMAKE_MATCH_1}@${CMAKE_MATCH_3}")
    endif()
    string(APPEND map "    ${CMAKE_MATCH_1};\n")
    string(APPEND def "  ${linker_name} @${CMAKE_MATCH_2}\n")
  endforeach()
  string(APPEND map "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT "${out_map}" CONTENT "${map}")
  file(CONFIGURE OUTPUT "${out_def}" CONTENT "${def}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list_file}")
endfunction()
