# The installed layout, from GNUInstallDirs (prefix /usr/local unless given):
#
#   bin/greeting-server                           the server
#   bin/greeting-client                           the client's launcher
#   libexec/greeting-service/greeting-client      the client program it runs
#   etc/greeting-service/                         config.server, config.client
#   share/greeting-service/slice/Hello.ice        the interface, for other callers
#   share/doc/greeting-service/                   README, copyright, examples/
#                                                 (and the package's changelog.gz)
#   share/man/man1/                               greeting-server.1.gz, greeting-client.1.gz
#   lib/systemd/system/greeting-service.service   the server's unit
#
# With the prefix /usr (the Debian package) GNUInstallDirs puts the
# configuration in /etc; under any other prefix it stays below the prefix and
# moves with `cmake --install --prefix`.
include(GNUInstallDirs)

set(GREETING_CONFIG_FULL_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/greeting-service)
if(CMAKE_INSTALL_FULL_SYSCONFDIR STREQUAL "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}")
    set(GREETING_CONFIG_DIR ${CMAKE_INSTALL_SYSCONFDIR}/greeting-service)
else()
    set(GREETING_CONFIG_DIR ${GREETING_CONFIG_FULL_DIR})
endif()
set(GREETING_LIBEXEC_DIR ${CMAKE_INSTALL_LIBEXECDIR}/greeting-service)
set(GREETING_SLICE_DIR ${CMAKE_INSTALL_DATADIR}/greeting-service/slice)
set(GREETING_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/greeting-service)
set(GREETING_EXAMPLES_DIR ${GREETING_DOC_DIR}/examples)
set(GREETING_UNIT_DIR lib/systemd/system)
set(GREETING_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)

# greeting_install_program(TARGET NAME DESTINATION): installs a program under
# a name that cannot clash in a system folder (the build tree keeps the
# target's own name), into DESTINATION below the prefix. Stripped like
# install(TARGETS) by `cmake --install --strip` and by CPack.
function(greeting_install_program target name destination)
    install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${destination} RENAME ${name})
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
endif()")
endfunction()

# greeting_install_config(FILE): a configuration file that an installed
# program reads from the configuration folder; the package makes each one a
# conffile, so that local changes survive upgrades.
function(greeting_install_config file)
    install(FILES ${file} DESTINATION ${GREETING_CONFIG_DIR})
    get_filename_component(name ${file} NAME)
    set_property(GLOBAL APPEND PROPERTY GREETING_CONFFILES ${GREETING_CONFIG_FULL_DIR}/${name})
endfunction()

# greeting_path_from_bindir(VAR DIR): DIR (below the prefix, or absolute) as
# a script in the binary folder finds it: relative to its own folder when
# both lie below the prefix, so that the whole tree may be installed anywhere.
function(greeting_path_from_bindir var dir)
    if(IS_ABSOLUTE "${dir}")
        set(${var} "${dir}" PARENT_SCOPE)
    elseif(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
        set(${var} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    else()
        file(RELATIVE_PATH path "/${CMAKE_INSTALL_BINDIR}" "/${dir}")
        set(${var} "${path}" PARENT_SCOPE)
    endif()
endfunction()
