# lwIP built from its sources with our options.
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
