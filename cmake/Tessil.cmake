# Build helpers shared by every folder of the tree.

# tessil_add_library(<name> [LIBS <extra link libraries>...])
# Builds every C and C++ source of the calling folder into the static
# library tessil_<name> and registers it as a part of the base library.
function(tessil_add_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  add_library(tessil_${name} STATIC ${srcs})
  target_include_directories(tessil_${name} PUBLIC
    "${PROJECT_SOURCE_DIR}/lib/include" "${PROJECT_SOURCE_DIR}/lib/public")
  target_include_directories(tessil_${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(tessil_${name} PUBLIC Threads::Threads ${CMAKE_DL_LIBS}
                        ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY TESSIL_BASE_LIBS tessil_${name})
endfunction()

# tessil_add_module(<name> [LIBS <libraries>...])
# Builds every C and C++ source of the calling folder into the static
# library tessil_<name>, outside the base library, linked with LIBS. Its
# private headers (*Int.h) stay in the folder: only the folder itself
# reaches them, and tests that name it in PRIVATE_HEADERS.
function(tessil_add_module name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  add_library(tessil_${name} STATIC ${srcs})
  target_include_directories(tessil_${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(tessil_${name} PUBLIC ${ARG_LIBS})
  tessil_calls_up(tessil_${name})
endfunction()

# tessil_calls_up(<library>)
# The display process's modules call modules above them (the core's
# services, the role, the managers, the frame), which the program links
# for real and a test links from the fake core or its own doubles. Such a
# library names what answers those calls as every static library that the
# executable linking it names (its TESSIL_ANSWERS property, which
# tessil_finish_answers fills): the linker then sees each of them again
# after the library, so that no link line depends on the order in which
# its libraries are listed.
function(tessil_calls_up library)
  target_link_libraries(${library} INTERFACE "$<TARGET_PROPERTY:TESSIL_ANSWERS>")
endfunction()

# Sets TESSIL_ANSWERS on every executable of <dir> and its subfolders: the
# static libraries of the tree that it links directly.
function(tessil_finish_answers dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    set(answers "")
    foreach(lib ${libs})
      if(TARGET "${lib}")
        get_target_property(libType ${lib} TYPE)
        get_target_property(imported ${lib} IMPORTED)
        if(libType STREQUAL "STATIC_LIBRARY" AND NOT imported)
          list(APPEND answers ${lib})
        endif()
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY TESSIL_ANSWERS ${answers})
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tessil_finish_answers("${sub}")
  endforeach()
endfunction()

# Adds every immediate subfolder of <dir> that has a CMakeLists.txt.
function(tessil_add_subdirs dir)
  if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# The base library: every tessil_<name> library, linked as one group so
# that the folders may call each other freely.
function(tessil_finish_base)
  get_property(libs GLOBAL PROPERTY TESSIL_BASE_LIBS)
  add_library(tessil_base INTERFACE)
  list(JOIN libs "," joined)
  target_link_libraries(tessil_base INTERFACE
    "$<LINK_GROUP:RESCAN,${joined}>" ICU::uc ICU::data Threads::Threads
    ${CMAKE_DL_LIBS} rt)
  target_include_directories(tessil_base INTERFACE
    "${PROJECT_SOURCE_DIR}/lib/include" "${PROJECT_SOURCE_DIR}/lib/public")
endfunction()

# tessil_add_test(<name> [SOURCES <files>...] [LIBS <libraries>...]
#                 [PRIVATE_HEADERS <folders>...] [SLOW_UNWIND] [COST <seconds>]
#                 [GROUPED [FRESH <Suite.Case>...]])
# One GoogleTest executable test_<name>; without SOURCES it takes every
# .cpp file of the calling folder. It links the shared test support
# (tests/support) and reaches the private headers (*Int.h) of lib/<name>,
# when that folder exists, and of every folder named in PRIVATE_HEADERS
# (relative to the top of the tree).
#
# Each case is a CTest test of its own, in a process of its own. GROUPED
# runs the cases of a suite in groups of up to ten in one process instead
# (cmake/TessilGroupTests.cmake), for a suite whose fixture leaves each
# case as it found it and whose costly start is made once per process; a
# case named in FRESH, one that sees what a process does only once, keeps
# a process of its own.
#
# COST: about how long one case takes, so that ctest starts a suite of long
# cases first even before it has timings of its own (a fresh build).
#
# SLOW_UNWIND: the sanitiser records allocation stacks with the slow
# unwinder, which walks through code built without frame pointers, as
# the suppressions in scripts/lsan.supp that name the caller of a library
# since unloaded need (a suite whose code loads and unloads such a
# library); every other suite takes the fast unwinder that scripts/test
# sets, whose stacks name a library's module from the first frame.
function(tessil_add_test name)
  cmake_parse_arguments(ARG "SLOW_UNWIND;GROUPED" "COST" "SOURCES;LIBS;PRIVATE_HEADERS;FRESH"
                        ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE tessil_base tessil_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  target_include_directories(test_${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/lib/${name}")
    target_include_directories(test_${name} PRIVATE "${PROJECT_SOURCE_DIR}/lib/${name}")
  endif()
  foreach(dir ${ARG_PRIVATE_HEADERS})
    target_include_directories(test_${name} PRIVATE "${PROJECT_SOURCE_DIR}/${dir}")
  endforeach()
  target_compile_definitions(test_${name} PRIVATE
    "TESSIL_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\""
    "TESSIL_BINARY_DIR=\"${PROJECT_BINARY_DIR}\"")
  set(env "GTEST_DEATH_TEST_STYLE=threadsafe")
  set(envChange "")
  if(ARG_SLOW_UNWIND)
    set(envChange "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
  endif()
  # The time-out is there for a hang only: a sanitised build on a loaded
  # machine runs many times slower.
  set(timeout 900)
  if(ARG_GROUPED)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_groups.cmake")
    set(script "${PROJECT_SOURCE_DIR}/cmake/TessilGroupTests.cmake")
    list(JOIN ARG_FRESH "|" fresh)
    list(JOIN env "|" envList)
    add_custom_command(TARGET test_${name} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -D "EXE=$<TARGET_FILE:test_${name}>" -D "OUT=${out}"
              -D GROUP=10 -D "FRESH=${fresh}" -D LABEL=${name} -D TIMEOUT=${timeout}
              -D "ENV=${envList}" -D "ENV_CHANGE=${envChange}" -D "COST=${ARG_COST}"
              -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}"
              -D "RUNNER=${PROJECT_SOURCE_DIR}/cmake/TessilRunGroup.sh" -P "${script}"
      BYPRODUCTS "${out}"
      VERBATIM)
    set(include "${CMAKE_CURRENT_BINARY_DIR}/test_${name}_include.cmake")
    file(WRITE "${include}"
         "if(EXISTS \"${out}\")\n  include(\"${out}\")\nelse()\n"
         "  add_test(test_${name}_NOT_BUILT test_${name}_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
    return()
  endif()
  # Case names, not printed parameter values, name the tests: they stay the
  # same from one build to the next.
  set(properties TIMEOUT ${timeout} LABELS ${name} ENVIRONMENT "${env}")
  if(ARG_COST)
    list(APPEND properties COST ${ARG_COST})
  endif()
  if(envChange)
    list(APPEND properties ENVIRONMENT_MODIFICATION "${envChange}")
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
    PROPERTIES ${properties})
endfunction()

# tessil_add_fuzzer(<name> SOURCES <files>... [SEEDS <files or folders>...]
#                   [LIBS <libraries>...] [PRIVATE_HEADERS <folders>...]
#                   [MAX_LEN <bytes>])
# A libFuzzer target fuzz_<name> (built only with TESSIL_FUZZ), linked with
# the base library. SEEDS (relative to the calling folder) start its
# corpus; PRIVATE_HEADERS (relative to the top of the tree) are folders
# whose private headers it includes; MAX_LEN, when given, is the largest
# input scripts/fuzz lets it make (65536 otherwise). scripts/fuzz runs
# every target registered here. Any folder of the tree may call it.
function(tessil_add_fuzzer name)
  cmake_parse_arguments(ARG "" "MAX_LEN" "SOURCES;SEEDS;LIBS;PRIVATE_HEADERS" ${ARGN})
  if(NOT TESSIL_FUZZ)
    return()
  endif()
  # fuzzPanic.cpp: a panic aborts, so that libFuzzer keeps the input.
  add_executable(fuzz_${name} ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/fuzz/fuzzPanic.cpp")
  target_link_libraries(fuzz_${name} PRIVATE tessil_base ${ARG_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(fuzz_${name} PRIVATE "${PROJECT_SOURCE_DIR}/fuzz")
  foreach(dir ${ARG_PRIVATE_HEADERS})
    target_include_directories(fuzz_${name} PRIVATE "${PROJECT_SOURCE_DIR}/${dir}")
  endforeach()
  set_target_properties(fuzz_${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzz")
  set(seeds "")
  foreach(seed ${ARG_SEEDS})
    get_filename_component(abs "${seed}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND seeds "${abs}")
  endforeach()
  list(JOIN seeds "|" joined)
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 65536)
  endif()
  set_property(GLOBAL APPEND PROPERTY TESSIL_FUZZERS
               "${name}\t$<TARGET_FILE:fuzz_${name}>\t${joined}\t${ARG_MAX_LEN}")
endfunction()

# Writes <build>/fuzz/targets.tsv: one line per fuzzer, its name, program,
# seeds ("|" between seeds) and largest input, for scripts/fuzz.
function(tessil_finish_fuzzers)
  get_property(lines GLOBAL PROPERTY TESSIL_FUZZERS)
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/fuzz/targets.tsv" CONTENT "${text}\n")
endfunction()

# tessil_add_schema_listings(<target> [HEADERS] <listings>...)
# Compiles each schema listing <dir>/<name>.lst into <name>.cpp (and with
# HEADERS <name>.h) in the calling folder's build directory and adds the
# source to <target>.
function(tessil_add_schema_listings target)
  cmake_parse_arguments(ARG "HEADERS" "" "" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(gen "${PROJECT_SOURCE_DIR}/lib/vmdbschema/genSchema.py")
  foreach(listing ${ARG_UNPARSED_ARGUMENTS})
    get_filename_component(abs "${listing}" ABSOLUTE)
    get_filename_component(name "${listing}" NAME_WE)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
    set(outputs "${out}")
    set(headerArgs "")
    if(ARG_HEADERS)
      list(APPEND outputs "${CMAKE_CURRENT_BINARY_DIR}/${name}.h")
      set(headerArgs --header "${CMAKE_CURRENT_BINARY_DIR}/${name}.h")
    endif()
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND Python3::Interpreter "${gen}" --listing "${abs}"
              --top "${PROJECT_SOURCE_DIR}" --out "${out}" ${headerArgs}
      DEPENDS "${gen}" "${abs}"
      COMMENT "Compiling the schema listing ${name}.lst"
      VERBATIM)
    target_sources(${target} PRIVATE ${outputs})
  endforeach()
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/lib/vmdbschema"
                             "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# tessil_add_area_schemas(<target> HEADER <name.h> [PREFIX <prefix>]
#                         <descriptions>...)
# Compiles each command-area description <dir>/<Area>.area into
# ralde-vmdb-source/<Area>_schema.cpp in the calling folder's build
# directory and adds it to <target>; HEADER, written there too and
# reachable by every user of <target>, holds the declaration functions of
# all of them in the order given, which is the calling order. PREFIX goes
# in front of the function names.
function(tessil_add_area_schemas target)
  cmake_parse_arguments(ARG "" "HEADER;PREFIX" "" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(gen "${PROJECT_SOURCE_DIR}/lib/vmdbschema/ralde-vmdb-source/genArea.py")
  set(deps "${gen}" "${PROJECT_SOURCE_DIR}/lib/vmdbschema/genSchema.py")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/ralde-vmdb-source")
  set(all "")
  foreach(description ${ARG_UNPARSED_ARGUMENTS})
    get_filename_component(abs "${description}" ABSOLUTE)
    get_filename_component(area "${description}" NAME_WE)
    set(out "${dir}/${area}_schema.cpp")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
      COMMAND Python3::Interpreter "${gen}" --top "${PROJECT_SOURCE_DIR}"
              --prefix "${ARG_PREFIX}" --out "${out}" "${abs}"
      DEPENDS ${deps} "${abs}"
      COMMENT "Compiling the area description ${area}.area"
      VERBATIM)
    target_sources(${target} PRIVATE "${out}")
    list(APPEND all "${abs}")
  endforeach()
  add_custom_command(
    OUTPUT "${dir}/${ARG_HEADER}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND Python3::Interpreter "${gen}" --top "${PROJECT_SOURCE_DIR}"
            --prefix "${ARG_PREFIX}" --header "${dir}/${ARG_HEADER}" ${all}
    DEPENDS ${deps} ${all}
    COMMENT "Writing the declarations of the command areas to ${ARG_HEADER}"
    VERBATIM)
  target_sources(${target} PRIVATE "${dir}/${ARG_HEADER}")
  target_include_directories(${target} PUBLIC "${dir}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/lib/vmdbschema")
endfunction()
