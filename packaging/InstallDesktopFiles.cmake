# Run by `cmake --install`: writes the desktop entries and the D-Bus service
# file with the installed programs' paths, and installs them with the icon.

function(norvel_installed_dir dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# A program path as one word of an Exec line. Quoted only when it needs it;
# `backslashes` is what stands for one escaping backslash in that file
# (desktop entries escape it once more as a string value).
function(norvel_exec_word path backslashes out)
  if(path MATCHES "^[A-Za-z0-9_./+-]+$")
    set(${out} "${path}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "([\\\\\"`$])" "${backslashes}\\1" escaped "${path}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

norvel_installed_dir("${NORVEL_BINDIR}" bindir)
norvel_installed_dir("${NORVEL_DATADIR}" datadir)
file(MAKE_DIRECTORY "${NORVEL_PACKAGING_WORK_DIR}")

set(entries
  "com.quillmar.norvel.mac.desktop|norvel| %u"
  "norvel-share.desktop|norvel-share| %U")
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 program)
  list(GET parts 2 codes)
  norvel_exec_word("${bindir}/${program}" "\\\\\\\\" word)
  file(READ "${NORVEL_PACKAGING_DIR}/${name}" text)
  # As a replacement text, a backslash of the word must be doubled.
  string(REPLACE "\\" "\\\\" replacement "${word}")
  string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=${replacement}${codes}" text "${text}")
  file(WRITE "${NORVEL_PACKAGING_WORK_DIR}/${name}" "${text}")
  file(INSTALL "${NORVEL_PACKAGING_WORK_DIR}/${name}" DESTINATION "${datadir}/applications")
endforeach()

norvel_exec_word("${bindir}/norvel" "\\\\" NORVEL_EXEC)
configure_file("${NORVEL_PACKAGING_DIR}/com.quillmar.norvel.mac.service.in"
               "${NORVEL_PACKAGING_WORK_DIR}/com.quillmar.norvel.mac.service" @ONLY)
file(INSTALL "${NORVEL_PACKAGING_WORK_DIR}/com.quillmar.norvel.mac.service"
     DESTINATION "${datadir}/dbus-1/services")

file(INSTALL "${NORVEL_PACKAGING_DIR}/norvel.svg" DESTINATION "${datadir}/icons/hicolor/scalable/apps")
