# Writes assets/third_party/notices.json: one entry per library the program
# links, named as the user knows it, with the installed Debian package's
# version and its copyright file (which states the licence) as the text.
#   cmake "-DPACKAGES=Name|debian-package^..." -DOUTPUT=<json file> -P third_party_notices.cmake
cmake_minimum_required(VERSION 3.25)

function(json_escape in out)
  string(REPLACE "\\" "\\\\" s "${in}")
  string(REPLACE "\"" "\\\"" s "${s}")
  string(REPLACE "\t" "\\t" s "${s}")
  string(REPLACE "\r" "" s "${s}")
  string(REPLACE "\n" "\\n" s "${s}")
  # A semicolon would split the entry when it joins the CMake list.
  string(REPLACE ";" "\\u003b" s "${s}")
  set(${out} "${s}" PARENT_SCOPE)
endfunction()

set(entries "")
string(REPLACE "^" ";" PACKAGES "${PACKAGES}")
foreach(pair IN LISTS PACKAGES)
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 package)
  set(file "/usr/share/doc/${package}/copyright")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "No copyright file for ${package}")
  endif()
  file(READ "${file}" text)
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
                  OUTPUT_VARIABLE version RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    set(version "")
  endif()
  json_escape("${name}" name)
  json_escape("${version}" version)
  json_escape("${text}" text)
  list(APPEND entries "{\"name\":\"${name}\",\"version\":\"${version}\",\"license\":\"${text}\"}")
endforeach()
list(JOIN entries ",\n" body)
file(WRITE "${OUTPUT}" "{\"packages\":[\n${body}\n]}\n")
