# One static library per source folder. Sources are the folder's own .cpp/.h files (not its
# subfolders), so a new file needs no edit here.
#   talmir_add_library(<name> [DEPS targets...])
function(talmir_add_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
        # A folder whose code has not arrived yet still gives a library to link against.
        set(empty ${CMAKE_CURRENT_BINARY_DIR}/talmir_${name}_empty.cpp)
        file(WRITE ${empty} "// no sources yet\n")
        set(sources ${empty})
    endif()
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(talmir_${name} STATIC ${sources} ${headers})
    target_include_directories(talmir_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(talmir_${name} PUBLIC ${ARG_DEPS})
    talmir_rerun_moc_on_new_files(talmir_${name} ${sources} ${headers})
endfunction()

# With globbed sources, moc is not rerun when a file is added to an existing build folder (the
# autogen step's depfile does not list its own settings). When the list of files changes, its
# timestamp is dropped so that moc runs again.
function(talmir_rerun_moc_on_new_files target)
    list(SORT ARGN)
    string(REPLACE ";" "\n" listing "${ARGN}")
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_files.txt)
    set(previous "")
    if(EXISTS ${stamp})
        file(READ ${stamp} previous)
    endif()
    if(NOT previous STREQUAL "${listing}\n")
        file(WRITE ${stamp} "${listing}\n")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    endif()
endfunction()

# One test executable per tests/<area>/test_*.cpp, registered with ctest.
#   talmir_add_tests(<area> DEPS targets... [TIMEOUT seconds] [LINUX_ONLY "test_x: why" ...]
#                    [WINDOWS_ONLY test_y ...])
# A test named in LINUX_ONLY is not built for Windows; the reasons go to linux-only-tests.txt in the build.
# One named in WINDOWS_ONLY tests the Windows sides of the platform and is built for Windows alone.
function(talmir_add_tests area)
    cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;LINUX_ONLY;WINDOWS_ONLY" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(environment QT_QPA_PLATFORM=offscreen "QT_LOGGING_RULES=qt.qpa.*=false"
        TALMIR_BUILD_DIR=${PROJECT_BINARY_DIR} TALMIR_SOURCE_DIR=${PROJECT_SOURCE_DIR})
    if(WIN32)
        # Wine hands no QT_* variable to a Windows program; it passes WINEQT_* under the plain name. Messages go
        # to standard error, not to the debugger.
        list(APPEND environment WINEQT_QPA_PLATFORM=offscreen "WINEQT_LOGGING_RULES=qt.qpa.*=false"
            WINEQT_FORCE_STDERR_LOGGING=1 QT_FORCE_STDERR_LOGGING=1)
    endif()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
    foreach(src ${tests})
        get_filename_component(base ${src} NAME_WE)
        if(NOT WIN32 AND base IN_LIST ARG_WINDOWS_ONLY)
            continue()
        endif()
        if(WIN32)
            set(why "")
            foreach(entry ${ARG_LINUX_ONLY})
                if(entry MATCHES "^${base}: (.*)$")
                    set(why "${CMAKE_MATCH_1}")
                endif()
            endforeach()
            if(why)
                set_property(GLOBAL APPEND PROPERTY TALMIR_LINUX_ONLY_TESTS "${area}/${base}: ${why}")
                continue()
            endif()
        endif()
        set(target ${area}_${base})
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${ARG_DEPS} talmir_testsupport Qt6::Test)
        add_test(NAME ${area}/${base} COMMAND ${target})
        set_tests_properties(${area}/${base} PROPERTIES
            TIMEOUT ${ARG_TIMEOUT}
            LABELS ${area}
            ENVIRONMENT "${environment}")
    endforeach()
endfunction()

# One benchmark executable per bench/<area>/bench_*.cpp (Google Benchmark or a plain main).
function(talmir_add_benches area)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
    foreach(src ${benches})
        get_filename_component(base ${src} NAME_WE)
        add_executable(${area}_${base} ${src})
        target_link_libraries(${area}_${base} PRIVATE ${ARG_DEPS} talmir_testsupport benchmark::benchmark)
    endforeach()
endfunction()
