# Standalone Asio (Debian's libasio-dev, header-only) as the target zel_asio.
# A cross build searches no header of /usr/include, so it gets a folder that
# holds Asio's headers alone. On Windows Asio runs on Winsock 2 and its
# extensions, on Windows 10 and later.
# Asio keeps its per-thread state in the system's thread keys rather than in
# thread_local: the target API library, which the module loads and unloads,
# then has no thread-local block of its own, whose stale record after an
# unload crashed the leak checker's scan of the host's threads. Every part
# that includes Asio links zel_asio: parts of one program built with two
# settings of it would disagree on the layout of its per-thread state.
add_library(zel_asio INTERFACE)
target_compile_definitions(zel_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_THREAD_KEYWORD_EXTENSION)
if(CMAKE_CROSSCOMPILING)
  find_path(ZEL_ASIO_HEADERS asio.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ZEL_ASIO_HEADERS)
    message(FATAL_ERROR "Asio's headers are missing: install the Debian package libasio-dev")
  endif()
  set(folder ${CMAKE_BINARY_DIR}/asio-headers)
  file(MAKE_DIRECTORY ${folder})
  foreach(entry asio.hpp asio)
    file(CREATE_LINK ${ZEL_ASIO_HEADERS}/${entry} ${folder}/${entry} SYMBOLIC)
  endforeach()
  target_include_directories(zel_asio SYSTEM INTERFACE ${folder})
endif()
if(WIN32)
  target_compile_definitions(zel_asio INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN)
  target_link_libraries(zel_asio INTERFACE ws2_32 mswsock)
endif()
