# Sanitizer builds live in build folders of their own (see dev.sh).
if(NOT VANTREL_SANITIZE STREQUAL "")
  add_compile_options(-fsanitize=${VANTREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VANTREL_SANITIZE})
endif()
