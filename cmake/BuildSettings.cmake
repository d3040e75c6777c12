# Attribution written unchanged into every page. The page does not escape
# them, so they must not hold the characters that markup gives a meaning.
set(AUTHOR_NAME "Vantrel developers" CACHE STRING "Author named in the page's meta elements and footer")
set(AUTHOR_EMAIL "vantrel@example.org" CACHE STRING "Author's mail address in the page's meta element and footer")
set(CONTRIBUTOR_NAME "Orsk" CACHE STRING "Contributor credited in the POSIX build's footer")
set(CONTRIBUTOR_URL "https://example.org/orsk/" CACHE STRING "Link of the contributor credit in the POSIX build's footer")

foreach(setting AUTHOR_NAME AUTHOR_EMAIL CONTRIBUTOR_NAME CONTRIBUTOR_URL)
  if("${${setting}}" MATCHES "[&<>\"]")
    message(FATAL_ERROR
      "${setting} is \"${${setting}}\": it must not hold &, <, > or \" "
      "(the page writes it unescaped).")
  endif()
  # Kept inside a C string literal.
  string(REPLACE "\\" "\\\\" ${setting}_LITERAL "${${setting}}")
endforeach()

# The list of game servers that a request may ask for when the web server
# sets no VANTREL_SERVERS: empty for none (any server may be asked), "*" for
# any on purpose. The Debian package names the one server a fresh install
# can mean, so that no web server's configuration makes it an open probe.
set(VANTREL_BUILTIN_SERVERS "" CACHE STRING
    "Game servers a request may ask for when VANTREL_SERVERS is unset (empty: any)")
string(REPLACE "\\" "\\\\" BUILTIN_SERVERS_LITERAL "${VANTREL_BUILTIN_SERVERS}")
string(REPLACE "\"" "\\\"" BUILTIN_SERVERS_LITERAL "${BUILTIN_SERVERS_LITERAL}")
# The site's list file, read when the environment has no VANTREL_SERVERS:
# empty for none (the built-in list then holds). The Debian package names
# /etc/vantrel/servers.
set(VANTREL_SERVERS_FILE "" CACHE STRING
    "File holding the site's list of game servers, read when VANTREL_SERVERS is unset (empty: none)")
string(REPLACE "\\" "\\\\" SERVERS_FILE_LITERAL "${VANTREL_SERVERS_FILE}")
string(REPLACE "\"" "\\\"" SERVERS_FILE_LITERAL "${SERVERS_FILE_LITERAL}")
# The folder where the runs keep each game server's last answer, so that
# runs at once share one query and a fresh answer is shown again: empty for
# none (every run asks). The Debian package names /var/cache/vantrel. An
# answer is fresh for VANTREL_FRESH_SECONDS.
set(VANTREL_ANSWERS_DIR "" CACHE STRING
    "Folder of the answers kept for the runs, owned by the web server's user (empty: none)")
set(VANTREL_FRESH_SECONDS "5" CACHE STRING
    "Seconds that a kept answer is shown again before a run asks afresh (1 to 60)")
if(NOT VANTREL_FRESH_SECONDS MATCHES "^[1-9][0-9]?$" OR VANTREL_FRESH_SECONDS GREATER 60)
  message(FATAL_ERROR
    "VANTREL_FRESH_SECONDS is \"${VANTREL_FRESH_SECONDS}\": it must be a number of seconds from 1 to 60.")
endif()
string(REPLACE "\\" "\\\\" ANSWERS_DIR_LITERAL "${VANTREL_ANSWERS_DIR}")
string(REPLACE "\"" "\\\"" ANSWERS_DIR_LITERAL "${ANSWERS_DIR_LITERAL}")
set(VANTREL_VERSION_LITERAL "${PROJECT_VERSION}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
