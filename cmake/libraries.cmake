# The two libraries every build links: vitae_core (the service's rooms) and vitae_content (the owner's tool's).
# The main build and the fuzz build both include this file, so that a new file under src/ reaches both with no
# edit; only the entry points are left out.
set(vitae_src ${CMAKE_CURRENT_LIST_DIR}/../src)
cmake_path(NORMAL_PATH vitae_src)

find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
find_package(yaml-cpp REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

file(GLOB_RECURSE vitae_core_sources CONFIGURE_DEPENDS ${vitae_src}/*.cpp)
file(GLOB_RECURSE vitae_content_sources CONFIGURE_DEPENDS ${vitae_src}/content/*.cpp ${vitae_src}/page/*.cpp
  ${vitae_src}/preview/*.cpp)
list(REMOVE_ITEM vitae_core_sources ${vitae_src}/main.cpp ${vitae_src}/content_main.cpp ${vitae_content_sources})

add_library(vitae_core STATIC ${vitae_core_sources})
target_include_directories(vitae_core PUBLIC ${vitae_src})
# Asio and Beast compiled once (src/boost_impl.cpp) instead of in every translation unit.
target_compile_definitions(vitae_core PUBLIC
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(vitae_core PUBLIC Boost::headers Threads::Threads PkgConfig::NGHTTP2 PkgConfig::LIBPQ)

# The owner's tool: the site file in and out of the database, and the visitor's page rendered from it.
# Only it needs YAML, JSON and ICU.
add_library(vitae_content STATIC ${vitae_content_sources})
target_link_libraries(vitae_content PUBLIC vitae_core yaml-cpp Boost::json PkgConfig::ICU)
