// Control surface of the fake recognition engine used by the tests. The fake
// exports the twelve engine entry points plus these functions; a test reaches
// them with dlsym on its own handle of the same library file.
//
// Every engine call appends one line to the call log:
//   init <country>|<configFile>|<runtimeDir>
//   is_loaded
//   set_country <text>          set_prewarp <text>       set_default_region <text>
//   set_detect_region 0|1       set_topn <n>
//   set_mask bpp=<n> w=<n> h=<n> first=<hex of first pixel> fnv=<hash of all bytes>
//   recognize_raw bpp=<n> w=<n> h=<n> roi=<x>,<y>,<w>,<h> fnv=<hash>
//   recognize_encoded len=<n> roi=<x>,<y>,<w>,<h> fnv=<hash>
//   free_response
//   cleanup
// (fnv: 32-bit FNV-1a of the bytes, 8 lower-case hex digits; first= is empty
// when there are no pixels.) A call with an instance the fake never gave out,
// or one already cleaned up, logs "bad_instance <call>" instead; freeing a
// text the fake never answered, or one already freed, logs "bad_free".
//
// Process control, read at each openalpr_init:
//   FAKE_ALPR_INIT=null         init answers null
//   FAKE_ALPR_LOADED=0          is_loaded answers false
//   FAKE_ALPR_ANSWER_FILE=path  each recognize answers that file's content
//                               (unset: an answer with no results; the word
//                               null, or an unreadable file: a null answer)
//   FAKE_ALPR_LOG_FILE=path     each log line is also appended to that file
//   FAKE_ALPR_LOG_UNLOAD=1      with a log file, the library's unloading
//                               appends a last line "unload"
//
// The held mask pixels are read again at every recognize call and at
// cleanup, so a binding that freed them too early shows under ASan.
#ifndef PELORIN_TESTS_FAKE_ENGINE_FAKE_ALPR_CONTROL_H_
#define PELORIN_TESTS_FAKE_ENGINE_FAKE_ALPR_CONTROL_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Forgets the log, the counters and every scripted answer.
typedef void (*Tfnfake_alpr_reset)(void);
// Makes the next openalpr_init answer null (true) or an instance (false).
typedef void (*Tfnfake_alpr_set_init_null)(bool);
// What openalpr_is_loaded answers.
typedef void (*Tfnfake_alpr_set_loaded)(bool);
// The text every recognize call answers from now on; null: a null answer.
typedef void (*Tfnfake_alpr_set_answer)(const char* json_or_null);
// How long each raw picture takes to recognise from now on (ms).
typedef void (*Tfnfake_alpr_set_recognize_ms)(int);
// The call log, one line per call, each ending in '\n'. Valid until the
// next call into the fake.
typedef const char* (*Tfnfake_alpr_log)(void);
// Answers handed out and answers given back.
typedef int64_t (*Tfnfake_alpr_answers_given)(void);
typedef int64_t (*Tfnfake_alpr_answers_freed)(void);
// Instances made by init and not yet cleaned up.
typedef int64_t (*Tfnfake_alpr_live_instances)(void);
// The address of the pixels or bytes the last recognize call received.
typedef const void* (*Tfnfake_alpr_last_data)(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PELORIN_TESTS_FAKE_ENGINE_FAKE_ALPR_CONTROL_H_
