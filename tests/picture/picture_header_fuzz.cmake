# The picture header reader's fuzzer, built in the fuzzing configuration only.
if(ALPR_FUZZ)
  find_package(JPEG REQUIRED)
  alpr_add_fuzzer(NAME fuzz_picture_header SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_picture_header.cc
    LIBS pelorin_picture JPEG::JPEG)
endif()
