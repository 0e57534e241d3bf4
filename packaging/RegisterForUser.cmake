# Registers the built programs for the user who runs it, as `scripts/run`
# does: the "norvel:" link handler, so the browser's sign-in callback reaches
# Norvel (over the session bus where the launcher activates entries that way,
# so the callback's tokens stand in no command line of Norvel's), the share
# entry, the icon and the bus's service file. The entries are written as
# `cmake --install` writes them. Best effort where the XDG tools are missing:
# a desktop without them still runs Norvel.
#
# cmake -DNORVEL_PROGRAM=<norvel> -DNORVEL_SHARE_PROGRAM=<norvel-share>
#       [-DNORVEL_SHARE_ENVIRONMENT=NAME=value;…] -P RegisterForUser.cmake
#
# NORVEL_SHARE_ENVIRONMENT: variables the share entry starts norvel-share
# with (the web service's address `scripts/run` gives Norvel).
#
# With -DNORVEL_UNREGISTER=ON it takes back what it registered for these
# programs (the entries, their links, the icon, the bus's service file and
# the default for "norvel:" links), and nothing else: files that name other
# programs (an installed Norvel's) stay.

cmake_policy(VERSION 3.20)

include("${CMAKE_CURRENT_LIST_DIR}/DesktopEntries.cmake")

set(id com.quillmar.norvel.mac)
if(NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
  set(data "$ENV{XDG_DATA_HOME}")
else()
  set(data "$ENV{HOME}/.local/share")
endif()
if(NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
  set(config "$ENV{XDG_CONFIG_HOME}")
else()
  set(config "$ENV{HOME}/.config")
endif()
set(apps "${data}/applications")
set(services "${data}/dbus-1/services")
set(icon "${data}/icons/hicolor/scalable/apps/norvel.svg")
set(norvel_entry "${apps}/${id}.desktop")
set(share_entry "${apps}/norvel-share.desktop")
set(service_file "${services}/${id}.service")

# The link of a plain path through which an entry names a program whose own
# path needs quotes.
function(norvel_program_link program out)
  get_filename_component(name "${program}" NAME)
  set(${out} "${data}/Norvel/bin/${name}" PARENT_SCOPE)
endfunction()

# The path an entry names the program by: the program's own where it is
# plain, else its link where that is, else (quoted) its own.
function(norvel_named_program program out)
  norvel_plain_path("${program}" plain)
  norvel_program_link("${program}" link)
  norvel_plain_path("${link}" link_plain)
  if(NOT plain AND link_plain)
    set(${out} "${link}" PARENT_SCOPE)
  else()
    set(${out} "${program}" PARENT_SCOPE)
  endif()
endfunction()

# The Exec line of a desktop entry or service file, without "Exec="; empty
# when it has none.
function(norvel_exec_line file out)
  set(line "")
  if(EXISTS "${file}")
    file(READ "${file}" text)
    if(text MATCHES "(^|\n)Exec=([^\n]*)")
      set(line "${CMAKE_MATCH_2}")
    endif()
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The program an Exec line starts, for telling the user (quotes taken off).
function(norvel_exec_program line out)
  string(REGEX REPLACE " %[uUfF]$" "" line "${line}")
  string(REGEX REPLACE "^env( [A-Za-z_][A-Za-z0-9_]*=[^ ]*)* " "" line "${line}")
  if(line MATCHES "^\"(.*)\"$")
    string(REGEX REPLACE "\\\\(.)" "\\1" line "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\\\\(.)" "\\1" line "${line}")
    string(REPLACE "%%" "%" line "${line}")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# Whether the entries in the user's folder are the ones written for these
# programs (by this script, with any share environment).
function(norvel_entries_are_ours out_norvel out_share)
  norvel_named_program("${NORVEL_PROGRAM}" named)
  norvel_exec_word("${named}" DESKTOP word)
  norvel_exec_line("${norvel_entry}" line)
  if(line STREQUAL "${word} %u")
    set(${out_norvel} TRUE PARENT_SCOPE)
  else()
    set(${out_norvel} FALSE PARENT_SCOPE)
  endif()
  norvel_named_program("${NORVEL_SHARE_PROGRAM}" named)
  norvel_exec_word("${named}" DESKTOP word)
  norvel_exec_line("${share_entry}" line)
  string(LENGTH "${word} %U" tail_length)
  string(LENGTH "${line}" line_length)
  set(share FALSE)
  if(line STREQUAL "${word} %U")
    set(share TRUE)
  elseif(line MATCHES "^env " AND line_length GREATER tail_length)
    math(EXPR start "${line_length} - ${tail_length} - 1")
    string(SUBSTRING "${line}" ${start} -1 tail)
    if(tail STREQUAL " ${word} %U")
      set(share TRUE)
    endif()
  endif()
  set(${out_share} ${share} PARENT_SCOPE)
endfunction()

# A bus that started before a folder existed, or changed, reads it only when
# told to.
function(norvel_reload_bus)
  find_program(dbus_send dbus-send)
  if(dbus_send)
    execute_process(COMMAND "${dbus_send}" --session --type=method_call --dest=org.freedesktop.DBus
                            /org/freedesktop/DBus org.freedesktop.DBus.ReloadConfig
                    OUTPUT_QUIET ERROR_QUIET)
  endif()
endfunction()

# The line `xdg-mime default` writes into the user's mimeapps.list, in its
# "[Default Applications]" group, taken out again. Other lines stay.
function(norvel_remove_default out)
  set(${out} FALSE PARENT_SCOPE)
  set(list_file "${config}/mimeapps.list")
  if(NOT EXISTS "${list_file}")
    return()
  endif()
  file(READ "${list_file}" text)
  string(FIND "${text}" "[Default Applications]" begin)
  if(begin EQUAL -1)
    return()
  endif()
  string(SUBSTRING "${text}" 0 ${begin} before)
  string(SUBSTRING "${text}" ${begin} -1 group)
  set(after "")
  string(FIND "${group}" "\n[" end)
  if(NOT end EQUAL -1)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${group}" ${end} -1 after)
    string(SUBSTRING "${group}" 0 ${end} group)
  endif()
  string(REGEX REPLACE "\nx-scheme-handler/norvel=com\\.quillmar\\.norvel\\.mac\\.desktop;?(\n|$)" "\n" edited
                       "${group}")
  if(edited STREQUAL group)
    return()
  endif()
  file(WRITE "${list_file}" "${before}${edited}${after}")
  set(${out} TRUE PARENT_SCOPE)
endfunction()

if(NORVEL_UNREGISTER)
  set(removed "")
  norvel_entries_are_ours(norvel_ours share_ours)
  if(norvel_ours)
    file(REMOVE "${norvel_entry}")
    list(APPEND removed "${norvel_entry}")
  endif()
  if(share_ours)
    file(REMOVE "${share_entry}")
    list(APPEND removed "${share_entry}")
  endif()
  norvel_exec_word("${NORVEL_PROGRAM}" BUS bus_word)
  norvel_exec_line("${service_file}" line)
  if(line STREQUAL bus_word)
    file(REMOVE "${service_file}")
    list(APPEND removed "${service_file}")
  endif()
  foreach(program IN ITEMS "${NORVEL_PROGRAM}" "${NORVEL_SHARE_PROGRAM}")
    norvel_program_link("${program}" link)
    if(IS_SYMLINK "${link}")
      file(READ_SYMLINK "${link}" target)
      if(target STREQUAL program)
        file(REMOVE "${link}")
        list(APPEND removed "${link}")
      endif()
    endif()
  endforeach()
  # The folders the links were made in, once empty.
  foreach(folder IN ITEMS "${data}/Norvel/bin" "${data}/Norvel")
    file(GLOB left "${folder}/*")
    if(IS_DIRECTORY "${folder}" AND NOT left)
      file(REMOVE_RECURSE "${folder}")
    endif()
  endforeach()
  # The icon came with the entries; an installed Norvel's entries in this
  # folder keep it.
  if(norvel_ours AND EXISTS "${icon}" AND NOT EXISTS "${norvel_entry}")
    file(SHA256 "${icon}" installed_icon)
    file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/norvel.svg" own_icon)
    if(installed_icon STREQUAL own_icon)
      file(REMOVE "${icon}")
      list(APPEND removed "${icon}")
    endif()
  endif()
  # The default names the entry by its name, which an installed Norvel's
  # entry in this folder would carry too: it goes only with the entry.
  if(NOT EXISTS "${norvel_entry}")
    norvel_remove_default(default_removed)
    if(default_removed)
      list(APPEND removed "${config}/mimeapps.list: x-scheme-handler/norvel=${id}.desktop")
    endif()
  endif()
  if(NOT removed)
    message(NOTICE "Nothing of ${NORVEL_PROGRAM} was registered for you.")
    return()
  endif()
  foreach(item IN LISTS removed)
    message(NOTICE "Removed ${item}")
  endforeach()
  if(IS_DIRECTORY "${apps}")
    norvel_update_desktop_database("${apps}")
  endif()
  norvel_reload_bus()
  return()
endif()

file(MAKE_DIRECTORY "${apps}")

# The program as an entry names it. xdg-open, on a desktop it does not
# recognise (openbox, fluxbox, i3…), runs an entry's first word literally, so
# a path that needs quotes is named through a link of a plain path instead.
function(norvel_entry_program program out)
  norvel_plain_path("${program}" plain)
  norvel_program_link("${program}" link)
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

# An installed Norvel's entry in the user's own folder (`cmake --install
# --prefix ~/.local`) is about to be replaced: what it started, for telling.
norvel_entries_are_ours(norvel_ours share_ours)
norvel_exec_line("${norvel_entry}" line)
set(replaced_program "")
if(NOT norvel_ours AND NOT line STREQUAL "")
  norvel_exec_program("${line}" replaced_program)
  # Written for this same program in an earlier form (quoted): nothing to tell.
  if(replaced_program STREQUAL NORVEL_PROGRAM)
    set(replaced_program "")
  endif()
endif()

set(share_environment "")
foreach(assignment IN LISTS NORVEL_SHARE_ENVIRONMENT)
  norvel_plain_assignment("${assignment}" plain)
  if(plain)
    list(APPEND share_environment "${assignment}")
  else()
    string(REGEX REPLACE "=.*" "" name "${assignment}")
    message(WARNING "${name} is left out of the share entry: its value would need quotes, which xdg-open does not "
                    "take on desktops it does not recognise. norvel-share started from the entry then reaches "
                    "the web service Norvel reaches without it.")
  endif()
endforeach()

norvel_entry_program("${NORVEL_PROGRAM}" norvel)
norvel_entry_program("${NORVEL_SHARE_PROGRAM}" share)
norvel_write_desktop_entry("${CMAKE_CURRENT_LIST_DIR}" "${id}.desktop" "${norvel}" " %u" "${apps}")
norvel_write_desktop_entry("${CMAKE_CURRENT_LIST_DIR}" "norvel-share.desktop" "${share}" " %U" "${apps}"
                           ${share_environment})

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
file(MAKE_DIRECTORY "${services}")
norvel_write_bus_service("${CMAKE_CURRENT_LIST_DIR}" "${NORVEL_PROGRAM}" "${services}")

norvel_update_desktop_database("${apps}")
find_program(xdg_mime xdg-mime)
if(xdg_mime)
  execute_process(COMMAND "${xdg_mime}" default "${id}.desktop" x-scheme-handler/norvel)
endif()
norvel_reload_bus()

# Which Norvel the desktop starts, where another one is installed: the
# user's own folder comes before the system's.
if(NOT replaced_program STREQUAL "")
  message(NOTICE "The entries in ${apps} started ${replaced_program}; they now start ${NORVEL_PROGRAM}. Where that "
                 "was an installed Norvel (--prefix ~/.local), run scripts/run --unregister and install it again "
                 "to have them back.")
endif()
set(installed "")
set(data_dirs "$ENV{XDG_DATA_DIRS}")
if(data_dirs STREQUAL "")
  set(data_dirs "/usr/local/share:/usr/share")
endif()
string(REPLACE ":" ";" data_dirs "${data_dirs}")
foreach(dir IN LISTS data_dirs)
  if(dir STREQUAL "" OR dir STREQUAL data)
    continue()
  endif()
  norvel_exec_line("${dir}/applications/${id}.desktop" line)
  if(NOT line STREQUAL "")
    norvel_exec_program("${line}" program)
    if(NOT program IN_LIST installed)
      list(APPEND installed "${program}")
    endif()
  endif()
endforeach()
if(installed)
  list(JOIN installed ", " installed_text)
  message(NOTICE "Norvel is also installed (${installed_text}), but the desktop starts ${NORVEL_PROGRAM} for "
                 "norvel: links (the browser's sign-in), for the session bus and for sharing: your entries in "
                 "${apps} come first. scripts/run --unregister hands them back to the installed Norvel.")
endif()
