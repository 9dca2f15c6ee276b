# Writes OUT, a C++ source with the pinyin initials of U+4E00..U+9FA6, from
# the kMandarin readings of Debian's Unihan data (package unicode-data).
# Run as: cmake -DREADINGS=<Unihan_Readings.txt.bz2> -DOUT=<file.cpp> -P PinyinInitials.cmake
# One byte a code point: the Latin initial of the first Mandarin reading in
# lower case, its tone mark dropped. The few characters with no Mandarin
# reading (multi-syllable unit signs such as U+5159) get '#', so their names
# file under "#" like every other name the table cannot place.
cmake_minimum_required(VERSION 3.20)

set(first 19968) # 0x4E00
set(last 40870)  # 0x9FA6

get_filename_component(work "${OUT}" DIRECTORY)
set(plain "${work}/Unihan_Readings.txt")
execute_process(COMMAND bzip2 -dc "${READINGS}" OUTPUT_FILE "${plain}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${READINGS} (bzip2 ${rc})")
endif()
file(STRINGS "${plain}" lines ENCODING UTF-8 REGEX "^U\\+[4-9][0-9A-F][0-9A-F][0-9A-F]\tkMandarin\t")
file(REMOVE "${plain}")

set(table "")
set(next ${first})
foreach(line IN LISTS lines)
  string(REGEX MATCH "^U\\+([0-9A-F]+)\tkMandarin\t(.*)$" _ "${line}")
  set(hex "${CMAKE_MATCH_1}")
  set(reading "${CMAKE_MATCH_2}")
  math(EXPR cp "0x${hex}")
  if(cp LESS first OR cp GREATER last)
    continue()
  endif()
  # Readings the table has no value for yet: the default.
  while(next LESS cp)
    string(APPEND table "#")
    math(EXPR next "${next} + 1")
  endwhile()
  set(head "${reading}")
  # A syllable starts with an ASCII letter or a toned vowel, m or n.
  if(head MATCHES "^[a-z]")
    string(SUBSTRING "${head}" 0 1 letter)
  elseif(head MATCHES "^(ā|á|ǎ|à)")
    set(letter a)
  elseif(head MATCHES "^(ē|é|ě|è|ê)")
    set(letter e)
  elseif(head MATCHES "^(ō|ó|ǒ|ò)")
    set(letter o)
  elseif(head MATCHES "^(ń|ň|ǹ)")
    set(letter n)
  elseif(head MATCHES "^(ḿ|m̀)")
    set(letter m)
  else()
    message(FATAL_ERROR "no initial for U+${hex}: ${reading}")
  endif()
  string(APPEND table "${letter}")
  math(EXPR next "${cp} + 1")
endforeach()
while(NOT next GREATER last)
  string(APPEND table "#")
  math(EXPR next "${next} + 1")
endwhile()

string(LENGTH "${table}" size)
math(EXPR expected "${last} - ${first} + 1")
if(NOT size EQUAL expected)
  message(FATAL_ERROR "pinyin table has ${size} entries, not ${expected}")
endif()

# Lines of 100 entries keep the source readable.
set(body "")
set(at 0)
while(at LESS size)
  string(SUBSTRING "${table}" ${at} 100 chunk)
  string(APPEND body "    \"${chunk}\"\n")
  math(EXPR at "${at} + 100")
endwhile()

file(WRITE "${OUT}.tmp" "// Generated from Unihan_Readings (kMandarin) by PinyinInitials.cmake: do not edit.
#include \"screens/account/AddressBook.h\"

namespace tov {

const char AddressBook::kInitials[AddressBook::kTableSize + 1] =
${body};

} // namespace tov
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
