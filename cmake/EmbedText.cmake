# cmake -DINPUT=FILE -DOUTPUT=HEADER -DNAME=IDENTIFIER -P EmbedText.cmake
# Writes a header with FILE's bytes as `inline constexpr unsigned char NAME[]`, without a
# terminating zero and without the file's final line feed: the file is an ordinary text file,
# the text it carries ends where its last line does.
foreach(var INPUT OUTPUT NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedText.cmake: -D${var}=... is missing")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "0a$" "" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line.
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
cmake_path(GET INPUT FILENAME source)
file(WRITE "${OUTPUT}" "// Generated from ${source} at build time; edit that file instead.
#pragma once

inline constexpr unsigned char ${NAME}[] = {
${bytes}
};
")
