# Compiles a probe with the compile command of one of the project's own files
# (compile_commands.json) and passes only when that fails on the probe's warning: a warning in the
# project's code must end the build, not scroll past in its log.
#   -DCOMPILE_COMMANDS=<build>/compile_commands.json -DREFERENCE=<a project source>
#   -DPROBE=<where to write the probe, in the build folder>
cmake_minimum_required(VERSION 3.25)

# One warning: a member left out of an aggregate's initialiser. Written here, not kept as a source
# of the tree, since no target may build it.
file(WRITE "${PROBE}" "struct Probe\n{\n    int first;\n    int second;\n};\n\n"
                      "Probe probe()\n{\n    return Probe {1};\n}\n")

file(READ "${COMPILE_COMMANDS}" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(command "")
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  if(file STREQUAL REFERENCE)
    string(JSON command GET "${commands}" ${index} command)
    string(JSON directory GET "${commands}" ${index} directory)
    break()
  endif()
endforeach()
if(command STREQUAL "")
  message(FATAL_ERROR "no compile command for ${REFERENCE} in ${COMPILE_COMMANDS}")
endif()

# The same compiler and flags, the probe instead of the file, and no object written.
separate_arguments(arguments UNIX_COMMAND "${command}")
set(probeCommand)
set(skipNext FALSE)
foreach(argument IN LISTS arguments)
  if(skipNext)
    set(skipNext FALSE)
  elseif(argument STREQUAL "-o")
    set(skipNext TRUE)
  elseif(argument STREQUAL "-c")
  elseif(argument STREQUAL REFERENCE)
    list(APPEND probeCommand "${PROBE}")
  else()
    list(APPEND probeCommand "${argument}")
  endif()
endforeach()
list(APPEND probeCommand -fsyntax-only)

execute_process(COMMAND ${probeCommand} WORKING_DIRECTORY "${directory}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "a warning in the project's code does not fail its build:\n${output}")
endif()
if(NOT output MATCHES "error: missing initializer")
  message(FATAL_ERROR "the probe failed, but not on its warning:\n${output}")
endif()
message(STATUS "the probe's warning failed its compilation, as it must")
