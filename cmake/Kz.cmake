# Build helpers shared by every deliverable.

# The registry file that the build registers every COM server into and that tests use.
set(KZ_TEST_REGISTRY "${CMAKE_BINARY_DIR}/registry/test.db" CACHE INTERNAL "")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/registry")

set(KZ_WARNINGS -Wall -Wextra -Werror)
# No vptr check: COM aggregation calls an object's non-delegating face through IUnknown
# pointers (the same table layout by design), which that check rejects as a wrong type.
set(KZ_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
if(KZ_SANITIZE)
    add_compile_options(${KZ_SANITIZER_FLAGS})
    add_link_options(-fsanitize=address,undefined)
endif()

# Flags for the project's own code (third-party headers come in as system headers).
function(kz_own_code target)
    target_compile_options(${target} PRIVATE ${KZ_WARNINGS})
endfunction()

# A platform stand-in library: a shared object every deliverable of a process shares,
# as the system libraries are shared on Windows.
function(kz_platform_library name)
    cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} SHARED ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
    target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
    kz_own_code(${name})
endfunction()

# An in-process COM server: a module loaded by path, hidden visibility, exporting only
# its entry points. It compiles in its own copy of the common library and the module
# shell, and the build registers it into the test registry.
# LINKED_BY_IMPORT builds one of the few libraries that others link by import (a shared
# library that is also a COM server); the central manager itself links the bare library.
function(kz_com_server name)
    cmake_parse_arguments(A "NO_REGISTER;LINKED_BY_IMPORT;CENTRAL_MANAGER" "" "SOURCES;LIBS" ${ARGN})
    if(A_LINKED_BY_IMPORT)
        add_library(${name} SHARED ${A_SOURCES} $<TARGET_OBJECTS:kzcore_module>)
    else()
        add_library(${name} MODULE ${A_SOURCES} $<TARGET_OBJECTS:kzcore_module>)
    endif()
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    # A library linked by import binds its functions to itself but not its data: a program
    # that reads an exported variable holds the one copy of it (copy relocation), and the
    # library must write that copy.
    if(A_LINKED_BY_IMPORT)
        target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions -Wl,--no-undefined)
    else()
        target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
    endif()
    if(A_CENTRAL_MANAGER)
        target_link_libraries(${name} PRIVATE kzcore ${A_LIBS})
    else()
        target_link_libraries(${name} PRIVATE kzcore_client ${A_LIBS})
    endif()
    kz_own_code(${name})
    if(NOT A_NO_REGISTER)
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E env KZ_REGISTRY=${KZ_TEST_REGISTRY}
                    $<TARGET_FILE:kzregsvr> /s $<TARGET_FILE:${name}>
            COMMENT "Registering ${name}")
        add_dependencies(${name} kzregsvr)
    endif()
endfunction()

# A test program: GoogleTest with the project's test main, one ctest entry per test case.
# Each test process runs in its own object namespace; the registry is the build's test
# registry unless a test picks a private one.
function(kz_test name)
    if(NOT KZ_TESTS)
        return()
    endif()
    cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE kz_test_main GTest::gtest GTest::gmock ${A_LIBS})
    kz_own_code(${name})
    if(A_DEPENDS)
        add_dependencies(${name} ${A_DEPENDS})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "KZ_REGISTRY=${KZ_TEST_REGISTRY}")
endfunction()

# A benchmark program (Google Benchmark); built by the bench preset only.
function(kz_bench name)
    if(NOT KZ_BENCH)
        return()
    endif()
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${A_LIBS})
    kz_own_code(${name})
endfunction()

# Adds each listed sub-folder that has a CMakeLists.txt (folders appear as their first code arrives).
function(kz_add_subdirectories)
    foreach(dir ${ARGN})
        if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
            add_subdirectory(${dir})
        endif()
    endforeach()
endfunction()

# A kernel driver: a module that the kernel emulation loads with dlopen (RTLD_LOCAL) and
# enters through DriverEntry, the only symbol it exports. Hidden visibility and
# -Bsymbolic give each driver its own copy of what it compiles in (the driver framework
# above all); it links the one kernel of the process, kzwdm.
function(kz_kernel_driver name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} MODULE ${A_SOURCES})
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    set(script "${CMAKE_BINARY_DIR}/kz_kernel_driver.map")
    if(NOT EXISTS "${script}")
        file(WRITE "${script}" "{ global: DriverEntry; local: *; };\n")
    endif()
    # DriverEntry may come from a static library (the framework): keep it referenced.
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined -Wl,--undefined=DriverEntry
                        "-Wl,--version-script=${script}")
    target_link_libraries(${name} PRIVATE kzwdm ${A_LIBS})
    kz_own_code(${name})
endfunction()
