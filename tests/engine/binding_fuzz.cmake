# Fuzzers of the answer reader and the image header reader, built in the
# fuzzing configuration only.
if(ALPR_FUZZ)
  alpr_add_fuzzer(NAME fuzz_parse_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_parse_json.cc LIBS openalpr)
  alpr_add_fuzzer(NAME fuzz_image_size SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_image_size.cc LIBS openalpr)
endif()
