/* Reads one picture through the engine's twelve C entry points and prints
 * the engine's JSON answer. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <pelorin/alpr_c_api.h>

#define BIND(name) Tfn##name name = (Tfn##name)dlsym(library, #name); if (!name) return fprintf(stderr, "no " #name "\n"), 1

int main(int argc, char** argv) {
  if (argc < 2) return fprintf(stderr, "usage: read_plate_c PICTURE\n"), 2;
  void* library = dlopen("libopenalpr.so", RTLD_NOW);
  if (!library) return fprintf(stderr, "%s\n", dlerror()), 1;
  BIND(openalpr_init); BIND(openalpr_is_loaded); BIND(openalpr_set_country); BIND(openalpr_set_prewarp);
  BIND(openalpr_set_mask); BIND(openalpr_set_detect_region); BIND(openalpr_set_topn);
  BIND(openalpr_set_default_region); BIND(openalpr_recognize_rawimage); BIND(openalpr_recognize_encodedimage);
  BIND(openalpr_free_response_string); BIND(openalpr_cleanup);

  void* alpr = openalpr_init("us", "", "");  /* "": the installed configuration and data */
  if (!openalpr_is_loaded(alpr)) return fprintf(stderr, "engine not loaded\n"), 1;
  openalpr_set_country(alpr, "us");
  openalpr_set_prewarp(alpr, "");             /* no perspective correction */
  unsigned char white = 255;                  /* a 1x1 white mask: search everywhere */
  openalpr_set_mask(alpr, &white, 1, 1, 1);
  openalpr_set_detect_region(alpr, false);
  openalpr_set_topn(alpr, 3);
  openalpr_set_default_region(alpr, "");

  FILE* file = fopen(argv[1], "rb");
  if (!file) return fprintf(stderr, "cannot open %s\n", argv[1]), 1;
  static unsigned char bytes[16 << 20];
  long length = (long)fread(bytes, 1, sizeof bytes, file);
  fclose(file);
  TAlprCRegionOfInterest whole = {0, 0, 1 << 30, 1 << 30};
  char* answer = openalpr_recognize_encodedimage(alpr, bytes, length, whole);
  printf("%s\n", answer ? answer : "(no answer)");
  openalpr_free_response_string(answer);

  unsigned char grey[64 * 48] = {0};          /* raw pixels: rows of width * bytes per pixel */
  TAlprCRegionOfInterest all = {0, 0, 64, 48};
  answer = openalpr_recognize_rawimage(alpr, grey, 1, 64, 48, all);
  printf("%s\n", answer ? answer : "(no answer)");
  openalpr_free_response_string(answer);

  openalpr_cleanup(alpr);
  dlclose(library);
  return 0;
}
