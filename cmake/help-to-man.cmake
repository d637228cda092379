# Writes the manual page of the command line from its own --help and
# --version, so the page lists exactly the options the program has.
#   cmake -DPROGRAM=path/to/korvane -DOUTPUT=path/to/korvane.1.gz -P help-to-man.cmake
# The help text is read as: a "Usage:" line, paragraphs, groups of options
# (a "Title:" line, then lines indented by at most six blanks
# "-NAMES [VALUE] DESCRIPTION" or "-NAMES [VALUE]" alone; deeper indented
# lines continue the option before), an "Exit status:" paragraph and an
# "Examples:" list (a command indented by two blanks, then its explanation
# indented deeper). Any other line is kept as text, so a new kind of line
# never goes missing from the page.
foreach(variable PROGRAM OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "help-to-man.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE help_status)
execute_process(COMMAND "${PROGRAM}" --version OUTPUT_VARIABLE version RESULT_VARIABLE version_status
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT help_status EQUAL 0 OR NOT version_status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help or --version failed")
endif()

# Backslashes, hyphens and a leading dot or quote mean something to roff.
function(roff_text text result)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(page ".TH KORVANE 1 \"\" \"${version}\" \"User Commands\"\n.SH NAME\nkorvane \\- turn x86 and x64 machine code into byte signatures\n")
set(section "")
set(paragraph_ended FALSE)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    set(paragraph_ended TRUE)
    continue()
  endif()
  # One to six blanks: deeper lines continue a description.
  set(option_names "^  ? ? ? ? ?(-[^ ,]+(, -[^ ,]+)*( [A-Z][A-Z0-9_|.]*)?)")
  if(line MATCHES "^Usage: ([^ ]+) (.*)$")
    roff_text("${CMAKE_MATCH_2}" arguments)
    string(APPEND page ".SH SYNOPSIS\n.B ${CMAKE_MATCH_1}\n${arguments}\n.SH DESCRIPTION\n")
    set(section description)
  elseif(line MATCHES "^Exit status: (.*)$")
    roff_text("${CMAKE_MATCH_1}" text)
    string(APPEND page ".SH \"EXIT STATUS\"\n${text}\n")
    set(section exit)
  elseif(line STREQUAL "Examples:")
    string(APPEND page ".SH EXAMPLES\n")
    set(section examples)
  elseif(line MATCHES "^([A-Z][^:]*):$")
    if(NOT section STREQUAL "options")
      string(APPEND page ".SH OPTIONS\n")
      set(section options)
    endif()
    roff_text("${CMAKE_MATCH_1}" title)
    string(APPEND page ".SS \"${title}\"\n")
  elseif(section STREQUAL "options" AND line MATCHES "${option_names}$")
    # Names too long for their column, the description on the lines below.
    roff_text("${CMAKE_MATCH_1}" names)
    string(APPEND page ".TP\n.B ${names}\n")
  elseif(section STREQUAL "options" AND line MATCHES "${option_names} +([^ ].*)$")
    roff_text("${CMAKE_MATCH_1}" names)
    roff_text("${CMAKE_MATCH_4}" text)
    string(APPEND page ".TP\n.B ${names}\n${text}\n")
  elseif(section STREQUAL "examples" AND line MATCHES "^  ([^ ].*)$")
    # In bold by font escapes: .B would take the command's quotes as its own.
    roff_text("${CMAKE_MATCH_1}" command)
    string(APPEND page ".TP\n\\fB${command}\\fR\n")
  else()
    # A paragraph of its own, never glued onto the option or example before it.
    if(paragraph_ended AND NOT section STREQUAL "options")
      string(APPEND page ".PP\n")
    endif()
    string(STRIP "${line}" line)
    roff_text("${line}" text)
    string(APPEND page "${text}\n")
  endif()
  set(paragraph_ended FALSE)
endforeach()

get_filename_component(output_name "${OUTPUT}" NAME)
string(REGEX REPLACE "\\.gz$" "" page_name "${output_name}")
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(page_file "${output_dir}/${page_name}")
file(WRITE "${page_file}" "${page}")
if(NOT page_name STREQUAL output_name)
  file(ARCHIVE_CREATE OUTPUT "${OUTPUT}" PATHS "${page_file}" FORMAT raw COMPRESSION GZip)
endif()
