# lwIP built from its sources with our options.
#
#   pellix_find_lwip_sources(VAR)
#
# Sets VAR (a cache variable, unless already set) to the unpacked source tree
# that scripts/debian-source.sh fetched (scripts/install-deps.sh runs it).
#
#   pellix_lwip(TARGET name SOURCE_DIR dir CONFIG_DIR dir)
#
# SOURCE_DIR is an unpacked lwIP source tree (its src/Filelists.cmake names
# the files); CONFIG_DIR holds our lwipopts.h, arch/cc.h, arch/sys_arch.h and
# the port, sys_arch.cpp. The result is a static library whose users see the
# same headers and options that it was compiled with.
function(pellix_lwip)
  cmake_parse_arguments(L "" "TARGET;SOURCE_DIR;CONFIG_DIR" "" ${ARGN})
  if(NOT EXISTS ${L_SOURCE_DIR}/src/Filelists.cmake)
    message(FATAL_ERROR "pellix_lwip: no lwIP sources in '${L_SOURCE_DIR}'")
  endif()
  set(LWIP_DIR ${L_SOURCE_DIR})
  include(${LWIP_DIR}/src/Filelists.cmake)
  set(sources ${lwipcore_SRCS} ${lwipcore4_SRCS} ${lwipcore6_SRCS} ${lwipapi_SRCS}
    ${LWIP_DIR}/src/netif/ethernet.c)
  add_library(${L_TARGET} STATIC ${sources} ${L_CONFIG_DIR}/sys_arch.cpp)
  target_include_directories(${L_TARGET} SYSTEM PUBLIC ${L_CONFIG_DIR} ${LWIP_DIR}/src/include)
  # lwIP's own code is not ours to warn about.
  set_source_files_properties(${sources} TARGET_DIRECTORY ${L_TARGET} PROPERTIES COMPILE_OPTIONS "-w")
  set_target_properties(${L_TARGET} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  find_package(Threads REQUIRED)
  target_link_libraries(${L_TARGET} PUBLIC Threads::Threads)
endfunction()

function(pellix_find_lwip_sources var)
  if(${var})
    return()
  endif()
  if(DEFINED ENV{PELLIX_SOURCE_CACHE})
    set(cache $ENV{PELLIX_SOURCE_CACHE})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(cache $ENV{XDG_CACHE_HOME}/pellix-sources)
  else()
    set(cache $ENV{HOME}/.cache/pellix-sources)
  endif()
  file(GLOB found LIST_DIRECTORIES true ${cache}/lwip-*/src/Filelists.cmake)
  if(NOT found)
    message(FATAL_ERROR "lwIP's sources are not in ${cache}: run scripts/install-deps.sh "
                        "(it fetches them), or pass -D${var}=<unpacked lwIP sources>")
  endif()
  list(SORT found COMPARE NATURAL ORDER DESCENDING)
  list(GET found 0 newest)
  get_filename_component(dir ${newest} DIRECTORY)
  get_filename_component(dir ${dir} DIRECTORY)
  set(${var} ${dir} CACHE PATH "Unpacked lwIP sources, built with our options" FORCE)
endfunction()
