# tov_declared_classes(HEADER OUT): the classes a header declares with
# TOV_RECORD or TOV_OBJECT, in order. Shared by the configure-time check of
# runtime class definitions and the generated record sources.
include_guard(GLOBAL)

function(tov_declared_classes header out)
  file(STRINGS "${header}" lines REGEX "^[ \t]*TOV_(RECORD|OBJECT)\\([ \t]*[A-Za-z_][A-Za-z_0-9]*")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*TOV_(RECORD|OBJECT)\\([ \t]*([A-Za-z_][A-Za-z_0-9]*).*$" "\\2" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Writes TEXT to PATH unless the file holds it already (generated sources
# keep their time, so nothing is rebuilt for them).
function(tov_write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()
