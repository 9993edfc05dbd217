# SPDX-License-Identifier: MIT
# toml++, the configuration and calibration files' parser: Debian's package
# config where the build's architecture has one (it links the compiled
# library), else its headers alone, which need no library of that
# architecture (the 32-bit build on a 64-bit machine). Its users also get
# common/toml/, the fault list every reader of such a file reports with.
if(NOT TARGET dq76180b_toml)
  find_package(tomlplusplus QUIET)
  add_library(dq76180b_toml INTERFACE)
  target_include_directories(dq76180b_toml INTERFACE ${PROJECT_SOURCE_DIR}/common/toml)
  if(tomlplusplus_FOUND)
    target_link_libraries(dq76180b_toml INTERFACE tomlplusplus::tomlplusplus)
  else()
    find_path(DQ76180B_TOML_INCLUDE_DIR toml++/toml.h REQUIRED)
    target_include_directories(dq76180b_toml SYSTEM INTERFACE ${DQ76180B_TOML_INCLUDE_DIR})
    target_compile_definitions(dq76180b_toml INTERFACE TOML_HEADER_ONLY=1)
  endif()
endif()
