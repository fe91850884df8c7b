# One fuzz target per entry point: tests/fuzz/<name>/fuzz.cpp with its seed
# corpus in tests/fuzz/<name>/corpus/.
#
# pellix_fuzz(name LIBS lib...) builds fuzz_<name> (libFuzzer) in the
# standalone project, and the replay test fuzz_<name>_replay in the main tree.
function(pellix_fuzz name)
  cmake_parse_arguments(F "" "" "LIBS;SOURCES" ${ARGN})
  foreach(lib ${F_LIBS})
    if(NOT TARGET ${lib})
      return()  # a Qt library: not in the Windows build
    endif()
  endforeach()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  if(PELLIX_FUZZ_STANDALONE)
    add_executable(fuzz_${name} ${dir}/fuzz.cpp ${F_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    pellix_test(fuzz_${name}_replay LABELS unit TIMEOUT 600
                SOURCES ${dir}/fuzz.cpp ${F_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/replay_main.cpp
                LIBS ${F_LIBS})
    target_compile_definitions(fuzz_${name}_replay PRIVATE PELLIX_FUZZ_CORPUS="${dir}/corpus")
  endif()
endfunction()

find_package(ZLIB REQUIRED)

pellix_fuzz(profile LIBS pellixawg_device)
pellix_fuzz(docx LIBS pellixdocs)
pellix_fuzz(xlsx LIBS pellixdocs)
pellix_fuzz(doc LIBS pellixdocs)
pellix_fuzz(xls LIBS pellixdocs)
pellix_fuzz(number LIBS pellixdocs)
pellix_fuzz(device LIBS pellixawg_device PkgConfig::SODIUM SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/device/quick_crypto.cpp)
if(PELLIX_FUZZ_STANDALONE)
  # Crypto is not what this target explores; its kept-results lookups would
  # drown in comparison tracing.
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/device/quick_crypto.cpp
                              PROPERTIES COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()
pellix_fuzz(relay LIBS pellixawg_relay SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/relay/memory_tls.cpp)
pellix_fuzz(message_content LIBS pellixcore)
pellix_fuzz(upload_extract LIBS pellixcore)
pellix_fuzz(check_bytes LIBS pellixcore)
pellix_fuzz(awg_reply LIBS pellixcore)
pellix_fuzz(docx_parts LIBS pellixdocs ZLIB::ZLIB)
pellix_fuzz(xlsx_parts LIBS pellixdocs ZLIB::ZLIB)
pellix_fuzz(doc_streams LIBS pellixdocs ZLIB::ZLIB)
pellix_fuzz(xls_streams LIBS pellixdocs ZLIB::ZLIB)
