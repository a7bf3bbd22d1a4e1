// kpaPapplHooks.h: two libcups calls of PAPPL's that the application defines
// itself (calling libcups's own), where PAPPL 1.3 keeps from the driver what
// it needs:
//
// - cupsRasterReadHeader2: the page header of the raster document PAPPL is
//   reading. PAPPL 1.3 hands the rows of a PWG or Apple raster document to
//   the driver as they are in the document, but the page header it passes
//   describes the page the job's attributes ask for (print-color-mode,
//   printer-resolution), which need not be the document's. The application
//   keeps, per thread, the last page header that libcups read for PAPPL:
//   PAPPL reads a page header and then calls the driver for that page on the
//   same thread.
// - ippCopyAttributes: a job-password sent as an operation attribute (the
//   standard way) is copied along into the new job's attributes, which PAPPL
//   fills with the request's job attributes only.
#pragma once

#include <cups/raster.h>

namespace krova::app {

// The last page header read on this thread; false when none was read.
bool LastRasterHeader(cups_page_header2_t *header);

}  // namespace krova::app
