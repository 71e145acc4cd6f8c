# Run by `cmake --install` before any other install rule (cmake/Install.cmake).
# The installed host runs as root and loads the library and the plugin it
# finds in the tree: a directory of the prefix that another user owns, or that
# others or a group other than root's can write, would let them swap what root
# runs. So the install refuses, before it writes anything, each existing
# directory it would write into, the prefix included, that is not the
# installing user's (or root's) or that such a group or others can write,
# naming it; root's group (gid 0) is root's to fill, as the host's rule holds. Directories it makes itself are
# made safe by vantrel_install_dirs.
#
# Expects vantrel_install_dirs_list: the file that lists, one a line, the
# directories relative to the prefix that the install writes into.

execute_process(COMMAND id -u OUTPUT_VARIABLE vantrel_installer RESULT_VARIABLE vantrel_rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT vantrel_rc EQUAL 0)
  message(FATAL_ERROR "refusing to install: the installing user is not known (id -u: ${vantrel_rc})")
endif()

# Fails the install when `path` (as lstat sees it, `follow` OFF; or what it
# leads to, ON) is another user's, or writable by others or by a group other
# than root's.
function(vantrel_refuse_untrusted_dir path follow)
  set(options -c "%u %f %g")
  set(named "${path}")
  if(follow)
    set(options -L ${options})
    get_filename_component(absolute "${path}" ABSOLUTE)
    get_filename_component(real "${path}" REALPATH)
    if(NOT real STREQUAL absolute)
      set(named "${path} (which leads to ${real})")
    endif()
  endif()
  execute_process(COMMAND stat ${options} -- "${path}" OUTPUT_VARIABLE status RESULT_VARIABLE rc
                  ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "refusing to install into ${named}: ${error}")
  endif()
  separate_arguments(status UNIX_COMMAND "${status}")
  list(GET status 0 owner)
  list(GET status 1 mode)
  list(GET status 2 group)
  if(NOT owner STREQUAL vantrel_installer AND NOT owner STREQUAL "0")
    message(FATAL_ERROR "refusing to install into ${named}: it is owned by another user (uid ${owner})")
  endif()
  if(follow)  # a link's own mode means nothing
    math(EXPR others_write "0x${mode} & 0x2")  # S_IWOTH
    math(EXPR group_write "0x${mode} & 0x10")  # S_IWGRP
    if(NOT others_write EQUAL 0 OR (NOT group_write EQUAL 0 AND NOT group STREQUAL "0"))
      message(FATAL_ERROR "refusing to install into ${named}: group or others can write it")
    endif()
  endif()
endfunction()

file(STRINGS "${vantrel_install_dirs_list}" vantrel_relative_dirs)
set(vantrel_judged)
foreach(vantrel_relative "" ${vantrel_relative_dirs})
  # Each directory from the prefix down to this one.
  set(vantrel_path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  string(REPLACE "/" ";" vantrel_parts "${vantrel_relative}")
  foreach(vantrel_part "" ${vantrel_parts})
    if(NOT vantrel_part STREQUAL "")
      string(APPEND vantrel_path "/${vantrel_part}")
    endif()
    list(FIND vantrel_judged "${vantrel_path}" vantrel_seen)
    if(NOT vantrel_seen EQUAL -1 OR (NOT EXISTS "${vantrel_path}" AND NOT IS_SYMLINK "${vantrel_path}"))
      continue()
    endif()
    list(APPEND vantrel_judged "${vantrel_path}")
    if(IS_SYMLINK "${vantrel_path}")
      vantrel_refuse_untrusted_dir("${vantrel_path}" OFF)
    endif()
    vantrel_refuse_untrusted_dir("${vantrel_path}" ON)
    if(NOT IS_DIRECTORY "${vantrel_path}")
      message(FATAL_ERROR "refusing to install into ${vantrel_path}: it is not a directory")
    endif()
  endforeach()
endforeach()
