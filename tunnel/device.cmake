# The tunnel's lower layers: profile parser, the AmneziaWG device, the
# gateway socket and the lwIP glue, as one static library for pellixawg.
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)

set(_device_dir ${CMAKE_CURRENT_LIST_DIR})

# lwIP: Debian's sources built with our options on every platform. Debian's
# shared build fixes a 64 KiB TCP window, which caps a download at 64 KiB per
# round trip (about 26 Mbit/s through a gateway 20 ms away).
if(NOT TARGET pellixawg_lwip)
  include(${CMAKE_CURRENT_LIST_DIR}/../cmake/lwip.cmake)
  pellix_find_lwip_sources(PELLIX_LWIP_DIR)
  pellix_lwip(TARGET pellixawg_lwip SOURCE_DIR ${PELLIX_LWIP_DIR} CONFIG_DIR ${_device_dir}/net/lwip)
endif()
file(GLOB _device_sources CONFIGURE_DEPENDS
  ${_device_dir}/profile/*.cpp
  ${_device_dir}/awg/*.cpp
  ${_device_dir}/net/*.cpp
  ${_device_dir}/gateway/*.cpp)
# Platform files are picked here, not by #ifdef.
list(FILTER _device_sources EXCLUDE REGEX "_(linux|win32)\\.cpp$")
if(WIN32)
  list(APPEND _device_sources ${_device_dir}/gateway/udp_socket_win32.cpp ${_device_dir}/gateway/system_sockets_win32.cpp)
  set(_device_platform_libs ws2_32)
else()
  list(APPEND _device_sources ${_device_dir}/gateway/udp_socket_linux.cpp ${_device_dir}/gateway/system_sockets_linux.cpp)
endif()

# Text forms both halves read and write: Base64, hex and host names (the
# profile's keys and endpoint, the device configuration, the relay's images,
# certificate and addresses); the relay links it without the device.
add_library(pellixawg_text STATIC ${_device_dir}/base64.cpp ${_device_dir}/hex.cpp ${_device_dir}/host_name.cpp)
set_target_properties(pellixawg_text PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(pellixawg_text PUBLIC ${_device_dir})
target_compile_features(pellixawg_text PUBLIC cxx_std_20)

add_library(pellixawg_device STATIC ${_device_sources})
set_target_properties(pellixawg_device PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(pellixawg_device PUBLIC ${_device_dir})
target_compile_features(pellixawg_device PUBLIC cxx_std_20)
find_package(Threads REQUIRED)
target_link_libraries(pellixawg_device
  PUBLIC OpenSSL::Crypto
  PRIVATE pellixawg_text PkgConfig::SODIUM pellixawg_lwip Threads::Threads ${_device_platform_libs})
