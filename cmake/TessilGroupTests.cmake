# Run as a script after a test executable is linked (tessil_add_test's
# GROUPED): lists the executable's cases and writes a CTest file that runs
# them in groups, so that a group's cases share one process and what the
# process starts once.
#
#   -D EXE=<test executable>  -D OUT=<CTest file to write>
#   -D GROUP=<most cases of one group>  -D FRESH=<cases, "|"-separated>
#   -D LABEL=<label>  -D TIMEOUT=<seconds>  -D ENV=<environment, "|"-separated>
#   -D ENV_CHANGE=<environment changes, "|"-separated, or nothing>
#   -D COST=<seconds a case takes, or nothing>  -D WORKDIR=<working directory>
#   -D RUNNER=<cmake/TessilRunGroup.sh, which runs a group and ends a group
#             that passed with a case skipped with the skip code 77>
#
# Each test suite's cases go, in their order, into groups of at most GROUP
# cases, named after the suite ("Suite" when one group holds them all, else
# "Suite#1", "Suite#2", ...). A case named in FRESH ("Suite.Case") runs in
# a process of its own under its own name. Every case the executable lists
# runs exactly once. A group (or case) whose cases passed but one skipped
# is reported as skipped.

cmake_policy(VERSION 3.25)
foreach(var FRESH ENV ENV_CHANGE)
  string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()

execute_process(COMMAND "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Running main\\(\\)" OR line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  ([^ ]+)")
    set(name "${CMAKE_MATCH_1}")
    if(suite STREQUAL "")
      message(FATAL_ERROR "${EXE}: a case before any suite: ${line}")
    endif()
    list(APPEND "cases_${suite}" "${name}")
  elseif(line MATCHES "^([^ ]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" key)
    set(suite "${key}")
    set("name_${key}" "${CMAKE_MATCH_1}")
    list(APPEND suites "${key}")
  else()
    message(FATAL_ERROR "${EXE}: an unexpected line in the list of cases: ${line}")
  endif()
endforeach()

function(quote out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# quote_each(<out> <texts>...): each text quoted, a space before each.
function(quote_each out)
  set(all "")
  foreach(text IN LISTS ARGN)
    quote(q "${text}")
    string(APPEND all " ${q}")
  endforeach()
  set(${out} "${all}" PARENT_SCOPE)
endfunction()

quote_each(envArgs ${ENV})
quote_each(changeArgs ${ENV_CHANGE})
if(NOT changeArgs STREQUAL "")
  set(changeArgs " ENVIRONMENT_MODIFICATION${changeArgs}")
endif()
if(NOT COST STREQUAL "")
  string(APPEND changeArgs " COST ${COST}")
endif()
set(text "")
# add(<ctest name> <gtest filter>)
macro(add testName filter)
  quote(qn "${testName}")
  quote(qe "${EXE}")
  quote(qf "--gtest_filter=${filter}")
  quote(qw "${WORKDIR}")
  quote(qr "${RUNNER}")
  string(APPEND text "add_test(${qn} /bin/sh ${qr} 77 ${qe} ${qf})\n"
         "set_tests_properties(${qn} PROPERTIES WORKING_DIRECTORY ${qw} LABELS ${LABEL}"
         " TIMEOUT ${TIMEOUT} SKIP_RETURN_CODE 77 ENVIRONMENT${envArgs}${changeArgs})\n")
endmacro()

set(seen "")
foreach(key IN LISTS suites)
  set(suiteName "${name_${key}}")
  set(grouped "")
  foreach(c IN LISTS "cases_${key}")
    if("${suiteName}.${c}" IN_LIST FRESH)
      add("${suiteName}.${c}" "${suiteName}.${c}")
      list(APPEND seen "${suiteName}.${c}")
    else()
      list(APPEND grouped "${c}")
    endif()
  endforeach()
  list(LENGTH grouped n)
  if(n EQUAL 0)
    continue()
  endif()
  math(EXPR groups "(${n} + ${GROUP} - 1) / ${GROUP}")
  # Even groups: 11 cases with at most 10 a group make 6 and 5.
  math(EXPR size "(${n} + ${groups} - 1) / ${groups}")
  set(index 0)
  set(group 1)
  set(filter "")
  foreach(c IN LISTS grouped)
    if(filter STREQUAL "")
      set(filter "${suiteName}.${c}")
    else()
      string(APPEND filter ":${suiteName}.${c}")
    endif()
    math(EXPR index "${index} + 1")
    if(index EQUAL size)
      if(groups EQUAL 1)
        add("${suiteName}" "${filter}")
      else()
        add("${suiteName}#${group}" "${filter}")
      endif()
      math(EXPR group "${group} + 1")
      set(index 0)
      set(filter "")
    endif()
  endforeach()
  if(NOT filter STREQUAL "")
    add("${suiteName}#${group}" "${filter}")
  endif()
endforeach()

foreach(f IN LISTS FRESH)
  if(NOT f IN_LIST seen)
    message(FATAL_ERROR "${EXE} has no case ${f}, which is named to run in a process of its own")
  endif()
endforeach()

file(WRITE "${OUT}" "${text}")
