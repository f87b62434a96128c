# Every dependency is a Debian package; ./run installs them.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# OpenSSL's headers without its libraries: the library opens them with the first TLS or HMAC
# call (platform/openssl_loader.cc). Tests and tools that call OpenSSL themselves link it.
add_library(qx_openssl_headers INTERFACE)
target_include_directories(qx_openssl_headers SYSTEM INTERFACE ${OPENSSL_INCLUDE_DIR})
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Protobuf REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(OSIP2 REQUIRED IMPORTED_TARGET libosip2)
pkg_check_modules(AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
# The media engine: GStreamer for video, devices and the less common audio paths, libopus and
# bcg729 called directly for voice, Nettle's AES and HMAC-SHA1 under our SRTP, Xlib for the
# screen and window lists; opencore-amrnb for the hosts' AMR frames and voice files. All but
# GStreamer are opened when first needed: only their headers are used here. libsrtp2 is the tests' second opinion on our SRTP.
pkg_check_modules(GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-base-1.0 gstreamer-app-1.0
  gstreamer-audio-1.0 gstreamer-video-1.0 gstreamer-rtp-1.0)
# GStreamer's headers and flags without its libraries, which the engine opens when first needed.
add_library(qx_gst_headers INTERFACE)
target_include_directories(qx_gst_headers SYSTEM INTERFACE ${GST_INCLUDE_DIRS})
target_compile_options(qx_gst_headers INTERFACE ${GST_CFLAGS_OTHER})
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
pkg_check_modules(BCG729 REQUIRED IMPORTED_TARGET libbcg729)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

# protobuf-lite only: the generated code uses LITE_RUNTIME.
find_library(PROTOBUF_LITE_LIBRARY NAMES protobuf-lite REQUIRED)
add_library(qx_protobuf_lite INTERFACE)
target_link_libraries(qx_protobuf_lite INTERFACE ${PROTOBUF_LITE_LIBRARY} Threads::Threads)
target_include_directories(qx_protobuf_lite SYSTEM INTERFACE ${Protobuf_INCLUDE_DIRS})

if(QX_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QX_BENCH)
  find_package(benchmark REQUIRED)
endif()
