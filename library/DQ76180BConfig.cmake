# SPDX-License-Identifier: MIT
# The CMake package of lib76180B: DQ76180B::lib76180B, DQ76180B::calibration and, where the
# simulator's development files are installed, DQ76180B::simulator;
# find_package(DQ76180B COMPONENTS simulator) requires the latter.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/DQ76180BTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/DQ76180BCalibrationTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/DQ76180BSimulatorTargets.cmake" OPTIONAL)

set(DQ76180B_lib76180B_FOUND TRUE)
if(TARGET DQ76180B::simulator)
  set(DQ76180B_simulator_FOUND TRUE)
else()
  set(DQ76180B_simulator_FOUND FALSE)
endif()
foreach(component IN LISTS DQ76180B_FIND_COMPONENTS)
  if(NOT DQ76180B_${component}_FOUND AND DQ76180B_FIND_REQUIRED_${component})
    set(DQ76180B_FOUND FALSE)
    set(DQ76180B_NOT_FOUND_MESSAGE "DQ76180B component '${component}' is not installed")
  endif()
endforeach()
