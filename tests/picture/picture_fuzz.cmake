# The picture core's fuzzer, built in the fuzzing configuration only.
if(ALPR_FUZZ)
  alpr_add_fuzzer(NAME fuzz_picture SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_picture.cc LIBS pelorin_picture)
endif()
