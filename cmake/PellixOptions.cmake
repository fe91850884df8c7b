# Warnings, sanitizers and the Qt switch shared by every folder.

add_compile_options(-Wall -Wextra)
# The CI presets treat every warning as an error, so none creeps back in.
option(PELLIX_WERROR "Treat compiler warnings as errors" OFF)
if(PELLIX_WERROR)
  add_compile_options(-Werror)
endif()

# Qt is there on Linux; mingw has none here, so the Windows build makes only
# the Qt-free deliverables (the tunnel library and the document worker).
if(WIN32)
  set(_pellix_qt_default OFF)
else()
  set(_pellix_qt_default ON)
endif()
option(PELLIX_WITH_QT "Build the parts that need Qt" ${_pellix_qt_default})

if(MINGW)
  # No runtime DLLs beside our binaries: the C++ runtime and threads are
  # linked in, and so are the cross-built dependencies (static libraries).
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  set(ZLIB_USE_STATIC_LIBS ON)
  set(OPENSSL_USE_STATIC_LIBS ON)
endif()

if(PELLIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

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
