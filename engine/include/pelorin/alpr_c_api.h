// The C interface that every recognition engine library exports: twelve
// entry points with C linkage. The engine client (engine_client.h, under
// TOpenALPR too) looks them up by name; engine libraries (ours and the test
// fakes) implement them.
//
// Texts are zero-terminated UTF-8 and never null. Answers of the two
// recognize calls are engine-owned JSON texts that the caller gives back
// exactly once through openalpr_free_response_string.
//
// Threads: every entry point may be called from any thread. Calls on one
// instance are serialised by the engine (a lock per instance: a second
// thread waits for the first call to end); calls on separate instances run
// in parallel and share nothing. An instance's options (top-N, mask,
// regions, prewarp) are shared by all its callers, so threads that need
// their own options, or full speed, take an instance each. Two exceptions:
// openalpr_cleanup must not race with any other call on the same instance,
// nor be followed by one; openalpr_free_response_string may free an answer
// on any thread, once.
#ifndef PELORIN_PELORIN_ALPR_C_API_H_
#define PELORIN_PELORIN_ALPR_C_API_H_

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The rectangle of the image that the engine searches; passed by value.
typedef struct TAlprCRegionOfInterest {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
#ifdef __cplusplus
  static TAlprCRegionOfInterest CreateROI(int32_t ax, int32_t ay, int32_t awidth, int32_t aheight) {
    return TAlprCRegionOfInterest{ax, ay, awidth, aheight};
  }
#endif
} TAlprCRegionOfInterest;

typedef TAlprCRegionOfInterest* PAlprCRegionOfInterest;

#ifdef __cplusplus
static_assert(sizeof(TAlprCRegionOfInterest) == 16, "the engine takes exactly four packed 32-bit integers");
#endif

// openalpr_init: an empty (or null) configFile or runtimeDir means the one
// installed with the engine library, found from the library's own folder:
// <libdir>/../share/pelorin/openalpr.conf and .../runtime_data.
typedef void* (*Tfnopenalpr_init)(const char* country, const char* configFile, const char* runtimeDir);
typedef bool (*Tfnopenalpr_is_loaded)(void* instance);
typedef void (*Tfnopenalpr_set_country)(void* instance, const char* country);
typedef void (*Tfnopenalpr_set_prewarp)(void* instance, const char* prewarp_config);
typedef void (*Tfnopenalpr_set_mask)(void* instance, unsigned char* pixelData, int32_t bytesPerPixel,
                                     int32_t imgWidth, int32_t imgHeight);
typedef void (*Tfnopenalpr_set_detect_region)(void* instance, bool detectRegion);
typedef void (*Tfnopenalpr_set_topn)(void* instance, int32_t topN);
typedef void (*Tfnopenalpr_set_default_region)(void* instance, const char* region);
typedef char* (*Tfnopenalpr_recognize_rawimage)(void* instance, unsigned char* pixelData, int32_t bytesPerPixel,
                                                int32_t imgWidth, int32_t imgHeight,
                                                TAlprCRegionOfInterest roi);
typedef char* (*Tfnopenalpr_recognize_encodedimage)(void* instance, unsigned char* bytes, int64_t len,
                                                    TAlprCRegionOfInterest roi);
typedef void (*Tfnopenalpr_free_response_string)(char* response);
typedef void (*Tfnopenalpr_cleanup)(void* instance);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PELORIN_PELORIN_ALPR_C_API_H_
