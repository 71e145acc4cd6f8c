# `cmake --install <build> --prefix <dir>` lays out the same tree under <dir>
# (bin/, lib/, plugins/kivoDebug/ with its database/, and the sample
# configuration at the top), which the host runs from when started in <dir>.
# Without --prefix: one directory of its own.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/vantrel CACHE PATH "Install prefix" FORCE)
endif()
# The modes of the installed tree, whatever the umask of the install: a root
# host loads no plugin that another user could change (docs/host.md), so no
# directory or file may be writable by group or others. Directories the
# install creates (the prefix too) are 0755, programs and libraries 0755, other
# files 0644.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(VANTREL_INSTALL_PROGRAM_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(VANTREL_INSTALL_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The first install rule: refuse a prefix whose existing directories another
# user could change (cmake/InstallTrustedDirs.cmake), before anything is
# written. It judges the prefix and every directory that a call of
# vantrel_install_dirs below names, listed in this file as configured.
set(VANTREL_INSTALL_DIRS_LIST ${CMAKE_BINARY_DIR}/vantrel_install_dirs.txt)
file(WRITE ${VANTREL_INSTALL_DIRS_LIST} "")
install(CODE "set(vantrel_install_dirs_list \"${VANTREL_INSTALL_DIRS_LIST}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallTrustedDirs.cmake)

# vantrel_install_dirs([<dir relative to the prefix>...])
# Install rule that makes the prefix and each <dir> where they are missing, one
# directory at a time from the top, with the directory mode above. CMake makes
# an install's directories by mkdir with that mode, which the umask still
# narrows (0700 under umask 077); a directory made here is set to the mode
# afterwards. Its mkdir never grants more than the mode, so no other user can
# write into it in between. A directory that already exists keeps its mode.
# Call it before the install rules that put files into <dir>; the install
# refuses an existing <dir> (or a directory between it and the prefix) that
# another user could change, before it writes anything.
function(vantrel_install_dirs)
  set(dirs "\"\${CMAKE_INSTALL_PREFIX}\"")
  foreach(dir ${ARGN})
    string(APPEND dirs " \"\${CMAKE_INSTALL_PREFIX}/${dir}\"")
    file(APPEND ${VANTREL_INSTALL_DIRS_LIST} "${dir}\n")
  endforeach()
  string(REPLACE ";" " " modes "${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS}")
  install(CODE "
    foreach(vantrel_dir ${dirs})
      set(vantrel_missing)
      set(vantrel_path \"\${vantrel_dir}\")
      while(NOT EXISTS \"\$ENV{DESTDIR}\${vantrel_path}\" AND NOT IS_SYMLINK \"\$ENV{DESTDIR}\${vantrel_path}\")
        list(PREPEND vantrel_missing \"\${vantrel_path}\")
        get_filename_component(vantrel_up \"\${vantrel_path}\" DIRECTORY)
        if(vantrel_up STREQUAL vantrel_path OR vantrel_up STREQUAL \"\")
          break()
        endif()
        set(vantrel_path \"\${vantrel_up}\")
      endwhile()
      foreach(vantrel_new IN LISTS vantrel_missing)
        file(INSTALL DESTINATION \"\${vantrel_new}\" TYPE DIRECTORY DIR_PERMISSIONS ${modes} FILES \"\")
      endforeach()
    endforeach()")
endfunction()

# vantrel_origin_run_path(<target> <dir>)
# The target finds its libraries in <dir>, relative to its own folder
# ($ORIGIN/<dir>), in the build tree (which has the installed layout) and
# installed alike. Built with its install run path, it carries no other entry:
# CMake pads a build run path that the install rewrites with an empty entry,
# which the loader reads as the working directory, so that a host started in
# a directory another user writes would load that user's libraries.
function(vantrel_origin_run_path target dir)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${dir}" BUILD_WITH_INSTALL_RPATH ON)
endfunction()

# vantrel_no_run_path(<target>)
# The target carries no run path, in the build tree and installed alike. For a
# plugin: the host has loaded libvantrelIFC.so through its own run path before
# it opens one, so the loader takes that copy by its name, and finds every other
# library in the system's directories. A run path relative to the plugin's
# folder would name a lib/ beside a plugin tree copied anywhere, which another
# user may have made (in a sticky start directory, say).
function(vantrel_no_run_path target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "" BUILD_WITH_INSTALL_RPATH ON)
endfunction()
