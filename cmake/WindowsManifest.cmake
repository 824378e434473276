# Windows: every program of the project carries cmake/windows/qingtong.manifest, which makes
# UTF-8 the process's ANSI code page (Windows 10 1903 and later): argv, fopen and std::filesystem
# then take the UTF-8 text the program uses everywhere. It also asks for paths longer than
# MAX_PATH where the system allows them.
enable_language(RC)
set(QINGTONG_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/qingtong.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/manifest.rc.in ${PROJECT_BINARY_DIR}/qingtong-manifest.rc @ONLY)
set_property(SOURCE ${PROJECT_BINARY_DIR}/qingtong-manifest.rc APPEND PROPERTY OBJECT_DEPENDS ${QINGTONG_MANIFEST})

# Adds the manifest to every executable defined in `dir` and below; called once, after all
# targets exist.
function(qingtong_add_manifests dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      target_sources(${_target} PRIVATE ${PROJECT_BINARY_DIR}/qingtong-manifest.rc)
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_subdir IN LISTS _subdirs)
    qingtong_add_manifests(${_subdir})
  endforeach()
endfunction()
