# Registers the built programs for the user who runs it, as `scripts/run`
# does: the "norvel:" link handler, so the browser's sign-in callback reaches
# Norvel (over the session bus where the launcher activates entries that way,
# so the callback's tokens stand in no command line of Norvel's), the share
# entry, the icon and the bus's service file. The entries are written as
# `cmake --install` writes them. Best effort where the XDG tools are missing:
# a desktop without them still runs Norvel.
#
# cmake -DNORVEL_PROGRAM=<norvel> -DNORVEL_SHARE_PROGRAM=<norvel-share> -P RegisterForUser.cmake

include("${CMAKE_CURRENT_LIST_DIR}/DesktopEntries.cmake")

set(id com.quillmar.norvel.mac)
if(NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
  set(data "$ENV{XDG_DATA_HOME}")
else()
  set(data "$ENV{HOME}/.local/share")
endif()
set(apps "${data}/applications")
file(MAKE_DIRECTORY "${apps}")

# The program as an entry names it. xdg-open, on a desktop it does not
# recognise (openbox, fluxbox, i3…), runs an entry's first word literally, so
# a path that needs quotes is named through a link of a plain path instead.
function(norvel_entry_program program out)
  norvel_plain_path("${program}" plain)
  get_filename_component(name "${program}" NAME)
  set(link "${data}/Norvel/bin/${name}")
  if(NOT plain)
    norvel_plain_path("${link}" plain)
    if(plain)
      file(MAKE_DIRECTORY "${data}/Norvel/bin")
      file(CREATE_LINK "${program}" "${link}" SYMBOLIC)
      set(${out} "${link}" PARENT_SCOPE)
      return()
    endif()
    message(WARNING "${program} needs quotes in a desktop entry, and xdg-open does not take those on desktops it "
                    "does not recognise: a browser's norvel: links then never reach Norvel. Build Norvel in a "
                    "folder whose path has only letters, digits and . _ - + /")
  elseif(IS_SYMLINK "${link}")
    file(REMOVE "${link}")
  endif()
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

norvel_entry_program("${NORVEL_PROGRAM}" norvel)
norvel_entry_program("${NORVEL_SHARE_PROGRAM}" share)
norvel_write_desktop_entry("${CMAKE_CURRENT_LIST_DIR}" "${id}.desktop" "${norvel}" " %u" "${apps}")
norvel_write_desktop_entry("${CMAKE_CURRENT_LIST_DIR}" "norvel-share.desktop" "${share}" " %U" "${apps}")

# The entry written under an earlier name, for this same program, would offer
# Norvel twice.
set(old "${apps}/norvel.desktop")
if(EXISTS "${old}")
  string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\\\\\1" quoted "${NORVEL_PROGRAM}")
  file(STRINGS "${old}" lines)
  if("Exec=\"${quoted}\" %u" IN_LIST lines)
    file(REMOVE "${old}")
  endif()
endif()

file(COPY "${CMAKE_CURRENT_LIST_DIR}/norvel.svg" DESTINATION "${data}/icons/hicolor/scalable/apps")
# The bus starts Norvel from this file when a callback comes while none runs.
file(MAKE_DIRECTORY "${data}/dbus-1/services")
norvel_write_bus_service("${CMAKE_CURRENT_LIST_DIR}" "${NORVEL_PROGRAM}" "${data}/dbus-1/services")

norvel_update_desktop_database("${apps}")
find_program(xdg_mime xdg-mime)
if(xdg_mime)
  execute_process(COMMAND "${xdg_mime}" default "${id}.desktop" x-scheme-handler/norvel)
endif()
# A bus that started before the folder existed reads it only when told to.
find_program(dbus_send dbus-send)
if(dbus_send)
  execute_process(COMMAND "${dbus_send}" --session --type=method_call --dest=org.freedesktop.DBus
                          /org/freedesktop/DBus org.freedesktop.DBus.ReloadConfig
                  OUTPUT_QUIET ERROR_QUIET)
endif()
