# velliper_add_library(<area> SOURCES ... [DEPS ...])
# One static library per area; include paths are rooted at src/ ("foundation/Error.h").
function(velliper_add_library area)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target velliper_${area})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
endfunction()

# velliper_add_test(<area> [NAME <name>] [RUN_SERIAL] [TIMEOUT <s>] [RESOURCE_LOCK <name>]
#                   [QPA <platform>] SOURCES ... [DEPS ...])
# One test executable per area (tests_<area>, or tests_<name> for a second one); every test case
# becomes a CTest test labelled with the area. RUN_SERIAL keeps other tests from running beside
# these (real-time audio that load would break up). RESOURCE_LOCK keeps the cases from running
# beside other tests holding the same lock ("x11_input": tests that move the keyboard focus or
# type on the shared display). QPA picks the Qt platform plugin (default offscreen; "xcb" for
# tests of windows on the test session's X server).
# Under VELLIPER_TSAN the program holds only the files listed in VELLIPER_TSAN_TEST_FILES and is
# not made at all without one.
function(velliper_add_test area)
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT;NAME;RESOURCE_LOCK;QPA" "SOURCES;DEPS" ${ARGN})
  if(ARG_NAME)
    set(target tests_${ARG_NAME})
  else()
    set(target tests_${area})
  endif()
  set(serial FALSE)
  if(ARG_RUN_SERIAL)
    set(serial TRUE)
  endif()
  set(sources ${ARG_SOURCES})
  if(VELLIPER_TSAN)
    # Only the test files of VELLIPER_TSAN_TEST_FILES (tests/CMakeLists.txt), with the headers.
    set(sources)
    set(headers)
    foreach(source IN LISTS ARG_SOURCES)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/${source})
      if(relative IN_LIST VELLIPER_TSAN_TEST_FILES)
        list(APPEND sources ${source})
        set_property(GLOBAL APPEND PROPERTY VELLIPER_TSAN_FOUND_FILES ${relative})
      elseif(source MATCHES "\\.h$")
        list(APPEND headers ${source})
      endif()
    endforeach()
    if(NOT sources)
      return()
    endif()
    list(APPEND sources ${headers})
    set_property(GLOBAL APPEND PROPERTY VELLIPER_TSAN_TEST_TARGETS ${target})
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE velliper_test_main ${ARG_DEPS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(extra_properties)
  if(ARG_RESOURCE_LOCK)
    list(APPEND extra_properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_QPA)
    list(APPEND extra_properties ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:${ARG_QPA}")
  endif()
  # One variable per property only: the discovery script drops escaped list separators in
  # property values.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${area} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial}
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/lsan.supp:print_suppressions=0"
      ${extra_properties})
endfunction()
