# Debian's hardening flags for the optimised builds, the ones that get installed and packaged.
# Sanitizer builds bring their own instrumentation, and fortification needs the optimiser.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$" AND NOT TASKHEAT_SANITIZE)
  # -U first: some compilers define a level of their own, and a redefinition would warn.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(-Wl,-z,relro,-z,now)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()
