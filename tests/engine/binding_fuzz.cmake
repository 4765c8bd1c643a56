# The answer reader's fuzzer, built in the fuzzing configuration only.
if(ALPR_FUZZ)
  alpr_add_fuzzer(NAME fuzz_parse_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_parse_json.cc LIBS openalpr)
endif()
