# Writes the assembler file that embeds every file of the Vite build and the
# index that maps request paths to them. Always rewritten, so that a changed
# asset reassembles the object even when the file list is the same.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "the front-end build in ${DIST} is empty")
endif()

# `text` escaped for the inside of a double-quoted string, the assembler's and C++'s alike.
function(escape_quoted out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(s "/* Generated: the front end embedded in the executable. */\n    .section .rodata\n")
set(decl "")
set(rows "")
set(i 0)
foreach(f ${files})
  file(SIZE ${DIST}/${f} size)
  escape_quoted(abs "${DIST}/${f}")
  string(APPEND s "    .balign 16\n    .global tavrin_asset_${i}\n    .type tavrin_asset_${i}, @object\ntavrin_asset_${i}:\n    .incbin \"${abs}\"\n    .byte 0\n")
  string(APPEND decl "extern \"C\" const unsigned char tavrin_asset_${i}[];\n")
  escape_quoted(path "/${f}")
  string(APPEND rows "    {\"${path}\", tavrin_asset_${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND s "    .section .note.GNU-stack,\"\",@progbits\n")

set(cpp "// Generated: the index of the embedded front end.\n#include <span>\n\n#include \"lib/shell/window.hpp\"\n\n${decl}\nnamespace shell_gtk {\n\nstd::span<const lib::Asset> assets() {\n  static const lib::Asset table[] = {\n${rows}  };\n  return table;\n}\n\n}  // namespace shell_gtk\n")

file(WRITE ${OUT_S} "${s}")
file(WRITE ${OUT_CPP} "${cpp}")
