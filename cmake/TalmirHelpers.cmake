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

# One test executable per tests/<area>/test_*.cpp, registered with ctest as <area>/test_x; the target is
# named with "_" for "/" (tests/pos/gui/test_x.cpp is pos/gui/test_x, built as pos_gui_test_x).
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
        string(REPLACE "/" "_" target "${area}_${base}")
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${ARG_DEPS} talmir_testsupport Qt6::Test)
        talmir_moc_test(${target} ${src})
        add_test(NAME ${area}/${base} COMMAND ${target})
        set_tests_properties(${area}/${base} PROPERTIES
            TIMEOUT ${ARG_TIMEOUT}
            LABELS ${area}
            ENVIRONMENT "${environment}")
    endforeach()
endfunction()

# A test is one source that ends with #include "test_x.moc". Its moc runs as one plain command instead of
# the target's automatic moc step, which costs a process that scans every file of the target and waits for
# the libraries' own moc: some two seconds a test, and a build has hundreds of tests.
function(talmir_moc_test target src)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    get_filename_component(base ${src} NAME_WE)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
    set(output ${dir}/${base}.moc)
    # What the compiler defines by itself (__linux__, _WIN32, ...), read once per build folder, so that moc
    # reads Qt's Q_OS_ macros as the compiler does.
    set(predefs ${PROJECT_BINARY_DIR}/talmir_moc_predefs.h)
    if(NOT EXISTS ${predefs})
        set(empty ${PROJECT_BINARY_DIR}/talmir_moc_predefs.cpp)
        file(WRITE ${empty} "")
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -dM -E ${empty} OUTPUT_FILE ${predefs}
            RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} did not list its predefined macros for moc")
        endif()
    endif()
    set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    add_custom_command(OUTPUT ${output}
        COMMAND Qt6::moc "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
            "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>" --include ${predefs}
            --output-dep-file --dep-file-path ${output}.d -o ${output} ${src}
        DEPENDS ${src} Qt6::moc
        DEPFILE ${output}.d
        COMMENT "Moc for ${target}"
        COMMAND_EXPAND_LISTS VERBATIM)
    target_sources(${target} PRIVATE ${output})
    # The compiler finds the .moc through an option rather than the target's include folders, which moc
    # itself reads: it would otherwise find its own output through the source's #include and list it among
    # its dependencies, a cycle on the next build.
    target_compile_options(${target} PRIVATE "-I${dir}")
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

# Precompiled headers of Qt and QCoro, each made once and shared by every target that may use it: a source
# then reads the framework from a ready image instead of parsing its headers again, which was most of a
# compile here. GCC takes an image made with the same flags; the definitions that differ between targets
# (QT_CORE_LIB, QT_WIDGETS_LIB, ...) are read by none of these headers, so the image is made without
# them and serves all. Widgets only for the targets that link them: logic code is not to see them.
#   talmir_add_pch(<name> <headers...>)
function(talmir_add_pch name)
    set(source ${PROJECT_BINARY_DIR}/${name}.cpp)
    file(GENERATE OUTPUT ${source} CONTENT "// The object of the precompiled header ${name}.\n")
    add_library(${name} OBJECT ${source})
    # Qt's own flags (position-independent code, QT_NO_DEBUG outside Debug); the other modules' folders
    # without their definitions.
    target_link_libraries(${name} PRIVATE Qt6::Core)
    foreach(module Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Concurrent talmir_coro)
        target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

# Whether a target links Qt's widgets, itself or through the libraries it links.
function(talmir_links_widgets target result)
    get_property(known GLOBAL PROPERTY talmir_widgets_${target} SET)
    if(known)
        get_property(answer GLOBAL PROPERTY talmir_widgets_${target})
        set(${result} ${answer} PARENT_SCOPE)
        return()
    endif()
    set_property(GLOBAL PROPERTY talmir_widgets_${target} FALSE) # cycles stop here
    set(answer FALSE)
    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(library IN LISTS direct interface)
        if(library STREQUAL "Qt6::Widgets")
            set(answer TRUE)
        elseif(TARGET ${library})
            get_target_property(imported ${library} IMPORTED)
            if(NOT imported)
                talmir_links_widgets(${library} through)
                if(through)
                    set(answer TRUE)
                endif()
            endif()
        endif()
        if(answer)
            break()
        endif()
    endforeach()
    set_property(GLOBAL PROPERTY talmir_widgets_${target} ${answer})
    set(${result} ${answer} PARENT_SCOPE)
endfunction()

# Every compiled target of the folders given (and their subfolders) takes one of the two images.
function(talmir_use_pch)
    foreach(dir ${ARGN})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        if(subdirs)
            talmir_use_pch(${subdirs})
        endif()
        foreach(target ${targets})
            get_target_property(type ${target} TYPE)
            if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target MATCHES "^talmir_pch_"
               OR target MATCHES "_resources_[0-9]+$")
                continue()
            endif()
            # A plain program that links nothing (a test's stand-in for an outside one) reads no framework.
            get_target_property(links ${target} LINK_LIBRARIES)
            if(NOT links)
                continue()
            endif()
            if(type STREQUAL "EXECUTABLE")
                # A program's moc sources come at the end of its own files; its moc file holds nothing and is
                # not worth loading the image for.
                get_target_property(bindir ${target} BINARY_DIR)
                set_source_files_properties(${bindir}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY
                    ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            endif()
            talmir_links_widgets(${target} widgets)
            if(widgets)
                target_precompile_headers(${target} REUSE_FROM talmir_pch_gui)
            else()
                target_precompile_headers(${target} REUSE_FROM talmir_pch_core)
            endif()
        endforeach()
    endforeach()
endfunction()
