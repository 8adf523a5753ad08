# The test of a warning failing the build is listed only where warnings are errors: elsewhere a
# warning does not fail the build, nor need it. Configures the project (no build) into a scratch
# folder with VELLIPER_WARNINGS_AS_ERRORS the other way from this build, and checks with
# `ctest -N` that the test is listed in exactly the one of the two whose option is on.
#   -DSOURCE=<the project's source> -DBUILD=<this build> -DSCRATCH=<a folder to configure into>
#   -DGENERATOR=<this build's generator> -DWARNINGS_AS_ERRORS=<this build's option>
cmake_minimum_required(VERSION 3.25)

set(test "Build.AWarningInTheProjectsCodeFailsTheBuild")

# Whether `build` lists the test.
function(listed build result)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N WORKING_DIRECTORY "${build}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output MATCHES "Total Tests: [1-9]")
    message(FATAL_ERROR "ctest -N lists no tests in ${build}:\n${output}")
  endif()
  string(FIND "${output}" ": ${test}\n" at)
  if(at EQUAL -1)
    set(${result} OFF PARENT_SCOPE)
  else()
    set(${result} ON PARENT_SCOPE)
  endif()
endfunction()

if(WARNINGS_AS_ERRORS)
  set(this ON)
  set(other OFF)
else()
  set(this OFF)
  set(other ON)
endif()
file(REMOVE_RECURSE "${SCRATCH}")
# The tests without the application and the benchmarks: the least there is to configure.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${SCRATCH}" -G "${GENERATOR}"
    -DVELLIPER_BUILD_TESTS=ON -DVELLIPER_BUILD_APP=OFF -DVELLIPER_BUILD_BENCH=OFF
    -DVELLIPER_WARNINGS_AS_ERRORS=${other}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring with VELLIPER_WARNINGS_AS_ERRORS=${other} failed:\n${output}")
endif()

listed("${BUILD}" here)
listed("${SCRATCH}" there)
file(REMOVE_RECURSE "${SCRATCH}")
if(NOT here STREQUAL this)
  message(FATAL_ERROR "${test} listed: ${here}, with VELLIPER_WARNINGS_AS_ERRORS=${this}")
endif()
if(NOT there STREQUAL other)
  message(FATAL_ERROR "${test} listed: ${there}, with VELLIPER_WARNINGS_AS_ERRORS=${other}")
endif()
message(STATUS "${test} is listed with VELLIPER_WARNINGS_AS_ERRORS=ON only")
