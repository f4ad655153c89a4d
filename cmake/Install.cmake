# The device layout: the agent and tcdump in /opt/qos/bin, the request folder
# /opt/qos/conf (root only: it may hold the passphrase of encrypted
# requests), the manual pages in the system's man directory and the service
# unit where systemd looks for the units of installed software.
#
#   cmake --install build --prefix /usr                 # on the device
#   DESTDIR=/tmp/root cmake --install build-arm64       # a tree to copy over
#
# The agent finds its request through the directory of its executable, so
# QOS_INSTALL_DIR is absolute and does not follow the prefix.

include(GNUInstallDirs)

set(QOS_INSTALL_DIR /opt/qos CACHE PATH "the agent's folder (bin/, conf/)")
set(QOS_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "where qos.service goes (relative: under the prefix)")

# systemd 253 and later (Debian 13) signal the reload themselves and wait for
# the daemon to say that its pass is done (Type=notify-reload); older ones
# (Debian 12) run ExecReload, which only sends the signal.
option(QOS_SYSTEMD_NOTIFY_RELOAD "the unit is Type=notify-reload (systemd 253 and later)" ON)
if(QOS_SYSTEMD_NOTIFY_RELOAD)
  set(QOS_SERVICE_TYPE notify-reload)
  set(QOS_SERVICE_RELOAD "# SIGHUP, sent by systemd, which waits for the pass to be done.")
else()
  set(QOS_SERVICE_TYPE notify)
  set(QOS_SERVICE_RELOAD "# systemd knows the main process for certain; a PID file could be stale.
# (This systemd cannot wait for the reload pass: the reload returns at once.)
ExecReload=/bin/kill -HUP $MAINPID")
endif()
configure_file(${PROJECT_SOURCE_DIR}/systemd/qos.service.in ${PROJECT_BINARY_DIR}/qos.service @ONLY)

install(TARGETS qos tcdump RUNTIME DESTINATION ${QOS_INSTALL_DIR}/bin)
# An empty folder: created, then narrowed to its owner (root when installed
# as root, as a device is).
install(CODE "
  set(conf \"\$ENV{DESTDIR}${QOS_INSTALL_DIR}/conf\")
  file(MAKE_DIRECTORY \"\${conf}\")
  file(CHMOD \"\${conf}\" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  message(STATUS \"Installing: \${conf} (0700)\")
")
install(FILES ${PROJECT_SOURCE_DIR}/man/qos.8 ${PROJECT_SOURCE_DIR}/man/tcdump.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_BINARY_DIR}/qos.service DESTINATION ${QOS_SYSTEMD_UNIT_DIR})
