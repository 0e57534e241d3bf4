# Run by `cmake --install`: writes the desktop entries and the D-Bus service
# file with the installed programs' paths, and installs them with the icon.

include("${NORVEL_PACKAGING_DIR}/DesktopEntries.cmake")

function(norvel_installed_dir dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

norvel_installed_dir("${NORVEL_BINDIR}" bindir)
norvel_installed_dir("${NORVEL_DATADIR}" datadir)
# A folder of this run's own: installs from one build into several prefixes
# at once would otherwise copy each other's files, or one half written.
string(RANDOM LENGTH 12 run)
set(work "${NORVEL_PACKAGING_WORK_DIR}/${run}")
file(MAKE_DIRECTORY "${work}")

set(entries
  "com.quillmar.norvel.mac.desktop|norvel| %u"
  "norvel-share.desktop|norvel-share| %U")
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 program)
  list(GET parts 2 codes)
  norvel_write_desktop_entry("${NORVEL_PACKAGING_DIR}" "${name}" "${bindir}/${program}" "${codes}"
                             "${work}")
  file(INSTALL "${work}/${name}" DESTINATION "${datadir}/applications")
endforeach()

norvel_write_bus_service("${NORVEL_PACKAGING_DIR}" "${bindir}/norvel" "${work}")
file(INSTALL "${work}/com.quillmar.norvel.mac.service"
     DESTINATION "${datadir}/dbus-1/services")
file(REMOVE_RECURSE "${work}")

file(INSTALL "${NORVEL_PACKAGING_DIR}/norvel.svg" DESTINATION "${datadir}/icons/hicolor/scalable/apps")

# Installed straight into place, the entries are found by GIO only with the
# folder's MIME cache rebuilt. A package build (DESTDIR) leaves that to the
# package's own triggers, which run on the target machine.
if("$ENV{DESTDIR}" STREQUAL "")
  norvel_update_desktop_database("${datadir}/applications")
endif()
