# Flags every build of the programs takes, before any target is defined.

# Source file names as the tree names them (src/main.cpp) in failure reports (std::source_location), in
# __FILE__ and in debug info, so that no absolute path of the build machine reaches a binary. The later map
# wins for files under the tree; the first covers the tree itself (a build directory's parent).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

# The optimised builds (what `make`, `make install`, `make deb` and the benchmarks build) take Debian's
# build flags with every hardening feature, as a Debian package build would: -fstack-protector-strong,
# -D_FORTIFY_SOURCE=2, format checks, full RELRO with immediate binding (GCC builds PIE by default).
# DEB_BUILD_MAINT_OPTIONS and DEB_*FLAGS_APPEND in the environment refine them, as dpkg-buildflags reads
# them. Optimisation and debug info stay the build type's, the file prefix map the one above. The
# sanitizer builds (build type None) take none of them.
option(VITAE_DEBIAN_BUILDFLAGS "Release and RelWithDebInfo builds take dpkg-buildflags' hardening flags" ON)
if(VITAE_DEBIAN_BUILDFLAGS AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (dpkg-dev) not found: make deps installs it, or configure with "
                        "-DVITAE_DEBIAN_BUILDFLAGS=OFF")
  endif()
  foreach(variable CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}"
              ${DPKG_BUILDFLAGS} --get ${variable}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|f(file|debug|macro)-prefix-map=.*)$")
    set(vitae_${variable} ${flags})
  endforeach()
  # And stack clash protection, which dpkg-buildflags gives from Debian 13 on. Not its control-flow
  # protection: Debian 12's C start files (Scrt1.o, crti.o) lack the IBT and SHSTK marks, so the linker
  # leaves them off every program and -fcf-protection would only add instructions.
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-fstack-clash-protection vitae_has_stack_clash_protection)
  if(vitae_has_stack_clash_protection AND NOT "-fstack-clash-protection" IN_LIST vitae_CXXFLAGS)
    list(APPEND vitae_CXXFLAGS -fstack-clash-protection)
  endif()
  add_compile_options(${vitae_CPPFLAGS} ${vitae_CXXFLAGS})
  add_link_options(${vitae_LDFLAGS})
  list(JOIN vitae_CPPFLAGS " " shown_cppflags)
  list(JOIN vitae_CXXFLAGS " " shown_cxxflags)
  list(JOIN vitae_LDFLAGS " " shown_ldflags)
  message(STATUS "dpkg-buildflags: ${shown_cppflags} ${shown_cxxflags} ${shown_ldflags}")
endif()
