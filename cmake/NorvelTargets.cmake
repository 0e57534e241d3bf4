# Shared compile settings and the two helpers every folder uses.

add_library(norvel_options INTERFACE)
target_compile_options(norvel_options INTERFACE -Wall -Wextra)
if(NORVEL_WERROR)
  target_compile_options(norvel_options INTERFACE -Werror)
endif()
target_compile_definitions(norvel_options INTERFACE
  QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY QT_USE_QSTRINGBUILDER)
if(NORVEL_SANITIZE)
  target_compile_options(norvel_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(norvel_options INTERFACE -fsanitize=address,undefined)
endif()

# CMake 3.25's automoc (Ninja) does not notice a header with Q_OBJECT that a
# re-glob adds to an existing build folder; forget its timestamp when the file
# list changes so moc runs again.
function(norvel_rerun_moc_on_new_files target files)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL "${files}")
    file(WRITE ${list_file} "${files}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# norvel_library(<folder> DEPS <targets...>)
# One static library per src/ folder, made of every .cpp in the folder and in
# its linux/ subfolder, so adding a file needs no edit here.
function(norvel_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER sources EXCLUDE REGEX ".*/main[^/]*\\.cpp$")
  set(cpp ${sources})
  list(FILTER cpp INCLUDE REGEX ".*\\.cpp$")
  if(cpp)
    add_library(norvel_${folder} STATIC ${sources} ${ARG_EXTRA})
    set(scope PUBLIC)
  else()
    add_library(norvel_${folder} INTERFACE)
    set(scope INTERFACE)
  endif()
  if(cpp)
    norvel_rerun_moc_on_new_files(norvel_${folder} "${sources}")
  endif()
  target_include_directories(norvel_${folder} ${scope}
    ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(norvel_${folder} ${scope} norvel_options ${ARG_DEPS})
endfunction()

# norvel_test(<folder> [ENV <wrapper flags...>] DEPS <targets...>)
# One GoogleTest program per folder, labelled with the folder's name. Each test
# case runs inside tests/support/isolated-run, which gives it a fresh HOME and
# XDG folders and, on request, its own X server, Secret Service or sound server.
function(norvel_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS;ENV" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # tool_*.cpp are helper programs of the tests, built on their own.
  list(FILTER sources EXCLUDE REGEX ".*/tool_[^/]*\\.cpp$")
  set(target ${folder}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE norvel_test_support ${ARG_DEPS} GTest::gtest GTest::gmock)
  norvel_rerun_moc_on_new_files(${target} "${sources}")
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
    "${PROJECT_SOURCE_DIR}/tests/support/isolated-run;${ARG_ENV};--")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${folder} TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;NORVEL_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
