# The cryptography library of the handshake's proof (HMAC-SHA-256 and the
# strong random source): Debian's libgcrypt, and its MinGW-w64 build for
# Windows, linked statically there as the library's DLL takes every library
# into itself (it is loaded from a private directory).
if(NOT TARGET zel_gcrypt)
  if(WIN32)
    set(saved_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  endif()
  find_path(ZEL_GCRYPT_INCLUDE gcrypt.h REQUIRED)
  find_library(ZEL_GCRYPT_LIBRARY gcrypt REQUIRED)
  find_library(ZEL_GPG_ERROR_LIBRARY gpg-error REQUIRED)
  if(WIN32)
    set(CMAKE_FIND_LIBRARY_SUFFIXES ${saved_suffixes})
  endif()
  add_library(zel_gcrypt INTERFACE)
  target_include_directories(zel_gcrypt SYSTEM INTERFACE ${ZEL_GCRYPT_INCLUDE})
  target_link_libraries(zel_gcrypt INTERFACE ${ZEL_GCRYPT_LIBRARY} ${ZEL_GPG_ERROR_LIBRARY})
  if(WIN32)
    target_link_libraries(zel_gcrypt INTERFACE ws2_32)
  endif()
endif()
