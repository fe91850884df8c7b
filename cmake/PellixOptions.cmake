# Warnings, sanitizers and the component switch shared by every folder.

add_compile_options(-Wall -Wextra)

if(PELLIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(PELLIX_TEST_DIRS "" CACHE INTERNAL "")

# pellix_component(NAME source-dir test-dir)
# Adds the source folder when it exists and PELLIX_WITH_<NAME> is on, and
# remembers the test folder so tests/CMakeLists.txt can add it.
macro(pellix_component name srcdir testdir)
  option(PELLIX_WITH_${name} "Build ${srcdir}" ON)
  if(PELLIX_WITH_${name})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${srcdir}/CMakeLists.txt)
      add_subdirectory(${srcdir})
    endif()
    if(NOT "${testdir}" STREQUAL "")
      list(APPEND PELLIX_TEST_DIRS ${testdir})
      set(PELLIX_TEST_DIRS "${PELLIX_TEST_DIRS}" CACHE INTERNAL "")
    endif()
  endif()
endmacro()

# pellix_test(name LABELS label... SOURCES src... LIBS lib...)
# A GoogleTest executable registered with CTest; every test also runs in the
# sanitizer build. "integration" tests need root, namespaces or outside
# programs (servers, a keyring, wine); "unit" tests need none of them.
function(pellix_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
