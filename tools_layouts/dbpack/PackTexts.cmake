# vantrel_pack_texts(<name>
#   OUTPUT <generated .cpp> SYMBOL_PREFIX <prefix> DIR <folder> EXTENSION <.tzo|.map>
#   CHECK <--tzo|--map|--tool> ENTRIES <device or database>:<file stem>:<required names>...)
#
# Packs <folder>/<stem><extension> of each entry with vantrel_dbpack into the array
# <prefix><stem> of one generated source, and checks each text with vantrel_dbcheck
# (tools_layouts) in the target <name>_check (part of all).
include_guard(GLOBAL)

function(vantrel_pack_texts name)
  cmake_parse_arguments(P "" "OUTPUT;SYMBOL_PREFIX;DIR;EXTENSION;CHECK" "ENTRIES" ${ARGN})
  set(pack_args)
  set(texts)
  set(checks)
  foreach(entry ${P_ENTRIES})
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 device)
    list(GET entry 1 stem)
    list(GET entry 2 required)
    set(text ${P_DIR}/${stem}${P_EXTENSION})
    list(APPEND texts ${text})
    list(APPEND pack_args ${P_SYMBOL_PREFIX}${stem}=${text})
    list(APPEND checks ${P_CHECK} ${device} ${text} ${required})
  endforeach()
  add_custom_command(
    OUTPUT ${P_OUTPUT}
    COMMAND vantrel_dbpack ${P_OUTPUT} ${pack_args}
    DEPENDS vantrel_dbpack ${texts}
    COMMENT "Packing ${name}"
    VERBATIM)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND vantrel_dbcheck ${stamp} ${checks}
    DEPENDS vantrel_dbcheck ${texts}
    COMMENT "Checking ${name}"
    VERBATIM)
  add_custom_target(${name}_check ALL DEPENDS ${stamp})
endfunction()
