# Windows only (included from packaging/CMakeLists.txt): each program's icon and version
# resource, the GUI subsystem for the windows, the DLLs and plugins the programs need beside them
# in bin/, and the ZIP and NSIS packages.

# The icon and VERSIONINFO compiled into TARGET, which is installed as NAME.exe.
function(vexo_windows_resources target name description icon)
  if(NOT TARGET ${target})
    return()
  endif()
  set(VEXO_RC_NAME ${name})
  set(VEXO_RC_DESCRIPTION ${description})
  if(icon)
    set(VEXO_RC_ICON "IDI_ICON1 ICON \"${icon}\"")
  else()
    set(VEXO_RC_ICON "")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/windows/${name}.rc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
               ${CMAKE_CURRENT_LIST_DIR}/version.rc.in ${icon})
endfunction()

vexo_windows_resources(downloader vexo-downloader "Vexo-Downloader V4.1"
                       ${vexo_icons_dir}/vexo-downloader.ico)
vexo_windows_resources(uploader vexo-uploader "Vexo Uploader V3.1"
                       ${vexo_icons_dir}/vexo-uploader.ico)
vexo_windows_resources(vexoprog vexoprog "Vexo programmer, command line" "")

# Build-time helpers run under Wine in the build tree, where no runtime DLL lies beside them.
foreach(helper IN ITEMS vexoprog_man vexo_man_page)
  if(TARGET ${helper})
    target_link_options(${helper} PRIVATE -static)
  endif()
endforeach()

# The windows start without a console window; vexoprog stays a console program.
foreach(program IN ITEMS downloader uploader)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endforeach()

# Beside the programs: exactly what they load. Qt's Core, Gui and Widgets, the windows platform
# plugin and the style plugin (Qt finds plugins in folders beside the .exe), and, unless the
# programs are linked -static (the Qt-free build), the MinGW C++ runtime they share with Qt.
set(vexo_runtime_dlls "")
if(TARGET Qt6::Widgets)
  foreach(module IN ITEMS Core Gui Widgets)
    list(APPEND vexo_runtime_dlls $<TARGET_FILE:Qt6::${module}>)
  endforeach()
  install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>
          DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
  install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>
          DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
endif()
if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "The compiler does not know where ${dll} is (got '${path}')")
    endif()
    file(REAL_PATH "${path}" path)
    list(APPEND vexo_runtime_dlls ${path})
  endforeach()
endif()
if(vexo_runtime_dlls)
  install(FILES ${vexo_runtime_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# ---- ZIP and NSIS ----
# The NSIS script below is written as NSIS reads it: CPack must not evaluate it again.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/")
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_EXECUTABLES vexo-downloader "Vexo-Downloader" vexo-uploader "Vexo Uploader")
set(CPACK_NSIS_PACKAGE_NAME "Vexo programmer tools ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "Vexo programmer tools")
set(CPACK_NSIS_MUI_ICON ${vexo_icons_dir}/vexo-downloader.ico)
set(CPACK_NSIS_MUI_UNIICON ${vexo_icons_dir}/vexo-downloader.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\vexo-downloader.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

# Opening .hex and .ihx files with the downloader is offered on the installer's components page,
# unticked: a machine may already open them with an editor or another programmer. NSIS makes a
# component only of one with files, so this one installs the icon Explorer shows for those files.
install(FILES ${vexo_icons_dir}/vexo-downloader.ico DESTINATION share/vexo
        RENAME vexo-hexfile.ico COMPONENT association)
set(CPACK_COMPONENTS_ALL Unspecified association)
set(CPACK_COMPONENT_UNSPECIFIED_DISPLAY_NAME "Programs")
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION
    "Vexo-Downloader, Vexo Uploader and vexoprog with the Qt libraries they need")
set(CPACK_COMPONENT_UNSPECIFIED_REQUIRED ON)
set(CPACK_COMPONENT_ASSOCIATION_DISPLAY_NAME "Open .hex and .ihx files")
set(CPACK_COMPONENT_ASSOCIATION_DESCRIPTION
    "Double-clicking an Intel HEX file (.hex, .ihx) starts Vexo-Downloader")
set(CPACK_COMPONENT_ASSOCIATION_DISABLED ON)
# One archive with everything; the components matter to the installer only.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

# The file type is written when the component is ticked (its section's flag), or when a
# silent install is given /ASSOCIATE (before /D=...), and the uninstaller takes back only what
# still points to us.
set(vexo_hex_class "Vexo.HexFile")
set(vexo_nsis_association [[
  Push $CMDLINE
  Push "/ASSOCIATE"
  Call StrStr
  Pop $0
  StrCmp $0 "" +2
    SectionSetFlags ${association} ${SF_SELECTED}
  SectionGetFlags ${association} $0
  IntOp $0 $0 & ${SF_SELECTED}
  IntCmp $0 0 vexo_association_done
  ; A silent /ASSOCIATE selects the component after its section had its turn (component
  ; sections come first), so its one file, the icon named below, is written here as well.
  SetOutPath "$INSTDIR\share\vexo"
  File "${INST_DIR}\association\share\vexo\vexo-hexfile.ico"
  SetOutPath "$INSTDIR"
  WriteRegStr SHCTX "Software\Classes\@class@" "" "Intel HEX file"
  WriteRegStr SHCTX "Software\Classes\@class@\DefaultIcon" "" "$INSTDIR\share\vexo\vexo-hexfile.ico"
  WriteRegStr SHCTX "Software\Classes\@class@\shell\open\command" "" '"$INSTDIR\bin\vexo-downloader.exe"'
  WriteRegStr SHCTX "Software\Classes\.hex" "" "@class@"
  WriteRegStr SHCTX "Software\Classes\.hex\OpenWithProgids" "@class@" ""
  WriteRegStr SHCTX "Software\Classes\.ihx" "" "@class@"
  WriteRegStr SHCTX "Software\Classes\.ihx\OpenWithProgids" "@class@" ""
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  vexo_association_done:
]])
set(vexo_nsis_unassociation [[
  ReadRegStr $0 SHCTX "Software\Classes\.hex" ""
  StrCmp $0 "@class@" 0 +2
    DeleteRegValue SHCTX "Software\Classes\.hex" ""
  ReadRegStr $0 SHCTX "Software\Classes\.ihx" ""
  StrCmp $0 "@class@" 0 +2
    DeleteRegValue SHCTX "Software\Classes\.ihx" ""
  DeleteRegValue SHCTX "Software\Classes\.hex\OpenWithProgids" "@class@"
  DeleteRegValue SHCTX "Software\Classes\.ihx\OpenWithProgids" "@class@"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.hex\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.ihx\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.hex"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.ihx"
  DeleteRegKey SHCTX "Software\Classes\@class@"
]])
string(REPLACE "@class@" "${vexo_hex_class}" CPACK_NSIS_EXTRA_INSTALL_COMMANDS
       "${vexo_nsis_association}")
string(REPLACE "@class@" "${vexo_hex_class}" CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
       "${vexo_nsis_unassociation}")
if(CMAKE_HOST_UNIX)
  set(CPACK_NSIS_EXECUTABLE ${CMAKE_CURRENT_LIST_DIR}/makensis-amd64)
endif()
