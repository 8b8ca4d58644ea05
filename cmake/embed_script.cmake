# Scripts the window backends add to web pages are .js files; the build embeds each as a C++
# header holding it as one `std::string_view`, the way the launcher's files become an asset table.
#
#   mh_embed_script(<target> <header> <name> <script.js> [INSERT <part.js> AT <mark>])
#
# makes ${MH_GENERATED_DIR}/<header> declaring `mh::scripts::<name>` and adds it to <target>'s
# sources, so it exists before anything of the target is compiled. With INSERT, the mark (which
# must occur once in the script) is replaced by the part, indented as the mark's line is: a
# script shared by the backends takes each backend's own small part that way.
#
# Run as a script (cmake -P) it does the writing; the function only sets up that build step.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${MH_SCRIPT} text)
  if(MH_INSERT)
    file(READ ${MH_INSERT} part)
    string(REGEX REPLACE "\n+$" "" part "${part}")
    string(FIND "${text}" "${MH_MARK}" at)
    string(FIND "${text}" "${MH_MARK}" last REVERSE)
    if(at EQUAL -1 OR NOT at EQUAL last)
      message(FATAL_ERROR "${MH_SCRIPT}: the mark ${MH_MARK} must occur exactly once")
    endif()
    string(SUBSTRING "${text}" 0 ${at} before)
    string(REGEX MATCH "[^\n]*$" mark_line "${before}")
    string(REGEX MATCH "^[ ]*" indent "${mark_line}")
    string(REPLACE "\n" "\n${indent}" part "${part}")
    string(REGEX REPLACE "\n[ ]+\n" "\n\n" part "${part}")
    string(REGEX REPLACE "\n[ ]+\n" "\n\n" part "${part}")
    string(REPLACE "${MH_MARK}" "${part}" text "${text}")
  endif()
  string(FIND "${text}" ")JS\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${MH_SCRIPT}: the text )JS\" would end the C++ literal early")
  endif()
  file(RELATIVE_PATH source ${MH_SOURCE_ROOT} ${MH_SCRIPT})
  set(made_from "${source}")
  if(MH_INSERT)
    file(RELATIVE_PATH part_source ${MH_SOURCE_ROOT} ${MH_INSERT})
    set(made_from "${source} with ${part_source}")
  endif()
  set(header "#pragma once\n// Made by the build (cmake/embed_script.cmake) from ${made_from}.\n#include <string_view>\n\n")
  string(APPEND header "namespace mh::scripts {\n\ninline constexpr std::string_view ${MH_NAME} = R\"JS(${text})JS\";\n\n}  // namespace mh::scripts\n")
  set(written "")
  if(EXISTS ${MH_OUTPUT})
    file(READ ${MH_OUTPUT} written)
  endif()
  if(NOT written STREQUAL header)
    file(WRITE ${MH_OUTPUT} "${header}")
  endif()
  return()
endif()

set(MH_EMBED_SCRIPT_TOOL ${CMAKE_CURRENT_LIST_FILE})
function(mh_embed_script target header name script)
  cmake_parse_arguments(arg "" "INSERT;AT" "" ${ARGN})
  set(output ${MH_GENERATED_DIR}/${header})
  set(inputs ${script})
  set(insert_args)
  if(arg_INSERT)
    list(APPEND inputs ${arg_INSERT})
    set(insert_args -DMH_INSERT=${arg_INSERT} -DMH_MARK=${arg_AT})
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMH_SCRIPT=${script} -DMH_NAME=${name} -DMH_OUTPUT=${output}
            -DMH_SOURCE_ROOT=${CMAKE_SOURCE_DIR} ${insert_args} -P ${MH_EMBED_SCRIPT_TOOL}
    DEPENDS ${inputs} ${MH_EMBED_SCRIPT_TOOL}
    COMMENT "Embedding ${header}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
