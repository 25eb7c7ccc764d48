# The application: the window host with every registered service and the
# page files embedded.
add_executable(ladlewise ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(ladlewise PRIVATE lw_window lw_embedded_files lw_config lw_registration lw_cli lw_platform)

if(LW_BUILD_TESTS)
  # The end-to-end tests find and close the window with it, as a window
  # manager would.
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(lw_x11_window ${CMAKE_SOURCE_DIR}/e2e/tools/x11_window.c)
  target_link_libraries(lw_x11_window PRIVATE PkgConfig::X11)
endif()
