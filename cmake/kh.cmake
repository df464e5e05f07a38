# Shared build conventions: one static library per package folder, one
# GoogleTest binary beside it, a shared precompiled header, embedded files.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(KH_SRC_ROOT ${PROJECT_SOURCE_DIR}/src)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# The precompiled headers: standard library and the Boost headers every
# package uses (kh_pch_obj), and the same plus GoogleTest and GoogleMock for
# the test binaries (kh_pch_test_obj, built with the test flags, since a
# precompiled header only serves units compiled with the flags it was made
# with). Heavy network and graphics headers stay out on purpose.
add_library(kh_pch INTERFACE)
add_library(kh_pch_obj STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
target_include_directories(kh_pch_obj PUBLIC ${KH_SRC_ROOT})
target_link_libraries(kh_pch_obj PUBLIC Threads::Threads)
target_precompile_headers(kh_pch_obj PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch.h)

separate_arguments(KH_TEST_CXX_FLAGS_LIST UNIX_COMMAND "${KH_TEST_CXX_FLAGS}")
separate_arguments(KH_TEST_LINK_FLAGS_LIST UNIX_COMMAND "${KH_TEST_LINK_FLAGS}")
if(KH_TESTS)
  add_library(kh_pch_test_obj STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_include_directories(kh_pch_test_obj PUBLIC ${KH_SRC_ROOT})
  target_link_libraries(kh_pch_test_obj PUBLIC Threads::Threads GTest::gtest GTest::gmock)
  target_compile_options(kh_pch_test_obj PRIVATE ${KH_TEST_CXX_FLAGS_LIST})
  target_precompile_headers(kh_pch_test_obj PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_test.h)
  # The test binaries' main function (GoogleTest's, and a share's variables
  # not passed on to the binary started again by a test).
  add_library(kh_testmain OBJECT ${PROJECT_SOURCE_DIR}/cmake/testmain.cpp)
  target_link_libraries(kh_testmain PUBLIC GTest::gtest)
  target_compile_options(kh_testmain PRIVATE ${KH_TEST_CXX_FLAGS_LIST})
endif()

function(kh_use_pch target)
  target_precompile_headers(${target} REUSE_FROM kh_pch_obj)
endfunction()

# kh_use_test_flags(TARGET): the optimisation level and precompiled header of
# the test binaries, for test targets and test-only libraries.
function(kh_use_test_flags target)
  target_compile_options(${target} PRIVATE ${KH_TEST_CXX_FLAGS_LIST})
  target_precompile_headers(${target} REUSE_FROM kh_pch_test_obj)
endfunction()

# kh_unity(TARGET): joins the target's .cpp files into unity batches.
function(kh_unity target)
  if(KH_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KH_UNITY_BATCH})
    # Joined files are included by the batch, so GCC takes a type of an
    # anonymous namespace used by a test fixture for one from a header
    # (clang, which builds the fuzz targets, has no such warning).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# kh_package(NAME [DEPS kh_x ...] [LIBS ...] [TEST_LIBS ...] [EXCLUDE file.cpp ...]
#            [SEPARATE file.cpp ...] [NOPCH] [NOUNITY])
# Builds kh_NAME from every *.cpp of the calling folder except *_test.cpp
# (and except main.cpp), and kh_NAME_tests from the *_test.cpp files.
# Both join the unity build unless NOUNITY is given (SEPARATE names files
# that stay out of the batches and compile on their own: the few units that
# include a heavy library's headers), and use the shared precompiled headers
# unless NOPCH is given.
function(kh_package name)
  cmake_parse_arguments(P "NOPCH;NOUNITY" "" "DEPS;LIBS;TEST_LIBS;EXCLUDE;SEPARATE" ${ARGN})
  kh_layer_check(${name} ${P_DEPS} ${P_LIBS})
  set_property(GLOBAL APPEND PROPERTY KH_ALL_PACKAGES ${name})
  file(RELATIVE_PATH dir ${KH_SRC_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY KH_PACKAGE_DIR_${name} ${dir})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM srcs ${tests} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  foreach(x IN LISTS P_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  foreach(x IN LISTS P_SEPARATE)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${x} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  if(srcs)
    add_library(kh_${name} STATIC ${srcs})
    target_include_directories(kh_${name} PUBLIC ${KH_SRC_ROOT})
    target_link_libraries(kh_${name} PUBLIC ${P_DEPS} ${P_LIBS} Threads::Threads)
    if(NOT P_NOPCH)
      kh_use_pch(kh_${name})
    endif()
    if(NOT P_NOUNITY)
      kh_unity(kh_${name})
    endif()
  else()
    add_library(kh_${name} INTERFACE)
    target_include_directories(kh_${name} INTERFACE ${KH_SRC_ROOT})
    target_link_libraries(kh_${name} INTERFACE ${P_DEPS} ${P_LIBS})
  endif()
  if(KH_TESTS AND tests)
    add_executable(kh_${name}_tests ${tests})
    target_link_libraries(kh_${name}_tests PRIVATE kh_${name} kh_testutil ${P_TEST_LIBS} GTest::gtest GTest::gmock kh_testmain)
    target_compile_options(kh_${name}_tests PRIVATE ${KH_TEST_CXX_FLAGS_LIST})
    target_link_options(kh_${name}_tests PRIVATE ${KH_TEST_LINK_FLAGS_LIST})
    if(NOT P_NOPCH)
      target_precompile_headers(kh_${name}_tests REUSE_FROM kh_pch_test_obj)
    endif()
    if(NOT P_NOUNITY)
      kh_unity(kh_${name}_tests)
    endif()
    kh_test_entries(${name} kh_${name}_tests "")
  endif()
endfunction()

# kh_test_entries(NAME BINARY ENV): the CTest entries of a test binary, with
# the environment ENV beside the source and build folders. A binary named in
# KH_TEST_TEILE runs as that many entries NAME_teilK, each a share of its
# tests (GoogleTest's shards, K from 1): on a small machine that runs every
# entry side by side, one entry of its many minutes ran past the run's
# limit, and its shares fill cores beside the others. Its time of
# KH_TEST_DAUER is split among them.
function(kh_test_entries name binary env)
  set(teile 1)
  foreach(t IN LISTS KH_TEST_TEILE)
    if(t MATCHES "^${name}=([0-9]+)$")
      set(teile ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(kosten "")
  foreach(dauer IN LISTS KH_TEST_DAUER)
    if(dauer MATCHES "^${name}=([0-9]+)$")
      math(EXPR kosten "${CMAKE_MATCH_1} / ${teile}")
    endif()
  endforeach()
  set(umgebung "KH_SOURCE_DIR=${PROJECT_SOURCE_DIR};KH_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(env)
    set(umgebung "${env};${umgebung}")
  endif()
  if(teile EQUAL 1)
    add_test(NAME ${name} COMMAND ${binary} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${umgebung}")
    if(kosten)
      set_tests_properties(${name} PROPERTIES COST ${kosten})
    endif()
    return()
  endif()
  foreach(k RANGE 1 ${teile})
    math(EXPR index "${k} - 1")
    add_test(NAME ${name}_teil${k} COMMAND ${binary} --gtest_brief=1)
    set_tests_properties(${name}_teil${k} PROPERTIES TIMEOUT 1800
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${teile};GTEST_SHARD_INDEX=${index};${umgebung}")
    if(kosten)
      set_tests_properties(${name}_teil${k} PROPERTIES COST ${kosten})
    endif()
  endforeach()
endfunction()

# kh_include_table(FILE): writes the table that cmake/include_check.cmake
# reads: every package of kh_package() with its folder below src/ and the
# packages that its library and its test binary link directly (as the
# targets hold them at the end of the configure step, so that links added
# after kh_package() count too). Call it after every package is defined.
function(kh_include_table file)
  get_property(packages GLOBAL PROPERTY KH_ALL_PACKAGES)
  set(text "set(KH_IC_PACKAGES ${packages})\n")
  foreach(p IN LISTS packages)
    get_property(dir GLOBAL PROPERTY KH_PACKAGE_DIR_${p})
    get_target_property(type kh_${p} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links kh_${p} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links kh_${p} LINK_LIBRARIES)
    endif()
    set(test_links)
    if(TARGET kh_${p}_tests)
      get_target_property(test_links kh_${p}_tests LINK_LIBRARIES)
    endif()
    foreach(kind links test_links)
      set(names)
      foreach(l IN LISTS ${kind})
        if(NOT l MATCHES "^kh_pch" AND l MATCHES "^kh_(.+)$")
          list(APPEND names ${CMAKE_MATCH_1})
        endif()
      endforeach()
      set(${kind} ${names})
    endforeach()
    string(APPEND text "set(KH_IC_DIR_${p} ${dir})\nset(KH_IC_LINKS_${p} ${links})\nset(KH_IC_TESTLINKS_${p} ${test_links})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
endfunction()

# kh_embed(TARGET SYMBOL FILE): links FILE's bytes into TARGET; read them with
# KH_EMBEDDED(SYMBOL) from "common/embed.h".
function(kh_embed target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${asm}.in
"    .section .rodata\n    .global kh_embed_${symbol}_begin\n    .global kh_embed_${symbol}_end\n    .balign 16\nkh_embed_${symbol}_begin:\n    .incbin \"${file}\"\nkh_embed_${symbol}_end:\n    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
endfunction()
