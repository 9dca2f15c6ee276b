# tov_pinyin_initials(TARGET): adds to the target the pinyin initials table of
# AddressBook, generated at build time from Debian's Unihan readings
# (package unicode-data).
set(TOV_UNIHAN_READINGS /usr/share/unicode/Unihan_Readings.txt.bz2 CACHE FILEPATH
    "Unihan readings (bzip2) the contacts' pinyin initials are made from")

function(tov_pinyin_initials target)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/PinyinInitials.cmake)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/PinyinInitials.cpp)
  if(NOT EXISTS "${TOV_UNIHAN_READINGS}")
    message(FATAL_ERROR "${TOV_UNIHAN_READINGS} is missing: install unicode-data (scripts/install-deps.sh)")
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DREADINGS=${TOV_UNIHAN_READINGS} -DOUT=${output} -P ${script}
    DEPENDS ${script} ${TOV_UNIHAN_READINGS}
    COMMENT "Generating the pinyin initials of the contacts"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  set_source_files_properties(${output} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
