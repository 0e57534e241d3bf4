# How Norvel's desktop entries and the session bus's service file name the
# programs, shared by `cmake --install` and the entries `scripts/run` writes
# for its user, so that both write the same lines.

# Whether a path stands in an Exec line as it is. Quotes are written only
# where a path needs them: xdg-open, on a desktop it does not recognise,
# takes an entry's first word literally, quotes and all.
function(norvel_plain_path path out)
  if(path MATCHES "^[A-Za-z0-9_./+-]+$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# A program path as one word of an Exec line, in a desktop entry (`kind`
# DESKTOP: the quoting backslash is escaped once more as a string value, and
# "%" is written "%%") or in the bus's service file (BUS).
function(norvel_exec_word path kind out)
  norvel_plain_path("${path}" plain)
  if(plain)
    set(${out} "${path}" PARENT_SCOPE)
    return()
  endif()
  if(kind STREQUAL "DESKTOP")
    string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\\\\\1" escaped "${path}")
    string(REPLACE "%" "%%" escaped "${escaped}")
  else()
    string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" escaped "${path}")
  endif()
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

# Whether a variable's assignment ("NAME=value") stands in an Exec line as
# it is. xdg-open, on a desktop it does not recognise, splits an entry's
# arguments at blanks and takes no quotes out, so only a plain assignment
# reaches the program whole.
function(norvel_plain_assignment assignment out)
  if(assignment MATCHES "^[A-Za-z_][A-Za-z0-9_]*=[A-Za-z0-9_./+:@,=-]*$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Writes the template `name` from `source_dir` into `dir`, its Exec line
# naming `program` followed by `codes` (" %u", " %U"). Further arguments are
# variables' assignments ("NAME=value", each plain) the program is started
# with, through env.
function(norvel_write_desktop_entry source_dir name program codes dir)
  norvel_exec_word("${program}" DESKTOP word)
  set(command "${word}")
  if(ARGN)
    list(JOIN ARGN " " assignments)
    set(command "env ${assignments} ${word}")
  endif()
  file(READ "${source_dir}/${name}" text)
  # As a replacement text, a backslash of the word must be doubled.
  string(REPLACE "\\" "\\\\" replacement "${command}")
  string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=${replacement}${codes}" text "${text}")
  file(WRITE "${dir}/${name}" "${text}")
endfunction()

# Writes the bus's service file for `program` into `dir`.
function(norvel_write_bus_service source_dir program dir)
  norvel_exec_word("${program}" BUS NORVEL_EXEC)
  configure_file("${source_dir}/com.quillmar.norvel.mac.service.in" "${dir}/com.quillmar.norvel.mac.service" @ONLY)
endfunction()

# Rebuilds a folder's mimeinfo.cache, without which GIO finds none of its
# entries' types (the "norvel:" scheme among them). Best effort: a machine
# without desktop-file-utils still installs.
function(norvel_update_desktop_database dir)
  find_program(update_desktop_database update-desktop-database)
  if(update_desktop_database)
    execute_process(COMMAND "${update_desktop_database}" -q "${dir}" RESULT_VARIABLE result)
    if(result EQUAL 0)
      return()
    endif()
  endif()
  message(WARNING "update-desktop-database could not run over ${dir}: "
                  "GIO-based programs do not find the norvel: link handler until it does")
endfunction()
