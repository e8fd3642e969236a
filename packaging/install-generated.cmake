# Runs at install time, when CMAKE_INSTALL_PREFIX holds the real prefix (also under cpack).
set(bindir "${CMAKE_INSTALL_PREFIX}/bin")
set(programdir "${CMAKE_INSTALL_PREFIX}/${molan_programdir}")

configure_file("${molan_packaging}/${molan_appid}.desktop.in" "${molan_generated}/${molan_appid}.desktop" @ONLY)
configure_file("${molan_packaging}/localocr.service.in" "${molan_generated}/localocr.service" @ONLY)
file(INSTALL "${molan_generated}/${molan_appid}.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
file(INSTALL "${molan_generated}/localocr.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/systemd/user")

# The settings may have been edited since: keep them.
if(EXISTS "$ENV{DESTDIR}${programdir}/vuzuz.ini")
  message(STATUS "Keeping: $ENV{DESTDIR}${programdir}/vuzuz.ini")
else()
  file(INSTALL "${molan_packaging}/vuzuz.ini" DESTINATION "${programdir}")
endif()
