# Writes the source files that define the model's runtime classes, from the
# record headers alone (run as a script at build time):
#   cmake -DMODEL_DIR=... -DAREA=<folder or "."> -DOUTPUT=<file> -P TovRecordSources.cmake
#   cmake -DMODEL_DIR=... -DREPLIES=ON -DOUTPUT=<file> -P TovRecordSources.cmake
# An area file defines every class its folder's headers declare with
# TOV_RECORD or TOV_OBJECT. The replies file lists the class named like its
# header in every area folder (RoleRecord.h: RoleRecord), keeping those that
# are replies: entity records that several replies share are named
# "...Record" and are not listed, and neither is a class that does not derive
# from the reply envelope. A file is only rewritten when its text changes.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/TovDeclaredClasses.cmake)

# Area folders: the model's direct subfolders.
file(GLOB children LIST_DIRECTORIES true "${MODEL_DIR}/*")
set(areas)
foreach(child IN LISTS children)
  if(IS_DIRECTORY "${child}")
    get_filename_component(area "${child}" NAME)
    list(APPEND areas "${area}")
  endif()
endforeach()
list(SORT areas)

if(REPLIES)
  set(includes "#include \"model/AllRecords.h\"\n#include \"model/BaseErrorResponse.h\"\n#include \"model/BaseObjResponse.h\"\n")
  set(entries "        &BaseObjResponse::staticClass(),\n")
  foreach(area IN LISTS areas)
    file(GLOB headers "${MODEL_DIR}/${area}/*.h")
    list(SORT headers)
    foreach(header IN LISTS headers)
      get_filename_component(stem "${header}" NAME_WE)
      tov_declared_classes("${header}" names)
      if(stem IN_LIST names AND NOT stem MATCHES "Record$")
        string(APPEND includes "#include \"model/${area}/${stem}.h\"\n")
        string(APPEND entries "        &${stem}::staticClass(),\n")
      endif()
    endforeach()
  endforeach()
  tov_write_if_changed("${OUTPUT}" "// Generated from the record headers: every reply class of the server's methods.
${includes}
#include <vector>

namespace tov {

std::span<const fd::Class* const> replyClasses()
{
    static const std::vector<const fd::Class*> replies = [] {
        const fd::Class* const named[] = {
${entries}        };
        std::vector<const fd::Class*> out;
        for (const fd::Class* cls : named)
            if (cls->isSubclassOf(BaseErrorResponse::staticClass()))
                out.push_back(cls);
        return out;
    }();
    return replies;
}

} // namespace tov
")
  return()
endif()

file(GLOB headers "${MODEL_DIR}/${AREA}/*.h")
list(SORT headers)
set(includes)
set(definitions)
foreach(header IN LISTS headers)
  tov_declared_classes("${header}" names)
  if(NOT names)
    continue()
  endif()
  get_filename_component(file "${header}" NAME)
  if(AREA STREQUAL ".")
    string(APPEND includes "#include \"model/${file}\"\n")
  else()
    string(APPEND includes "#include \"model/${AREA}/${file}\"\n")
  endif()
  foreach(name IN LISTS names)
    string(APPEND definitions "TOV_DEFINE_OBJECT(${name});\n")
  endforeach()
endforeach()
tov_write_if_changed("${OUTPUT}" "// Generated from the record headers of one model folder: defines their runtime classes.
#include \"foundation/RuntimeDefinition.h\"
${includes}
namespace tov {

${definitions}
} // namespace tov
")
