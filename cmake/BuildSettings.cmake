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

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
