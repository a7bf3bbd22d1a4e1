// kpaRasterHeader.h: the page header of the raster document PAPPL is reading.
//
// PAPPL 1.3 hands the rows of a PWG or Apple raster document to the driver as
// they are in the document, but the page header it passes describes the page
// the job's attributes ask for (print-color-mode, printer-resolution), which
// need not be the document's. The application therefore keeps, per thread,
// the last page header that libcups read for PAPPL: PAPPL reads a page header
// and then calls the driver for that page on the same thread.
#pragma once

#include <cups/raster.h>

namespace kpa {

// The last page header read on this thread; false when none was read.
bool LastRasterHeader(cups_page_header2_t *header);

}  // namespace kpa
