# The Debian package: `cpack` in a build configured with
# -DVANTREL_INSTALL_DIR=lib/vantrel -DVANTREL_BUILTIN_SERVERS=localhost:2302
# -DVANTREL_SERVERS_FILE=/etc/vantrel/servers (scripts/build-package.sh does
# it all) makes vantrel_<version>_<arch>.deb with the program's folder, the
# command /usr/bin/vantrel, the site's list /etc/vantrel/servers, the manual
# page, the Apache configuration and the documents with the recipes of
# deploy/. The folder lies outside /usr/lib/cgi-bin, which Debian's web
# servers serve as a whole when their generic CGI set-up is enabled: the
# program is served only through the package's own configuration.
#
# Those extras belong to the component "debian", which `cmake --install`
# leaves out: it lays out the CGI folder alone.
#
# A second program joins the one package here, before include(CPack) at the
# end, which reads these settings when it is included: its component in
# CPACK_COMPONENTS_ALL (or its extra files in the component "debian", below
# the ones of vantrel), a conffile in VANTREL_PACKAGE_CONFFILES, a
# maintainer script in packaging/ added to VANTREL_PACKAGE_CONTROL_SCRIPTS
# (one script per name: its lines go into the shared one), a library it
# loads in the Depends test of scripts/test-package.sh (dpkg-shlibdeps finds
# it), and its paths in expected_files there.

set(VANTREL_PACKAGE_MAINTAINER "${AUTHOR_NAME} <${AUTHOR_EMAIL}>" CACHE STRING
    "Maintainer field of the Debian package")
# Date of this version's release, for the changelog and the manual page.
set(VANTREL_RELEASE_DATE "2026-12-18")
set(VANTREL_CHANGELOG_DATE "Fri, 18 Dec 2026 12:00:00 +0000")

# Empty: the project's version. A package test builds a second, newer
# package of the same tree to try an upgrade with.
set(VANTREL_PACKAGE_VERSION "" CACHE STRING "Version of the Debian package (empty: the project's)")
if(VANTREL_PACKAGE_VERSION STREQUAL "")
  set(VANTREL_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()

set(VANTREL_PACKAGE_PREFIX /usr)
set(VANTREL_PROGRAM_DIR "${VANTREL_PACKAGE_PREFIX}/${VANTREL_INSTALL_DIR}")
set(VANTREL_PROGRAM_PATH "${VANTREL_PROGRAM_DIR}/vantrel")
# The admin's command: a link to the program.
set(VANTREL_COMMAND_PATH "${VANTREL_PACKAGE_PREFIX}/bin/vantrel")
set(VANTREL_DOCUMENTS_DIR "${VANTREL_PACKAGE_PREFIX}/share/doc/vantrel")
# The site's list, a conffile, as the package build names it.
set(VANTREL_SERVERS_FILE_PATH /etc/vantrel/servers)
# The folder of kept answers that postinst makes for www-data.
set(VANTREL_ANSWERS_DIR_PATH /var/cache/vantrel)
set(VANTREL_MANUAL_DATE "${VANTREL_RELEASE_DATE}")

set(packaging_source ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

configure_file(${packaging_source}/vantrel.8.in ${packaging_out}/vantrel.8 @ONLY)
configure_file(${packaging_source}/vantrel-record.8.in ${packaging_out}/vantrel-record.8 @ONLY)
configure_file(${packaging_source}/vantrel.conf.in ${packaging_out}/vantrel.conf @ONLY)
configure_file(${packaging_source}/changelog.in ${packaging_out}/changelog @ONLY)

# The files under /etc that dpkg keeps as the admin edited them on upgrade
# and removes on purge.
set(VANTREL_PACKAGE_CONFFILES
    /etc/apache2/conf-available/vantrel.conf
    ${VANTREL_SERVERS_FILE_PATH}
    /etc/default/vantrel
    /etc/cron.d/vantrel-record)
list(JOIN VANTREL_PACKAGE_CONFFILES "\n" conffiles_text)
file(WRITE ${packaging_out}/control/conffiles "${conffiles_text}\n")

# The maintainer scripts, from packaging/.
set(VANTREL_PACKAGE_CONTROL_SCRIPTS postinst prerm postrm)
set(control_scripts)
foreach(script ${VANTREL_PACKAGE_CONTROL_SCRIPTS})
  configure_file(${packaging_source}/${script} ${packaging_out}/control/${script} COPYONLY)
  list(APPEND control_scripts ${packaging_out}/control/${script})
endforeach()

# /usr/bin/vantrel, for the admin's vantrel --check: a relative link to the
# program in its folder, which must stay beside its pictures.
get_filename_component(command_folder ${VANTREL_COMMAND_PATH} DIRECTORY)
file(RELATIVE_PATH program_from_bin ${command_folder} ${VANTREL_PROGRAM_PATH})
file(MAKE_DIRECTORY ${packaging_out}/bin)
file(CREATE_LINK ${program_from_bin} ${packaging_out}/bin/vantrel SYMBOLIC)

# Debian wants the manual page, the changelog and the longer documents
# compressed, without a time stamp in the gzip header.
find_program(VANTREL_GZIP gzip)
set(compressed_documents)
# The documents of docs/ keep their folder, docs/ in /usr/share/doc/vantrel.
file(GLOB project_documents ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md)
foreach(document
    ${packaging_out}/vantrel.8
    ${packaging_out}/vantrel-record.8
    ${packaging_out}/changelog
    ${CMAKE_CURRENT_SOURCE_DIR}/README.md
    ${project_documents})
  file(RELATIVE_PATH document_path ${CMAKE_CURRENT_SOURCE_DIR} ${document})
  if(document_path MATCHES "^docs/")
    set(compressed ${packaging_out}/gz/${document_path}.gz)
  else()
    get_filename_component(document_name ${document} NAME)
    set(compressed ${packaging_out}/gz/${document_name}.gz)
  endif()
  get_filename_component(compressed_folder ${compressed} DIRECTORY)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_folder}
    COMMAND ${VANTREL_GZIP} -9nc ${document} > ${compressed}
    DEPENDS ${document}
    VERBATIM)
  list(APPEND compressed_documents ${compressed})
endforeach()
add_custom_target(package_documents ALL DEPENDS ${compressed_documents})

install(FILES ${packaging_out}/gz/vantrel.8.gz ${packaging_out}/gz/vantrel-record.8.gz
        DESTINATION share/man/man8 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${packaging_out}/gz/changelog.gz ${packaging_out}/gz/README.md.gz
              ${packaging_source}/copyright
        DESTINATION share/doc/vantrel COMPONENT debian EXCLUDE_FROM_ALL)
# The monitoring systems' definitions of deploy/ are examples to copy: they
# go to examples/, beside the recipes, not among them.
set(monitoring_examples grafana icinga2 nagios prometheus)
set(monitoring_excluded)
foreach(example ${monitoring_examples})
  list(APPEND monitoring_excluded PATTERN ${example} EXCLUDE)
endforeach()
install(DIRECTORY ${packaging_out}/gz/docs ${CMAKE_CURRENT_SOURCE_DIR}/deploy
        DESTINATION share/doc/vantrel COMPONENT debian EXCLUDE_FROM_ALL
        PATTERN notify EXCLUDE ${monitoring_excluded})
list(TRANSFORM monitoring_examples PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/deploy/)
install(DIRECTORY ${monitoring_examples}
        DESTINATION share/doc/vantrel/examples COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/demo.png
        DESTINATION share/doc/vantrel/docs COMPONENT debian EXCLUDE_FROM_ALL)
# The recorder's alert commands of deploy/notify/ (docs/history.md), run
# from where they lie, beside the module they share.
set(VANTREL_NOTIFY_COMMANDS discord email matrix ntfy slack telegram webhook)
list(TRANSFORM VANTREL_NOTIFY_COMMANDS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/deploy/notify/)
install(PROGRAMS ${VANTREL_NOTIFY_COMMANDS}
        DESTINATION share/vantrel/notify COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/deploy/notify/vantrel_notify.py
        DESTINATION share/vantrel/notify COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${packaging_out}/bin/vantrel
        DESTINATION bin COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${packaging_out}/vantrel.conf
        DESTINATION /etc/apache2/conf-available COMPONENT debian EXCLUDE_FROM_ALL)
get_filename_component(servers_folder ${VANTREL_SERVERS_FILE_PATH} DIRECTORY)
install(FILES ${packaging_source}/servers
        DESTINATION ${servers_folder} COMPONENT debian EXCLUDE_FROM_ALL)

# The recorder (record/CMakeLists.txt installs the program): its timer and
# service, its settings, the cron file for machines without systemd, and
# the link from the program's folder to the history it writes.
install(FILES ${packaging_source}/vantrel-record.service ${packaging_source}/vantrel-record.timer
        DESTINATION /lib/systemd/system COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${packaging_source}/default DESTINATION /etc/default RENAME vantrel
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${packaging_source}/cron DESTINATION /etc/cron.d RENAME vantrel-record
        COMPONENT debian EXCLUDE_FROM_ALL)
file(CREATE_LINK /var/lib/vantrel/history ${packaging_out}/history SYMBOLIC)
install(FILES ${packaging_out}/history DESTINATION ${VANTREL_INSTALL_DIR}
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${VANTREL_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${VANTREL_PACKAGE_MAINTAINER}")
# The Apache configuration goes to /etc, outside the prefix: install into
# the package's tree through DESTDIR, with the prefix as the system's.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${VANTREL_PACKAGE_PREFIX})
set(CPACK_PACKAGING_INSTALL_PREFIX ${VANTREL_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "status page of a Halo game server, as a CGI program")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "vantrel asks a Halo dedicated game server for its live state with one UDP
status query (GameSpy query protocol, version 2) and answers the web request
with one XHTML page: the server's settings, pictures of the current map and
game type, the team scores and the players.

The program and its pictures are installed side by side in /usr/lib/vantrel,
and the command vantrel (vantrel --check for cron or a monitoring agent) in
/usr/bin. The package brings an Apache configuration that serves them at
/vantrel/; enable it with a2enconf vantrel. The program asks only the game
servers of the site's list in /etc/vantrel/servers, localhost:2302 until the
admin adds others.")

# One package out of the program's files and the Debian extras.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian record)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends lists only what the executable loads, as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The recorder's user is made with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
# The program is of use under a web server that runs CGI programs.
# The recorder runs from the systemd timer, or from cron where systemd does
# not run. python3 runs the alert commands; the mail one hands its mail to
# the machine's mail transport agent.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "apache2 | lighttpd | httpd-cgi, cron | systemd-sysv | cron-daemon, python3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "default-mta | mail-transport-agent")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging_out}/control/conffiles ${control_scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# The package's promises hold for one set-up only: the program in
# /usr/lib/vantrel, which the Apache configuration, the link in /usr/bin and
# the manual page name and no generic CGI folder holds; the site's list read
# from the conffile /etc/vantrel/servers; and a built-in list that is closed
# (the file takes its place whenever the build names one, so it is a
# safeguard only); and the kept answers in the folder that postinst makes.
set(CPACK_PROJECT_CONFIG_FILE ${packaging_out}/cpack-checks.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "if(NOT \"${VANTREL_INSTALL_DIR}\" STREQUAL \"lib/vantrel\"\n"
  "   OR NOT \"${VANTREL_BUILTIN_SERVERS}\" STREQUAL \"localhost:2302\"\n"
  "   OR NOT \"${VANTREL_SERVERS_FILE}\" STREQUAL \"${VANTREL_SERVERS_FILE_PATH}\"\n"
  "   OR NOT \"${VANTREL_ANSWERS_DIR}\" STREQUAL \"${VANTREL_ANSWERS_DIR_PATH}\")\n"
  "  message(FATAL_ERROR \"configure the package build with -DVANTREL_INSTALL_DIR=lib/vantrel \"\n"
  "    \"-DVANTREL_BUILTIN_SERVERS=localhost:2302 -DVANTREL_SERVERS_FILE=/etc/vantrel/servers \"\n"
  "    \"-DVANTREL_ANSWERS_DIR=/var/cache/vantrel \"\n"
  "    \"(they are '${VANTREL_INSTALL_DIR}', '${VANTREL_BUILTIN_SERVERS}', \"\n"
  "    \"'${VANTREL_SERVERS_FILE}' and '${VANTREL_ANSWERS_DIR}')\")\n"
  "endif()\n")

include(CPack)
