# Writes the source file that keeps a library's runtime classes in every
# program that links it (run as a script at build time):
#   cmake -DDIR=<folder> -DSYMBOL=<name> -DNAMESPACES="a;b" -DOUTPUT=<file> [-DROOT=<src>] -P TovClassList.cmake
# With ROOT, the headers of the subfolders count too, included by their path under ROOT.
# The file holds one table, under an unmangled name the library's users ask
# the linker for, that refers to the class of every header of the folder that
# declares one with TOV_RECORD or TOV_OBJECT. Asking for the table brings
# each class's defining object file in, and with it the class's registration,
# however the library's sources were batched. Only rewritten when its text
# changes.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/TovDeclaredClasses.cmake)

if(DEFINED ROOT)
  file(GLOB_RECURSE headers "${DIR}/*.h")
else()
  file(GLOB headers "${DIR}/*.h")
endif()
list(SORT headers)
set(includes)
set(entries)
foreach(header IN LISTS headers)
  tov_declared_classes("${header}" names)
  if(NOT names)
    continue()
  endif()
  if(DEFINED ROOT)
    file(RELATIVE_PATH path "${ROOT}" "${header}")
  else()
    get_filename_component(folder "${DIR}" NAME)
    get_filename_component(file "${header}" NAME)
    set(path "${folder}/${file}")
  endif()
  string(APPEND includes "#include \"${path}\"\n")
  foreach(name IN LISTS names)
    string(APPEND entries "    &${name}::staticClass,\n")
  endforeach()
endforeach()
set(usings)
foreach(ns IN LISTS NAMESPACES)
  string(APPEND usings "using namespace ${ns};\n")
endforeach()
set(text "// Generated from the headers of one folder: every runtime class it declares.
#include \"foundation/Runtime.h\"
${includes}
${usings}
extern \"C\" {
extern const ::tov::fd::Class& (*const ${SYMBOL}[])();
const ::tov::fd::Class& (*const ${SYMBOL}[])() = {
${entries}    nullptr,
};
}
")
tov_write_if_changed("${OUTPUT}" "${text}")
