# Warnings on for all project code.
add_compile_options(-Wall -Wextra -Werror=format-security -Wformat=2)
if(VANTREL_WERROR)
  add_compile_options(-Werror)
endif()
