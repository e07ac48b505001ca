# Compiler settings and helpers shared by every folder.

set(LAUNCHER_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the test suite")
# The host build checks the code it runs. Off only for the operators' tools of scripts/dist.sh:
# they need no sanitizer run-time, and a publish of many small files takes up to twice as long
# with the checks (tools/publish/README.md has the figures).
option(LAUNCHER_SANITIZERS "Host build with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzz targets" ON)

# libFuzzer targets exist in the host build with Clang only.
if(NOT LAUNCHER_WINDOWS AND LAUNCHER_SANITIZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(LAUNCHER_FUZZING ON)
else()
  set(LAUNCHER_FUZZING OFF)
endif()

if(LAUNCHER_WINDOWS)
  # Literals are written in UTF-8 and stored in the target code page (GBK).
  set(LAUNCHER_CHARSET_FLAGS -finput-charset=UTF-8 -fexec-charset=GBK)
  set(LAUNCHER_WARNINGS -Wall -Wextra)
  set(LAUNCHER_DEFINES WINVER=0x0601 _WIN32_WINNT=0x0601 NOMINMAX STRICT)
  # Nothing but system DLLs at run time.
  set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static -static-libgcc -static-libstdc++")
  set(CMAKE_SHARED_LINKER_FLAGS "${CMAKE_SHARED_LINKER_FLAGS} -static -static-libgcc -static-libstdc++")
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001 -l 0x804")
else()
  # clang accepts only UTF-8 as execution charset: host code keeps GBK bytes in escapes.
  set(LAUNCHER_CHARSET_FLAGS)
  set(LAUNCHER_WARNINGS -Wall -Wextra)
  set(LAUNCHER_DEFINES LAUNCHER_HOST=1)
  if(LAUNCHER_SANITIZERS)
    set(LAUNCHER_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  endif()
endif()

add_library(launcher_options INTERFACE)
target_compile_options(launcher_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:${LAUNCHER_CHARSET_FLAGS} ${LAUNCHER_WARNINGS} ${LAUNCHER_SANITIZE}>)
target_compile_definitions(launcher_options INTERFACE ${LAUNCHER_DEFINES})
target_link_options(launcher_options INTERFACE ${LAUNCHER_SANITIZE})
target_include_directories(launcher_options INTERFACE ${PROJECT_SOURCE_DIR})

# launcher_library(NAME SOURCES ... [LIBS ...]): a static library of project code.
# Where fuzz targets are built, the library's code carries the coverage instrumentation, so a
# fuzz target linking it gets its feedback from the code it exercises.
function(launcher_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC launcher_options ${A_LIBS})
  if(LAUNCHER_FUZZING)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# launcher_unit_test(NAME SOURCES ... [LIBS ...]): a GoogleTest executable registered with CTest.
# In the Windows build CTest runs it through the Wine wrapper (the cross-compiling emulator).
function(launcher_unit_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE launcher_options ${A_LIBS} gtest gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300)
endfunction()

# launcher_fuzz_target(NAME SOURCES ... [LIBS ...] CORPUS DIR): a libFuzzer target (host build
# only). CTest runs it for LAUNCHER_FUZZ_SECONDS on a copy of the seed corpus kept in the repo.
function(launcher_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT LAUNCHER_FUZZING)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE launcher_options ${A_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-fuzz.sh $<TARGET_FILE:${name}> ${A_CORPUS} ${LAUNCHER_FUZZ_SECONDS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# launcher_split_debug(TARGET): after each build the target's file is stripped and its debug
# information kept beside it in <file>.debug, which the stripped file names through a debug link,
# so a debugger or crash tool finds it. Windows build only (the mingw binutils).
function(launcher_split_debug target)
  if(NOT LAUNCHER_WINDOWS)
    return()
  endif()
  find_program(LAUNCHER_OBJCOPY NAMES ${MINGW_PREFIX}-objcopy i686-w64-mingw32-objcopy REQUIRED)
  find_program(LAUNCHER_STRIP NAMES ${MINGW_PREFIX}-strip i686-w64-mingw32-strip REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${LAUNCHER_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${LAUNCHER_STRIP} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${LAUNCHER_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
