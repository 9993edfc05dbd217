# SPDX-License-Identifier: MIT
# Turns each install component into a Debian package (scripts/package.sh).
# Included at the end of the top directory, when every install rule, whatever
# its folder, is known: a component gets its package as soon as it has files.

# component, package, section. Each component's description is below.
set(dq76180b_packages
  runtime lib76180b1          libs
  dev     lib76180b-dev       libdevel
  sim     libdq76180b-sim1    libs
  sim-dev libdq76180b-sim-dev libdevel
  tools   dq76180b-tools      electronics
  demo    dq76180bdemo        electronics
  scope   dq76180b-scope      electronics
  python  python3-dq76180b    python
  transport lib76180b-service libs
  service dq76180b-service    electronics
  calibration libdq76180b-calibration1 libs)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION [[DQ76180B data-acquisition card library
lib76180B drives up to 16 DQ76180B cards through the kernel driver's device
node /dev/DQ76180B: 24 analog inputs with selectable ranges and continuous
sampling, two 8-line TTL ports, two timer/counter channels (timer, counter,
PWM, quadrature) and interrupts delivered to a callback.

This package also gives the device node to the system group dq76180b: add
yourself to the group and log in again to use the card without root.]])
set(CPACK_COMPONENT_DEV_DESCRIPTION [[DQ76180B data-acquisition card library - development files
The headers DQ76180B.h and DQ76180B_calibration.h, the links to the shared
libraries, a pkg-config file
(lib76180B) and a CMake package (find_package(DQ76180B)) for building
programs that use DQ76180B cards, with example programs, the lib76180B(3)
manual page and the HTML API reference.]])
set(CPACK_COMPONENT_SIM_DESCRIPTION [[DQ76180B card simulator
Stands in for the kernel driver and the DQ76180B card inside one process,
so that programs using lib76180B run, and can be tested, on a PC without a
card. The dq76180b-sim command in dq76180b-tools starts any program on it.]])
set(CPACK_COMPONENT_SIM-DEV_DESCRIPTION [[DQ76180B card simulator - control API for tests
The header dq76180b_sim.h, the link to the simulator library, a pkg-config
file and the CMake target DQ76180B::simulator: test suites use them to set
up simulated cards, feed signals and interrupts, and check what a program
asked of the card.]])
set(CPACK_COMPONENT_TOOLS_DESCRIPTION [[DQ76180B card command-line tools
dq76180b lists the cards, shows a card's set-up, reads analog inputs,
streams samples to CSV or JSON Lines, drives TTL lines, runs timers and
counters and watches interrupts, from a shell or a script. dq76180b-sim
runs any program on the simulated card.]])
set(CPACK_COMPONENT_DEMO_DESCRIPTION [[DQ76180B card demo program
A desktop program that tries every function of a DQ76180B card: the analog
inputs in volts, the TTL ports line by line, the timer/counter channels and
interrupts. Without a card it runs on the simulator (dq76180b-sim
dq76180bdemo).]])
set(CPACK_COMPONENT_SCOPE_DESCRIPTION [[DQ76180B live chart of the analog inputs
dq76180b-scope plots the analog inputs of a DQ76180B card as they are
sampled, and records them to a file.]])
set(CPACK_COMPONENT_PYTHON_DESCRIPTION [[DQ76180B card library - Python 3 binding
The dq76180b module gives Python programs the whole card: analog inputs,
TTL ports, timer/counter channels and interrupts, through lib76180B; and,
with dq76180b.remote, the cards of a card service on gRPC alone.]])
set(CPACK_COMPONENT_TRANSPORT_DESCRIPTION [[DQ76180B card library - client of the card service
The module that lib76180B loads when a program starts on the card service
dq76180bd instead of the device node, with the service's gRPC messages.
Programs in a container that reach the service's socket need this package,
not the service.]])
set(CPACK_COMPONENT_SERVICE_DESCRIPTION [[DQ76180B card service
dq76180bd opens the DQ76180B cards alone and shares them with every program
that uses lib76180B, which reaches it without a change, and with programs in
any language over gRPC on a Unix socket (dq76180b.proto is included). Each
client gets every interrupt of the cards it enables.
.
The systemd unit runs it as the system user dq76180bd in the group
dq76180b, with only the device node and its socket's directory open to it.]])

set(CPACK_COMPONENT_CALIBRATION_DESCRIPTION [[DQ76180B card calibration tables
libdq76180b-calibration loads a DQ76180B card's calibration table (offset
and gain per channel and range, with its date, due date and reference) and
converts the card's codes to calibrated volts and engineering units. The
tools, the binding, the scope and the service apply it to their readings.]])

# Depends on other packages of this project, each only when that component
# is built. The versions are equal: the packages come from one build.
set(dq76180b_component_depends
  dev runtime
  dev calibration
  tools calibration
  sim-dev sim
  sim-dev dev
  tools runtime
  tools sim
  demo runtime
  scope runtime
  python runtime
  transport runtime
  service runtime
  service transport
  service calibration)

# A packaging build (scripts/package.sh) stops where a package would be
# wrong; other builds only warn.
if(DQ76180B_PACKAGING)
  set(level FATAL_ERROR)
else()
  set(level WARNING)
endif()

get_cmake_property(dq76180b_components COMPONENTS)
set(CPACK_COMPONENTS_ALL "")
set(dq76180b_unknown "${dq76180b_components}")
list(LENGTH dq76180b_packages n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET dq76180b_packages ${i} component)
  list(GET dq76180b_packages ${j} package)
  list(GET dq76180b_packages ${k} section)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section})
  list(REMOVE_ITEM dq76180b_unknown ${component})
  if(component IN_LIST dq76180b_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  endif()
endforeach()
if(dq76180b_unknown)
  # Files of an install rule without one of the components above would be
  # in no package.
  message(${level} "install rules with a component that no package takes: ${dq76180b_unknown}"
    " (give them one of: runtime dev sim sim-dev tools demo scope python transport service calibration)")
endif()

list(LENGTH dq76180b_component_depends n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET dq76180b_component_depends ${i} component)
  list(GET dq76180b_component_depends ${j} needed)
  string(TOUPPER ${component} c)
  if(component IN_LIST CPACK_COMPONENTS_ALL AND needed IN_LIST CPACK_COMPONENTS_ALL)
    list(APPEND CPACK_COMPONENT_${c}_DEPENDS ${needed})
  endif()
endforeach()

# The packages' dependencies are the library names and versions of the
# release they are built on, and Debian 13 renamed many (its 64-bit time
# transition): a Debian 13 build does not install on Debian 12, and a Debian
# 12 build installs on 13 only through the old names that the renamed
# libraries still provide. The version names the release (1.0.0+deb13), so
# neither build is taken for the other, and the Debian 13 build is the newer.
cmake_host_system_information(RESULT dq76180b_os_id QUERY DISTRIB_ID)
cmake_host_system_information(RESULT dq76180b_os_version QUERY DISTRIB_VERSION_ID)
if(dq76180b_os_id STREQUAL "debian")
  set(dq76180b_os_id deb)
endif()
set(dq76180b_release "")
if(dq76180b_os_id MATCHES "^[a-z0-9]+$" AND dq76180b_os_version MATCHES "^[0-9][0-9.]*$")
  set(dq76180b_release ${dq76180b_os_id}${dq76180b_os_version})
endif()
set(DQ76180B_PACKAGE_RELEASE "${dq76180b_release}" CACHE STRING
  "Release the packages are built for, appended to their version after a '+' (empty: none)")
if(DQ76180B_PACKAGE_RELEASE STREQUAL "")
  set(dq76180b_package_version ${PROJECT_VERSION})
else()
  set(dq76180b_package_version ${PROJECT_VERSION}+${DQ76180B_PACKAGE_RELEASE})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dq76180b)
set(CPACK_PACKAGE_VENDOR "The DQ76180B software developers")
set(CPACK_PACKAGE_VERSION ${dq76180b_package_version})
# Each description above starts with its package's own summary line. CPack
# puts a project-wide summary in front of it unless that is its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DQ76180B_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# One source for all: <libdir>/dq76180b is then the packages' own directory,
# where the service's programs may keep a RUNPATH.
set(CPACK_DEBIAN_PACKAGE_SOURCE dq76180b)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg-shlibdeps must find the project's own libraries, which are in no
# installed package yet; the Depends on them come from the component
# dependencies above.
foreach(target lib76180B dq76180b_sim dq76180b_proto dq76180b_calibration)
  if(TARGET ${target})
    get_target_property(dir ${target} LIBRARY_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${target} BINARY_DIR)
    endif()
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${dir})
  endif()
endforeach()

# The group that the udev rule names is created when the library arrives.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/lib76180b1/postinst ${CMAKE_CURRENT_LIST_DIR}/lib76180b1/postrm
  ${CMAKE_CURRENT_LIST_DIR}/lib76180b1/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# gRPC comes only with the service's client module, which a program loads
# only when it starts on the service.
if(transport IN_LIST CPACK_COMPONENTS_ALL)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "lib76180b-service (= ${dq76180b_package_version})")
  # `dq76180b sim` drives a simulator behind the service with its module.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "lib76180b-service (= ${dq76180b_package_version})")
endif()
# The service's user is made by systemd-sysusers or, without it, adduser.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/dq76180b-service/postinst
  ${CMAKE_CURRENT_LIST_DIR}/dq76180b-service/prerm ${CMAKE_CURRENT_LIST_DIR}/dq76180b-service/postrm)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_SIM_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/libdq76180b-sim1/triggers)
set(CPACK_DEBIAN_SIM_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_CALIBRATION_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/libdq76180b-calibration1/triggers)
set(CPACK_DEBIAN_CALIBRATION_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The menu entries of the demo and the scope have an action that starts
# them on the simulator, with the launcher of the tools' package.
if(tools IN_LIST CPACK_COMPONENTS_ALL)
  set(CPACK_DEBIAN_DEMO_PACKAGE_RECOMMENDS "dq76180b-tools (= ${dq76180b_package_version})")
  set(CPACK_DEBIAN_SCOPE_PACKAGE_RECOMMENDS "dq76180b-tools (= ${dq76180b_package_version})")
endif()
# dq76180b.remote (cards of a service, local or over the network) and
# dq76180b.sim behind the service speak gRPC: installed by default, left
# out where only the local library is used.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-grpcio, python3-protobuf")
if(DQ76180B_PYTHON_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${DQ76180B_PYTHON_PACKAGE_DEPENDS}")
else()
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS python3)
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/python3-dq76180b/postinst ${CMAKE_CURRENT_LIST_DIR}/python3-dq76180b/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The files Debian asks of every package (copyright, changelog, compressed
# manual pages, lintian overrides, doc-base entries, stripped binaries) are
# made from the staged files by this script; a plain install has no use for
# them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-files.cmake)
set(CPACK_DQ76180B_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_DQ76180B_COPYRIGHT ${CMAKE_BINARY_DIR}/packaging/copyright)

# The Debian copyright file, with the license text of LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) [^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n$" "" license "${license}")
string(REGEX REPLACE "\n" "\n " license "${license}")
file(WRITE ${CPACK_DQ76180B_COPYRIGHT}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: DQ76180B software
Upstream-Contact: ${DQ76180B_PACKAGE_MAINTAINER}

Files: *
Copyright: 2026 The DQ76180B software developers
License: Expat

License: Expat
 ${license}
")

# The changelog names the version it describes: it must be this one.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^dq76180b \\(${PROJECT_VERSION}\\) ")
  message(${level} "packaging/changelog: its first entry is not version ${PROJECT_VERSION}: '${changelog_top}'")
endif()

include(CPack)
