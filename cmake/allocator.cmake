# The memory allocator of every executable: the server, its tools, the test
# binaries and the benchmarks link the same one, so that the tests run on
# what production runs. KH_ALLOCATOR names it: mimalloc (Debian's
# libmimalloc-dev, the default) or glibc (the C library's own malloc). Builds with
# sanitizers or libFuzzer keep the C library's malloc: those tools put their
# own allocator in its place.
set(KH_ALLOCATOR "mimalloc" CACHE STRING "malloc of the executables: glibc or mimalloc")
set_property(CACHE KH_ALLOCATOR PROPERTY STRINGS mimalloc glibc)

set(kh_allocator_wahl ${KH_ALLOCATOR})
if(KH_FUZZ OR "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize")
  if(NOT kh_allocator_wahl STREQUAL "glibc")
    message(STATUS "KH_ALLOCATOR=${KH_ALLOCATOR} ignored: a sanitizer or fuzz build keeps glibc's malloc")
  endif()
  set(kh_allocator_wahl glibc)
endif()

add_library(kh_allocator INTERFACE)
if(kh_allocator_wahl STREQUAL "mimalloc")
  find_package(mimalloc REQUIRED)
  target_link_libraries(kh_allocator INTERFACE mimalloc)
elseif(NOT kh_allocator_wahl STREQUAL "glibc")
  message(FATAL_ERROR "KH_ALLOCATOR=${KH_ALLOCATOR}: expected glibc or mimalloc")
endif()
set(KH_ALLOCATOR_IN_USE ${kh_allocator_wahl})

# Every executable defined after this point links it (libraries do not: a
# preloaded library such as the benchmarks' statement recorder must not
# bring an allocator into the process it is loaded into).
link_libraries($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:kh_allocator>)
