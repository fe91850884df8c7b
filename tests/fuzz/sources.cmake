# The product's libraries for the standalone fuzz build, from the folders'
# own source lists where those work outside the main tree, and rebuilt from
# the same files where a folder's list leans on the main tree's root.

# The tunnel library's folder builds alone: pellixawg_device and pellixawg_relay.
add_subdirectory(${PELLIX_ROOT}/tunnel ${CMAKE_BINARY_DIR}/tunnel EXCLUDE_FROM_ALL)

# The failure kinds (Qt-free headers).
add_library(pellixkinds INTERFACE)
target_include_directories(pellixkinds INTERFACE ${PELLIX_ROOT}/app)

# The document readers: app/documents/CMakeLists.txt's pellixdocs.
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(pugixml REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
file(GLOB _docs_sources CONFIGURE_DEPENDS ${PELLIX_ROOT}/app/documents/*.cpp)
list(FILTER _docs_sources EXCLUDE REGEX "/(reader_main|read_office|worker_limits_[a-z0-9]+)\\.cpp$")
add_library(pellixdocs STATIC EXCLUDE_FROM_ALL ${_docs_sources})
target_include_directories(pellixdocs PUBLIC ${PELLIX_ROOT}/app)
target_link_libraries(pellixdocs PUBLIC pellixkinds pugixml::pugixml PRIVATE PkgConfig::LIBZIP ZLIB::ZLIB)

# The client core: app/core/CMakeLists.txt's pellixcore (every .cpp there).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Qt6Keychain REQUIRED)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
file(GLOB _core_sources CONFIGURE_DEPENDS ${PELLIX_ROOT}/app/core/*.cpp)
add_library(pellixcore STATIC EXCLUDE_FROM_ALL ${_core_sources})
set_target_properties(pellixcore PROPERTIES AUTOMOC ON)
target_include_directories(pellixcore PUBLIC ${PELLIX_ROOT}/app)
target_link_libraries(pellixcore PUBLIC
  pellixkinds Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network
  nlohmann_json::nlohmann_json PkgConfig::GUMBO qt6keychain)
# The push client needs the revocation label to compile; no fuzz target
# reaches it, so the default one does.
set_property(SOURCE ${PELLIX_ROOT}/app/core/push_client.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  PELLIX_PUSH_REVOCATION_LABEL="revoke:")
