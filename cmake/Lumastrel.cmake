# Helpers shared by every folder's CMakeLists.

# luma_library(<name> <dir> [deps...])
# All .cpp files under <dir> (recursively) become the static library luma_<name>.
# A folder without sources yet is an interface library carrying its deps.
function(luma_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  set(deps ${ARGN})
  set(target luma_${name})
  set(link_deps)
  foreach(d ${deps})
    if(TARGET luma_${d})
      list(APPEND link_deps luma_${d})
    else()
      list(APPEND link_deps ${d})
    endif()
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${link_deps} Threads::Threads)
    # Code built with the library's sources (tests, tools too) reaches its
    # internals; an application sees only the installed headers.
    target_compile_definitions(${target} PUBLIC LUMA_LIBRARY_BUILD)
    set_property(GLOBAL APPEND PROPERTY LUMA_STATIC_LIBS ${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${link_deps} Threads::Threads)
    target_compile_definitions(${target} INTERFACE LUMA_LIBRARY_BUILD)
  endif()
  add_library(luma::${name} ALIAS ${target})
endfunction()

# The shared library is built from the API layer once it has sources.
function(luma_shared_library)
  include(GNUInstallDirs)
  get_target_property(type luma_api TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY")
    return()
  endif()
  add_library(lumastrel SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(lumastrel PRIVATE -Wl,--whole-archive luma_api -Wl,--no-whole-archive)
  if(TARGET luma_json AND NOT "${CMAKE_SOURCE_DIR}" STREQUAL "")
    get_target_property(jtype luma_json TYPE)
    if(jtype STREQUAL "STATIC_LIBRARY")
      target_link_libraries(lumastrel PRIVATE -Wl,--whole-archive luma_json -Wl,--no-whole-archive)
    endif()
  endif()
  target_link_libraries(lumastrel PUBLIC JsonCpp::JsonCpp PRIVATE luma_api)
  target_link_options(lumastrel PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/lumastrel.map -Wl,--no-undefined)
  set_property(TARGET lumastrel APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/lumastrel.map)
  # The public header takes its delegates from infra/Function.h: applications
  # see that one header (staged in the build tree, installed beside the
  # public headers), never the rest of src/.
  set(staged ${CMAKE_BINARY_DIR}/luma_public_include)
  configure_file(${CMAKE_SOURCE_DIR}/src/infra/Function.h ${staged}/infra/Function.h COPYONLY)
  target_include_directories(lumastrel PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${staged}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  luma_abi_version(soversion compatibility)
  set_target_properties(lumastrel PROPERTIES OUTPUT_NAME lumastrel VERSION ${PROJECT_VERSION} SOVERSION ${soversion}
    EXPORT_NAME lumastrel)
  add_library(Lumastrel::lumastrel ALIAS lumastrel)
  luma_install_package()
endfunction()

# The SONAME's version and the CMake package's compatibility rule agree:
# before 1.0 any minor version may break the interface (liblumastrel.so.0.N,
# SameMinorVersion), from 1.0 on only a major one (liblumastrel.so.N,
# SameMajorVersion).
function(luma_abi_version soversion_var compatibility_var)
  if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(${soversion_var} 0.${PROJECT_VERSION_MINOR} PARENT_SCOPE)
    set(${compatibility_var} SameMinorVersion PARENT_SCOPE)
  else()
    set(${soversion_var} ${PROJECT_VERSION_MAJOR} PARENT_SCOPE)
    set(${compatibility_var} SameMajorVersion PARENT_SCOPE)
  endif()
endfunction()

# cmake --install: the shared library, the public headers, the package
# files behind find_package(Lumastrel) (target Lumastrel::lumastrel) and
# lumastrel.pc for pkg-config.
function(luma_install_package)
  include(CMakePackageConfigHelpers)
  set(pkgdir ${CMAKE_INSTALL_LIBDIR}/cmake/Lumastrel)
  install(TARGETS lumastrel EXPORT LumastrelTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/lumastrel/*.h)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumastrel)
  # Found first by the public header's #include "infra/Function.h".
  install(FILES ${CMAKE_SOURCE_DIR}/src/infra/Function.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumastrel/infra)
  install(EXPORT LumastrelTargets NAMESPACE Lumastrel:: DESTINATION ${pkgdir})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/LumastrelConfig.cmake.in
    ${CMAKE_BINARY_DIR}/LumastrelConfig.cmake INSTALL_DESTINATION ${pkgdir})
  luma_abi_version(soversion compatibility)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/LumastrelConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY ${compatibility})
  install(FILES ${CMAKE_BINARY_DIR}/LumastrelConfig.cmake ${CMAKE_BINARY_DIR}/LumastrelConfigVersion.cmake
    DESTINATION ${pkgdir})
  # The prefix is found from the .pc file's own place, so the package works
  # wherever `cmake --install --prefix` puts it.
  file(RELATIVE_PATH LUMA_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" LUMA_PC_PREFIX "${LUMA_PC_PREFIX}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/lumastrel.pc.in ${CMAKE_BINARY_DIR}/lumastrel.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/lumastrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# Adds every immediate subfolder of <dir> that has a CMakeLists.txt.
function(luma_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# luma_test(<name> SOURCES ... LIBS ... [LABELS ...] [PROPERTIES ...] [LONG filter])
# One GoogleTest executable, each test registered with gtest_discover_tests.
function(luma_test name)
  cmake_parse_arguments(T "" "LONG" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} luma_test_support GTest::gmock GTest::gtest GTest::gtest_main
                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE LUMA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(props)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_PROPERTIES)
    list(APPEND props ${T_PROPERTIES})
  endif()
  if(NOT T_LONG)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
    return()
  endif()
  # LONG <gtest filter>: the tests it matches take long (seconds of real
  # waiting); they run with the others, labelled "long" (in place of LABELS).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_LONG}" PROPERTIES ${props})
  set(long_props LABELS long)
  if(T_PROPERTIES)
    list(APPEND long_props ${T_PROPERTIES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_LONG}" PROPERTIES ${long_props})
endfunction()

# luma_fuzz_target(<name> SOURCES ... LIBS ...)
# With LUMA_FUZZ: a libFuzzer binary. Otherwise: a replay program fed every
# file of fuzz/<name>/corpus, registered as a plain test.
function(luma_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  set(target fuzz_${name})
  if(LUMA_FUZZ)
    add_executable(${target} ${F_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${target} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${target} COMMAND ${target} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    set_tests_properties(${target} PROPERTIES LABELS fuzz)
  endif()
  target_link_libraries(${target} PRIVATE ${F_LIBS})
endfunction()

# luma_bench(<name> SOURCES ... LIBS ...)
function(luma_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT B_SOURCES)
    file(GLOB B_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  # Benchmarks that need a peer use the tests' helpers ("support/<Name>.h").
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endfunction()
