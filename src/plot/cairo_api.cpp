/*
 * Opens Cairo at run time and looks up its functions by name, once per process; callers share the
 * one resulting table, or get null and the reason.
 */
#include "plot/cairo_api.h"

#include <dlfcn.h>


namespace {

struct loaded {
  CairoApi api;
  bool ok = false;
  std::string why;
};

loaded load() {
  loaded l;
  void *lib = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char *e = dlerror();
    l.why = e != nullptr ? e : "libcairo.so.2 cannot be loaded";
    return l;
  }
// The return here leaves load() itself, so the first missing name ends it with ok still false.
#define POLYFIT_CAIRO_LOAD(name)                                            \
  l.api.name = reinterpret_cast<decltype(l.api.name)>(dlsym(lib, #name)); \
  if (l.api.name == nullptr) {                                            \
    l.why = "libcairo.so.2 has no " #name;                                \
    return l;                                                             \
  }
  POLYFIT_CAIRO_FUNCTIONS(POLYFIT_CAIRO_LOAD)
#undef POLYFIT_CAIRO_LOAD
  l.api.cairo_pdf_surface_set_metadata =
      reinterpret_cast<decltype(l.api.cairo_pdf_surface_set_metadata)>(dlsym(lib, "cairo_pdf_surface_set_metadata"));
  l.api.font_config_init = reinterpret_cast<int (*)()>(dlsym(lib, "FcInit"));
  l.ok = true;
  return l;
}

}  // namespace

const CairoApi *cairo_api(std::string *why) {
  // A failed load is kept too: later calls give the same reason without trying again.
  static const loaded once = load();
  if (!once.ok) {
    *why = once.why;
    return nullptr;
  }
  return &once.api;
}
