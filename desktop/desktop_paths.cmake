# Run at install time (install(CODE)): the paths of the installed programs as
# the desktop's files and the conversion script hold them, for any prefix,
# one with blanks, quotes, '%' or backslashes too.
#
# krf_desktop_string(OUT VALUE)  VALUE as a desktop entry's string value: each
#                                backslash doubled (TryExec=).
# krf_desktop_exec(OUT PATH)     PATH as the program of an Exec= line: in
#                                double quotes when it holds a blank or another
#                                reserved character, with '"', '`', '$' and
#                                '\' escaped inside them, '%' doubled, and then
#                                written as a string value.
# krf_shell_word(OUT VALUE)      VALUE as one word of sh, in single quotes.

function(krf_desktop_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(krf_desktop_exec out path)
  string(REPLACE "%" "%%" path "${path}")
  if(path MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    string(REPLACE "\\" "\\\\" path "${path}")
    string(REPLACE "\"" "\\\"" path "${path}")
    string(REPLACE "`" "\\`" path "${path}")
    string(REPLACE "$" "\\$" path "${path}")
    set(path "\"${path}\"")
  endif()
  krf_desktop_string(path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

function(krf_shell_word out value)
  string(REPLACE "'" "'\\''" value "${value}")
  set(${out} "'${value}'" PARENT_SCOPE)
endfunction()
