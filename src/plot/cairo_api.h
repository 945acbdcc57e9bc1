// Cairo, loaded when a picture is first drawn: linked in, its libraries
// (fontconfig, freetype, pixman, ...) would add milliseconds to the start
// of every run, plot or not.
#pragma once

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <string>

#define POLYFIT_CAIRO_FUNCTIONS(F) \
  F(cairo_image_surface_create)    \
  F(cairo_image_surface_create_for_data) \
  F(cairo_image_surface_get_width) \
  F(cairo_image_surface_get_height) \
  F(cairo_image_surface_get_format) \
  F(cairo_image_surface_get_data)  \
  F(cairo_image_surface_get_stride) \
  F(cairo_surface_flush)           \
  F(cairo_surface_mark_dirty)      \
  F(cairo_surface_set_mime_data)   \
  F(cairo_set_source_surface)      \
  F(cairo_svg_surface_create_for_stream) \
  F(cairo_pdf_surface_create_for_stream) \
  F(cairo_surface_finish)          \
  F(cairo_surface_status)          \
  F(cairo_surface_destroy)         \
  F(cairo_create)                  \
  F(cairo_destroy)                 \
  F(cairo_status)                  \
  F(cairo_save)                    \
  F(cairo_restore)                 \
  F(cairo_set_source_rgb)          \
  F(cairo_set_source_rgba)         \
  F(cairo_set_line_width)          \
  F(cairo_set_dash)                \
  F(cairo_paint)                   \
  F(cairo_new_path)                \
  F(cairo_move_to)                 \
  F(cairo_line_to)                 \
  F(cairo_arc)                     \
  F(cairo_rectangle)               \
  F(cairo_close_path)              \
  F(cairo_stroke)                  \
  F(cairo_fill)                    \
  F(cairo_clip)                    \
  F(cairo_translate)               \
  F(cairo_rotate)                  \
  F(cairo_select_font_face)        \
  F(cairo_set_font_size)           \
  F(cairo_text_extents)            \
  F(cairo_show_text)

struct CairoApi {
#define POLYFIT_CAIRO_MEMBER(name) decltype(&::name) name = nullptr;
  POLYFIT_CAIRO_FUNCTIONS(POLYFIT_CAIRO_MEMBER)
#undef POLYFIT_CAIRO_MEMBER
  // Cairo 1.16's, null where it is older: a PDF's dates set
  decltype(&::cairo_pdf_surface_set_metadata) cairo_pdf_surface_set_metadata = nullptr;
  // fontconfig's FcInit, found among what Cairo loads (null where it is
  // not): the fonts' configuration read, which Cairo's first text reads
  int (*font_config_init)() = nullptr;
};

// The functions, loaded once; null with *why filled where the library or
// one of them cannot be had.
const CairoApi *cairo_api(std::string *why);
