# Makes one program's man page from its own --help (help2man), so that the
# page cannot drift from the program: run as
#   cmake -DHELP2MAN=... -DPROGRAM=... -DNAME=... -DINCLUDE=... -DOUTPUT=... -P help2man.cmake
# HELP2MAN is the help2man program the build found.
# NAME is the page's one-line description; INCLUDE the sections the help has
# no words for (help2man's include format). For a program with commands
# (WITH_COMMANDS=ON) each command its help lists follows under COMMANDS with
# its own --help, and the exit codes its help lists become EXIT STATUS. OUTPUT is the page;
# OUTPUT.gz the same compressed, as a Debian package carries it.

# The defaults the help shows are this computer's: the journal under the
# builder's home, the station named after the builder's host. The page names
# them as every user reads them.
set(ENV{HOME} "~")
unset(ENV{XDG_DATA_HOME})
cmake_host_system_information(RESULT host QUERY HOSTNAME)

function(run_help result)
    execute_process(COMMAND ${PROGRAM} ${ARGN} --help
                    OUTPUT_VARIABLE help RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed with ${status}")
    endif()
    set(${result} "${help}" PARENT_SCOPE)
endfunction()

# Text as roff shows it as it is: backslashes and lines that start with a
# dot or an apostrophe escaped.
function(roff_literal result text)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'[])" "\\1\\\\&\\2" text "${text}")
    set(${result} "${text}" PARENT_SCOPE)
endfunction()

# CMake's lists are split at semicolons, which the help's sentences hold.
set(semicolon "@semicolon@")

# A command's help as roff, as help2man lays out the program's own: a
# heading ("Options:") in bold, each option tagged with its description
# (CLI11 puts a long option's description on the lines after it), other
# lines as paragraphs.
function(help_as_roff result help)
    string(REPLACE ";" "${semicolon}" help "${help}")
    string(REPLACE "\n" ";" lines "${help}")
    set(roff "")
    foreach(line IN LISTS lines)
        if(line STREQUAL "")
            continue()
        endif()
        roff_literal(line "${line}")
        # An option's description, or an exit code's meaning, that runs on
        # under it.
        if(line MATCHES "^                    +(.*)$" OR line MATCHES "^       ([^ ].*)$")
            string(APPEND roff "${CMAKE_MATCH_1}\n")
        elseif(line MATCHES "^ +(-[^ ]*( [^ ]+)*)  +(.*)$")
            string(APPEND roff ".TP\n\\fB${CMAKE_MATCH_1}\\fR\n${CMAKE_MATCH_3}\n")
        elseif(line MATCHES "^ +(-.*)$")
            string(APPEND roff ".TP\n\\fB${CMAKE_MATCH_1}\\fR\n")
        elseif(line MATCHES "^  ([0-9]+)  +(.*)$")
            string(APPEND roff ".TP\n\\fB${CMAKE_MATCH_1}\\fR\n${CMAKE_MATCH_2}\n")
        elseif(line MATCHES "^ *(\\\\&)?\\[(.*)\\]$")
            string(APPEND roff ".PP\n\\fB${CMAKE_MATCH_2}\\fR\n")
        elseif(line MATCHES "^([^ ].*:)$")
            string(APPEND roff ".PP\n\\fB${CMAKE_MATCH_1}\\fR\n")
        else()
            string(STRIP "${line}" line)
            string(APPEND roff ".PP\n${line}\n")
        endif()
    endforeach()
    string(REPLACE "${semicolon}" ";" roff "${roff}")
    set(${result} "${roff}" PARENT_SCOPE)
endfunction()

file(READ ${INCLUDE} sections)
run_help(help)
string(REGEX MATCH "\nExit codes[^\n]*:\n.*$" codes "${help}")
# A meaning that runs on to the next line is one line here.
string(REGEX REPLACE "\n       +" " " codes "${codes}")
if(WITH_COMMANDS)
    string(REGEX MATCH "\nCommands:\n(([ ][^\n]*\n)+)" listed "${help}")
    string(REGEX MATCHALL "\n  [a-z]+ " commands "\n${CMAKE_MATCH_1}")
    string(REGEX REPLACE "[\n ]" "" commands "${commands}")
    if(NOT commands)
        message(FATAL_ERROR "${PROGRAM} --help lists no commands")
    endif()
    string(APPEND sections "\n[COMMANDS]\n")
    foreach(command IN LISTS commands)
        run_help(command_help ${command})
        string(REPLACE ", ${host})" ")" command_help "${command_help}")
        help_as_roff(command_help "${command_help}")
        string(APPEND sections ".SS \"kxb710 ${command}\"\n${command_help}")
    endforeach()
endif()
# The exit codes the help lists, where the include does not say more of them.
if(NOT sections MATCHES "\\[EXIT STATUS\\]")
    if(NOT codes)
        message(FATAL_ERROR "${PROGRAM} --help lists no exit codes")
    endif()
    string(APPEND sections "\n[EXIT STATUS]\n")
    string(REPLACE ";" "${semicolon}" codes "${codes}")
    string(REGEX MATCHALL "  [0-9]+ +[^\n]+" lines "${codes}")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "  ([0-9]+) +(.+)" line "${line}")
        roff_literal(meaning "${CMAKE_MATCH_2}")
        string(REPLACE "${semicolon}" ";" meaning "${meaning}")
        string(APPEND sections ".TP\n.B ${CMAKE_MATCH_1}\n${meaning}\n")
    endforeach()
endif()
get_filename_component(name ${OUTPUT} NAME)
set(included ${OUTPUT}.h2m)
file(WRITE ${included} "${sections}")

execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --name=${NAME}
                        --include=${included} --output=${OUTPUT} ${PROGRAM}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man could not make ${name} of ${PROGRAM}")
endif()
# The page names the program as it is installed, not by its build path.
file(READ ${OUTPUT} page)
get_filename_component(program ${PROGRAM} NAME)
get_filename_component(folder ${PROGRAM} DIRECTORY)
string(REPLACE "${folder}/" "" page "${page}")
string(REPLACE "\\fI\\,${folder}/" "\\fI\\," page "${page}")
file(WRITE ${OUTPUT} "${page}")

execute_process(COMMAND gzip -9 -n -c ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${name}")
endif()
