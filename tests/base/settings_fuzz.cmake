# The settings reader's fuzzer, built in the fuzzing configuration only.
if(ALPR_FUZZ)
  alpr_add_fuzzer(NAME fuzz_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings.cc LIBS pelorin_base)
endif()
