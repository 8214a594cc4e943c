# Makes the manual page from the command's own help: help2man reads
# `zxbmp --help` and `--version`, and each command's `--help` becomes a part
# of the COMMANDS section. Run with -DZXBMP= -DHELP2MAN= -DINCLUDE= -DOUT=.
execute_process(COMMAND ${ZXBMP} --help OUTPUT_VARIABLE overview RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zxbmp --help failed: ${rc}")
endif()
# The commands are those of the usage lines: "Usage: zxbmp NAME ...", then
# "  or:  zxbmp NAME ..."; help is the way to these parts, not one of them.
string(REGEX MATCHALL "(Usage:|  or:) +zxbmp [a-z-]+" lines "${overview}")
set(commands "")
foreach(line ${lines})
  string(REGEX REPLACE ".*zxbmp ([a-z-]+)$" "\\1" name "${line}")
  list(APPEND commands ${name})
endforeach()
list(REMOVE_DUPLICATES commands)
list(REMOVE_ITEM commands help)
if(NOT commands)
  message(FATAL_ERROR "no command found in zxbmp --help")
endif()
file(READ ${INCLUDE} extra)
set(section "[COMMANDS]\n")
foreach(name ${commands})
  execute_process(COMMAND ${ZXBMP} ${name} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zxbmp ${name} --help failed: ${rc}")
  endif()
  # roff: a backslash is doubled, and a line may not start with . or '.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND section ".SS ${name}\n.nf\n${help}.fi\n")
endforeach()
get_filename_component(folder ${OUT} DIRECTORY)
file(WRITE ${folder}/zxbmp-commands.h2m "${extra}\n${section}")
execute_process(COMMAND ${HELP2MAN} --no-info --section 1
                        "--name=examine, convert and edit BMP, OS/2, icon and cursor files"
                        --include ${folder}/zxbmp-commands.h2m --output ${OUT} ${ZXBMP}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${rc}")
endif()
