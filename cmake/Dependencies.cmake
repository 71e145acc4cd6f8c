# Third-party libraries, all from Debian 12 packages (see dev.sh).
find_package(Threads REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system regex)
find_package(OpenSSL REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(EXPAT REQUIRED)

# iniparser ships no pkg-config or CMake file.
find_path(INIPARSER_INCLUDE_DIR iniparser.h PATH_SUFFIXES iniparser REQUIRED)
find_library(INIPARSER_LIBRARY iniparser REQUIRED)
add_library(vantrel::iniparser UNKNOWN IMPORTED)
set_target_properties(vantrel::iniparser PROPERTIES
  IMPORTED_LOCATION ${INIPARSER_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${INIPARSER_INCLUDE_DIR})

# libibmad is loaded at run time by name; only its headers are used at build time.
find_path(IBMAD_INCLUDE_DIR infiniband/mad.h REQUIRED)

if(TARGET JsonCpp::JsonCpp)
  set(VANTREL_JSONCPP JsonCpp::JsonCpp)
else()
  set(VANTREL_JSONCPP jsoncpp_lib)
endif()
